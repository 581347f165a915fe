#include "framework/WindowBackend.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"

namespace kal::fw {

namespace {

std::unique_ptr<TWindowBackend>& InstalledBackend() {
  static std::unique_ptr<TWindowBackend> backend;
  return backend;
}

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// Width of one line, with tab stops when asked for.
int32_t LineWidth(TWindowBackend& B, const TFont& Font, std::u16string_view Line, uint32_t Flags,
                  int32_t TabStop) {
  if ((Flags & trExpandTabs) == 0 || TabStop <= 0) return B.TextWidth(Font, Line);
  int32_t x = 0;
  size_t start = 0;
  for (;;) {
    const size_t tab = Line.find(u'\t', start);
    x += B.TextWidth(Font, Line.substr(start, tab == std::u16string_view::npos
                                                  ? std::u16string_view::npos
                                                  : tab - start));
    if (tab == std::u16string_view::npos) return x;
    x = (x / TabStop + 1) * TabStop;
    start = tab + 1;
  }
}

// Splits one paragraph (no line breaks in it) into lines of at most MaxWidth. A break happens
// after a run of spaces; the spaces at the break belong to neither line. The spaces at the start
// of the paragraph and at its end stay, so centring padding is measured.
void BreakParagraph(TWindowBackend& B, const TFont& Font, std::u16string_view Para,
                    int32_t MaxWidth, uint32_t Flags, int32_t TabStop, std::vector<String>& Out) {
  size_t start = 0;
  for (;;) {
    if (LineWidth(B, Font, Para.substr(start), Flags, TabStop) <= MaxWidth) {
      Out.emplace_back(Para.substr(start));
      return;
    }
    // The longest run of whole words that fits; at least one word.
    size_t accepted = std::u16string_view::npos;
    size_t pos = start;
    while (pos < Para.size() && Para[pos] == u' ') ++pos;  // leading spaces of the line
    for (;;) {
      size_t wordEnd = pos;
      while (wordEnd < Para.size() && Para[wordEnd] != u' ') ++wordEnd;
      if (wordEnd >= Para.size()) break;  // the rest does not fit (tested above)
      const bool fits =
          LineWidth(B, Font, Para.substr(start, wordEnd - start), Flags, TabStop) <= MaxWidth;
      if (!fits && accepted != std::u16string_view::npos) break;
      accepted = wordEnd;
      if (!fits) break;  // a single word wider than the line keeps a line of its own
      pos = wordEnd;
      while (pos < Para.size() && Para[pos] == u' ') ++pos;
    }
    if (accepted == std::u16string_view::npos) {
      // Only one word (possibly after spaces) is left and it is too wide.
      Out.emplace_back(Para.substr(start));
      return;
    }
    Out.emplace_back(Para.substr(start, accepted - start));
    start = accepted;
    while (start < Para.size() && Para[start] == u' ') ++start;
    if (start >= Para.size()) return;
  }
}

}  // namespace

void TWindowBackend::RunModal(TForm*, const std::function<bool()>& Done) { ModalLoop(Done); }

std::unique_ptr<TWindowBackend> SetWindowBackend(std::unique_ptr<TWindowBackend> Backend) {
  std::unique_ptr<TWindowBackend> old = std::move(InstalledBackend());
  InstalledBackend() = std::move(Backend);
  return old;
}

TWindowBackend& WindowBackend() {
  if (!InstalledBackend()) throw EInvalidOperation(u"No window backend is installed");
  return *InstalledBackend();
}

bool HasWindowBackend() { return InstalledBackend() != nullptr; }

TPoint TextExtent(const TFont& Font, std::u16string_view Text) {
  TWindowBackend& b = WindowBackend();
  return Point(b.TextWidth(Font, Text), b.LineHeight(Font));
}

TPoint AverageCharSize(const TFont& Font) {
  static constexpr std::u16string_view kLetters =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const TPoint e = TextExtent(Font, kLetters);
  return Point(e.X / 52, e.Y);
}

std::vector<String> WrapTextLines(const TFont& Font, std::u16string_view Text, int32_t MaxWidth,
                                  uint32_t Flags) {
  TWindowBackend& b = WindowBackend();
  const int32_t tabStop = (Flags & trExpandTabs) ? AverageCharSize(Font).X * 8 : 0;
  std::vector<std::u16string_view> paragraphs;
  if (Flags & trSingleLine) {
    paragraphs.push_back(Text);
  } else {
    size_t start = 0;
    for (size_t i = 0; i <= Text.size(); ++i) {
      if (i == Text.size() || IsLineBreak(Text[i])) {
        paragraphs.push_back(Text.substr(start, i - start));
        if (i < Text.size() && Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
        start = i + 1;
      }
    }
  }
  std::vector<String> lines;
  for (std::u16string_view p : paragraphs) {
    if (Flags & trWordBreak)
      BreakParagraph(b, Font, p, MaxWidth, Flags, tabStop, lines);
    else
      lines.emplace_back(p);
  }
  return lines;
}

TRect TextRect(const TFont& Font, std::u16string_view Text, int32_t MaxWidth, uint32_t Flags) {
  TWindowBackend& b = WindowBackend();
  const int32_t tabStop = (Flags & trExpandTabs) ? AverageCharSize(Font).X * 8 : 0;
  const std::vector<String> lines = WrapTextLines(Font, Text, MaxWidth, Flags);
  int32_t width = 0;
  for (const String& l : lines) width = std::max(width, LineWidth(b, Font, l, Flags, tabStop));
  return Rect(0, 0, width, static_cast<int32_t>(lines.size()) * b.LineHeight(Font));
}

String StripAccelChar(std::u16string_view Caption, char16_t* Accelerator) {
  String out;
  char16_t accel = 0;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == u'&' && i + 1 < Caption.size()) {
      ++i;
      if (Caption[i] != u'&' && accel == 0) accel = Caption[i];
    }
    out.push_back(Caption[i]);
  }
  if (Accelerator) *Accelerator = accel;
  return out;
}

}  // namespace kal::fw
