// The terminal window backend (see WindowBackends.h for what it shows).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/Forms.h"
#include "framework/MessageLoop.h"
#include "platform/windowing/WindowBackends.h"

namespace kal::platform {

namespace {

using Clock = std::chrono::steady_clock;

void WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write to; the program goes on without the display
    done += static_cast<size_t>(n);
  }
}

// The pipe that wakes the modal loop when a message arrives. It is shared with the wake hook,
// so a hook still running on another thread never writes to a descriptor closed under it.
struct WakePipe {
  int Fds[2] = {-1, -1};
  WakePipe() {
    if (::pipe2(Fds, O_NONBLOCK | O_CLOEXEC) != 0) Fds[0] = Fds[1] = -1;
  }
  ~WakePipe() {
    for (int fd : Fds)
      if (fd >= 0) ::close(fd);
  }
  void Wake() const {
    const char c = 1;
    if (Fds[1] >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(Fds[1], &c, 1);  // a full pipe is awake already
    }
  }
  void Drain() const {
    char buf[64];
    while (Fds[0] >= 0 && ::read(Fds[0], buf, sizeof buf) > 0) {
    }
  }
};

// Keys one by one, without echo, and Ctrl-C as a key, for the length of a modal run.
class RawInput {
 public:
  explicit RawInput(bool Enable) {
    if (!Enable || ::tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
    termios raw = FSaved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    FActive = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawInput() {
    if (FActive) ::tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

 private:
  termios FSaved{};
  bool FActive = false;
};

fw::TProgressBar* ProgressBarOf(const fw::TForm* Form) {
  for (int32_t i = 0; i < Form->ControlCount(); ++i)
    if (auto* p = dynamic_cast<fw::TProgressBar*>(Form->Controls(i)); p && p->Visible()) return p;
  return nullptr;
}

int TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Cuts UTF-16 text to at most Columns characters (one column each, near enough for a status).
fw::String Fit(const fw::String& s, int Columns) {
  if (Columns <= 0) return {};
  return s.size() <= static_cast<size_t>(Columns) ? s : s.substr(0, static_cast<size_t>(Columns));
}

// Whether a value is a figure (a size, a rate): it starts with a digit and is never shortened.
bool IsFigure(const fw::String& Text) { return !Text.empty() && Text[0] >= u'0' && Text[0] <= u'9'; }

// Shortens Text to Columns characters by taking out its middle, so that both the file's name at
// its start and the host at its end stay readable.
fw::String ShortenMiddle(const fw::String& Text, size_t Columns) {
  if (Text.size() <= Columns) return Text;
  if (Columns <= 1) return Text.substr(0, Columns);
  const size_t keep = Columns - 1;
  const size_t front = (keep + 1) / 2;
  return Text.substr(0, front) + u"\u2026" + Text.substr(Text.size() - (keep - front));
}

// The progress line within Columns: the bar and percentage, then the texts two spaces apart.
// When it is too wide, the texts that are not figures (the file and host) give up their middles
// first, down to a few characters each; the figures stay whole. Only a terminal too narrow even
// for that has the end of the line cut.
fw::String FitLine(const fw::String& Head, const std::vector<fw::String>& Texts, int Columns) {
  if (Columns <= 0) return {};
  auto join = [&](const std::vector<fw::String>& parts) {
    fw::String line = Head;
    for (const fw::String& part : parts) line += u"  " + part;
    return line;
  };
  std::vector<fw::String> parts = Texts;
  fw::String line = join(parts);
  const size_t width = static_cast<size_t>(Columns);
  if (line.size() > width) {
    size_t over = line.size() - width;
    constexpr size_t kShortest = 8;
    // The longest text that may shrink gives up characters first.
    while (over > 0) {
      size_t longest = parts.size();
      for (size_t i = 0; i < parts.size(); ++i) {
        if (IsFigure(parts[i]) || parts[i].size() <= kShortest) continue;
        if (longest == parts.size() || parts[i].size() > parts[longest].size()) longest = i;
      }
      if (longest == parts.size()) break;
      const size_t room = parts[longest].size() - kShortest;
      const size_t take = std::min(over, room);
      parts[longest] = ShortenMiddle(Texts[longest], parts[longest].size() - take);
      over -= take;
    }
    line = join(parts);
  }
  return Fit(line, Columns);
}

class TTerminalBackend : public fw::TWindowBackend {
 public:
  TTerminalBackend() : FPipe(std::make_shared<WakePipe>()) {
    FErrTty = ::isatty(STDERR_FILENO) == 1;
    std::shared_ptr<WakePipe> pipe = FPipe;
    fw::SetMessageWakeHook([pipe] { pipe->Wake(); });
  }
  ~TTerminalBackend() override {
    fw::SetMessageWakeHook({});
    EndLine();
  }

  fw::String Name() const override { return u"terminal"; }

  void CreatePeer(fw::TControl*) override {}
  void DestroyPeer(fw::TControl* Control) override {
    if (auto* f = dynamic_cast<fw::TForm*>(Control)) Forget(f);
  }

  void Changed(fw::TControl* Control, fw::TControlChange What) override {
    if (What == fw::ccFrame || What == fw::ccZOrder || What == fw::ccStyle) return;
    fw::TForm* form = dynamic_cast<fw::TForm*>(Control);
    if (!form) form = Control->Parent();
    if (form && IsShown(form) && ProgressBarOf(form)) RenderProgress(form, false);
  }

  void ShowForm(fw::TForm* Form) override {
    if (!IsShown(Form)) FShown.push_back(Form);
    if (ProgressBarOf(Form)) {
      RenderProgress(Form, true);
    } else if (Form->ClientWidth() > 0 || Form->ClientHeight() > 0) {
      // A form without client area shows nothing, not even its title.
      PrintDialog(Form);
    }
    Form->Activated();
  }

  void HideForm(fw::TForm* Form) override {
    if (ProgressBarOf(Form) && IsShown(Form)) RenderProgress(Form, true);
    EndLine();
    const bool wasActive = !FShown.empty() && FShown.back() == Form;
    Forget(Form);
    // The focus goes back to the form shown before.
    if (wasActive && !FShown.empty()) FShown.back()->Activated();
  }

  void RunModal(fw::TForm* Form, const std::function<bool()>& Done) override {
    const bool inTty = ::isatty(STDIN_FILENO) == 1;
    RawInput raw(inTty);
    fw::ProcessMessages();
    if (!inTty && !ProgressBarOf(Form) && !Done()) {
      // Nobody can answer a dialog: it is confirmed at once, as Enter would.
      if (!Form->DialogKey(fw::dkEnter) && !Form->DialogKey(fw::dkEscape)) Form->Close();
    }
    bool readInput = inTty;
    while (!Done()) {
      fw::ProcessMessages();
      if (Done()) break;
      const int timeout = fw::MillisecondsToNextTimer();
      if (timeout == 0) continue;
      pollfd fds[2] = {{FPipe->Fds[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const int n = ::poll(fds, readInput ? 2 : 1, timeout);
      if (n <= 0) continue;  // time-out (a timer is due) or a signal
      if (fds[0].revents) FPipe->Drain();
      if (readInput && (fds[1].revents & POLLIN)) {
        if (!ReadKeys(Form)) readInput = false;
      } else if (readInput && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        readInput = false;
      }
    }
  }

  int32_t TextWidth(const fw::TFont& Font, std::u16string_view Text) override {
    return fw::MulDiv(5, Font.Size(), 8) * static_cast<int32_t>(Text.size());
  }
  int32_t LineHeight(const fw::TFont& Font) override { return fw::MulDiv(13, Font.Size(), 8); }
  fw::TPoint ScreenSize() override { return fw::Point(1024, 768); }
  fw::TFrameInsets FrameInsets(uint8_t BorderStyle) override {
    if (BorderStyle == fw::bsNone) return {};
    return fw::TFrameInsets{3, 22, 3, 3};
  }

 private:
  bool IsShown(fw::TForm* Form) const {
    return std::find(FShown.begin(), FShown.end(), Form) != FShown.end();
  }
  void Forget(fw::TForm* Form) {
    FShown.erase(std::remove(FShown.begin(), FShown.end(), Form), FShown.end());
    if (FLineForm == Form) FLineForm = nullptr;
  }

  // False when stdin has ended.
  bool ReadKeys(fw::TForm* Form) {
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    // A lone Esc is the key; Esc followed by more is a cursor or function key sequence.
    if (buf[0] == 0x1b && n > 1) return true;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\r' || c == '\n') {
        Form->DialogKey(fw::dkEnter);
      } else if (c == 0x1b || c == 0x03) {
        if (!Form->DialogKey(fw::dkEscape)) Form->CloseRequest();
      }
    }
    return true;
  }

  // The line: a bar, the percentage and the texts of the fixed-size labels (the values, not
  // their titles).
  void RenderProgress(fw::TForm* Form, bool Force) {
    fw::TProgressBar* bar = ProgressBarOf(Form);
    const int64_t span = static_cast<int64_t>(bar->Max()) - bar->Min();
    const int percent =
        span > 0 ? static_cast<int>((static_cast<int64_t>(bar->Position()) - bar->Min()) * 100 / span)
                 : 0;
    const auto now = Clock::now();
    if (!Force && FLineForm == Form) {
      if (FErrTty && percent == FLastPercent && now - FLastDraw < std::chrono::milliseconds(100))
        return;
      if (!FErrTty && percent == FLastPercent) return;
    }
    constexpr int kBar = 20;
    fw::String line = u"[";
    for (int i = 0; i < kBar; ++i) line.push_back(i < percent * kBar / 100 ? u'#' : u'-');
    line += u"] ";
    const fw::String pct = fw::IntToStr(percent);
    line += fw::String(3 - std::min<size_t>(pct.size(), 3), u' ') + pct + u"%";
    std::vector<fw::String> texts;
    for (int32_t i = 0; i < Form->ControlCount(); ++i) {
      auto* l = dynamic_cast<fw::TLabel*>(Form->Controls(i));
      if (!l || l->AutoSize() || !l->Visible()) continue;
      const fw::String text = l->DisplayText();
      if (!text.empty()) texts.push_back(text);
    }
    const fw::String head = line;
    for (const fw::String& text : texts) line += u"  " + text;
    if (FErrTty) {
      if (FLineForm != Form) EndLine();
      WriteAll("\r" + fw::ToUtf8(FitLine(head, texts, TerminalColumns() - 1)) + "\x1b[K");
      FLineOpen = true;
    } else if (FLineForm != Form || percent != FLastPercent || Force) {
      if (!(Force && FLineForm == Form && percent == FLastPercent && line == FLastLine))
        WriteAll(fw::ToUtf8(line) + "\n");
    }
    FLineForm = Form;
    FLastPercent = percent;
    FLastLine = line;
    FLastDraw = now;
  }

  void PrintDialog(fw::TForm* Form) {
    EndLine();
    std::string out = "\n== " + fw::ToUtf8(Form->Caption()) + " ==\n";
    fw::String defaultButton;
    for (int32_t i = 0; i < Form->ControlCount(); ++i) {
      fw::TControl* c = Form->Controls(i);
      if (!c->Visible()) continue;
      if (auto* l = dynamic_cast<fw::TLabel*>(c)) {
        fw::String text = l->DisplayText();
        // Line breaks of any kind become the terminal's.
        fw::String norm;
        for (size_t k = 0; k < text.size(); ++k) {
          if (text[k] == u'\r') {
            norm.push_back(u'\n');
            if (k + 1 < text.size() && text[k + 1] == u'\n') ++k;
          } else {
            norm.push_back(text[k]);
          }
        }
        out += fw::ToUtf8(norm) + "\n";
      } else if (auto* b = dynamic_cast<fw::TButton*>(c)) {
        if (b->Default() && defaultButton.empty()) defaultButton = fw::StripAccelChar(b->Caption());
      }
    }
    if (!defaultButton.empty() && ::isatty(STDIN_FILENO) == 1)
      out += "[Enter: " + fw::ToUtf8(defaultButton) + "]\n";
    WriteAll(out);
  }

  void EndLine() {
    if (FLineOpen) WriteAll("\n");
    FLineOpen = false;
    FLineForm = nullptr;
  }

  std::shared_ptr<WakePipe> FPipe;
  std::vector<fw::TForm*> FShown;  // showing order; the last one has the focus
  bool FErrTty = false;
  bool FLineOpen = false;
  fw::TForm* FLineForm = nullptr;
  int FLastPercent = -1;
  fw::String FLastLine;
  Clock::time_point FLastDraw{};
};

}  // namespace

std::unique_ptr<fw::TWindowBackend> CreateTerminalBackend() {
  return std::make_unique<TTerminalBackend>();
}

}  // namespace kal::platform
