#include "tools/webget/WebGetReporter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/Text.h"
#include "framework/TickCount.h"
#include "web/WebHTTPGet.h"

namespace kal {

namespace {

// Redrawing more often than this only costs time; nobody reads faster.
constexpr uint32_t kRedrawMs = 100;
// A bar narrower than this says nothing the percent does not.
constexpr int kMinBarWidth = 5;

}  // namespace

int64_t TWebGetReporter::ResultSize(TWebHTTPGet* Get, TDownloadItem* Item) {
  // A result on the disk is measured there: asking the component for the main job's data would
  // read the whole file back into memory.
  if (!Item->LocalURL().empty()) {
    std::error_code ec;
    const std::filesystem::path path = fw::ToPath(Item->LocalURL());
    if (std::filesystem::is_regular_file(path, ec)) {
      const std::uintmax_t size = std::filesystem::file_size(path, ec);
      if (!ec) return static_cast<int64_t>(size);
    }
  }
  // The main job's buffer has moved into the component's Data by the time it reports its end, so
  // its own counter reads 0 then.
  if (Item == Get->FileDownloader() && Get->Data()->Size() > 0) return Get->Data()->Size();
  return Item->DataSize();
}

TWebGetReporter::TWebGetReporter(std::ostream& Err, bool Terminal, bool Quiet, int Columns)
    : FErr(Err), FTerminal(Terminal), FQuiet(Quiet), FColumns(Columns) {}

std::string TWebGetReporter::FormatBytes(int64_t Bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (Bytes < 1024) return std::to_string(Bytes) + " B";
  double value = static_cast<double>(Bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %s", value, kUnits[unit]);
  return text;
}

std::string TWebGetReporter::ProgressLine(int Percent, int64_t Bytes, int64_t BytesPerSecond,
                                          int Done, int Jobs, int Columns) {
  Percent = std::clamp(Percent, 0, 100);
  char tail[96];
  std::snprintf(tail, sizeof tail, " %3d%%  %s  %s/s  %d/%d", Percent, FormatBytes(Bytes).c_str(),
                FormatBytes(BytesPerSecond).c_str(), Done, Jobs);
  // The bar takes what the figures leave of the line. A line longer than the terminal would wrap
  // and every redraw would start a new line, so a narrow terminal gets the figures alone, cut to
  // fit; one column stays free so the cursor never wraps either.
  const int room = Columns - 1;
  const int tailLength = static_cast<int>(std::char_traits<char>::length(tail));
  const int barWidth = room - 2 - tailLength;
  if (barWidth < kMinBarWidth) {
    std::string line(tail + 1);
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(std::max(room, 0)));
    return line;
  }
  const int filled = barWidth * Percent / 100;
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '=');
  if (filled < barWidth) {
    line += '>';
    line.append(static_cast<std::size_t>(barWidth - filled - 1), ' ');
  }
  line += ']';
  line += tail;
  return line;
}

std::string TWebGetReporter::ResultLine(TWebHTTPGet* Get, TDownloadItem* Item) {
  const std::string url = fw::ToUtf8(Item->URL());
  std::string line;
  if (Failed(Item)) {
    line = "failed " + url + ": error " + std::to_string(Item->dwError()) + ": " +
           fw::ToUtf8(Item->ErrorString());
  } else {
    const std::string size = std::to_string(ResultSize(Get, Item)) + " bytes";
    if (Get->DownloadParams()->CheckOnly())
      line = "checked " + url + " " + size;
    else if (Item->LocalURL().empty())
      line = "fetched " + url + " " + size + ", not saved";
    else
      line = "fetched " + url + " -> " + fw::ToUtf8(Item->LocalURL()) + " " + size;
  }
  // The whole line: an error text may quote the address too.
  return HidePasswords(line);
}

std::string TWebGetReporter::HidePasswords(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  std::size_t from = 0;
  for (std::size_t scheme = Text.find("://"); scheme != std::string_view::npos;
       scheme = Text.find("://", from)) {
    const std::size_t start = scheme + 3;
    // The authority ends where the path, query, fragment or the surrounding text begins.
    const std::size_t end = std::min(Text.find_first_of("/?#\\ \t\r\n\"'<>", start), Text.size());
    const std::string_view authority = Text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = at == std::string_view::npos ? std::string_view::npos
                                                          : authority.substr(0, at).find(':');
    out.append(Text.substr(from, start - from));
    if (colon == std::string_view::npos) {
      out.append(authority);
    } else {
      out.append(authority.substr(0, colon + 1));
      out.append("***");
      out.append(authority.substr(at));
    }
    from = end;
  }
  out.append(Text.substr(from));
  return out;
}

bool TWebGetReporter::Finished(TDownloadItem* Item) const {
  return Item->State() == DS_PROCESSED || Item->State() == DS_ERROR;
}

bool TWebGetReporter::Failed(TDownloadItem* Item) {
  return Item->State() != DS_PROCESSED || Item->dwError() != 0;
}

void TWebGetReporter::SetMainJobs(const std::vector<TDownloadItem*>& Jobs) {
  FMainJobs.clear();
  FMainJobs.insert(Jobs.begin(), Jobs.end());
}

void TWebGetReporter::JobProgress(TWebHTTPGet* Get, TDownloadItem* Item) {
  if (FQuiet) {
    if (Finished(Item) && Failed(Item) && FMainJobs.count(Item)) Report(Get, Item);
    return;
  }
  if (Finished(Item)) Report(Get, Item);
  if (FTerminal) Redraw(Get, false);
}

void TWebGetReporter::Failure(TWebHTTPGet* Get, TDownloadItem* Item) {
  if (FReported.count(Item)) return;
  if (FTerminal) ClearLine();
  Report(Get, Item);
}

void TWebGetReporter::Line(const std::string& Text) {
  if (FTerminal) ClearLine();
  FErr << HidePasswords(Text) << "\n";
  FErr.flush();
}

std::string TWebGetReporter::SavedLine(const std::vector<std::string>& Files, const std::string& Directory) {
  int64_t total = 0;
  for (const std::string& file : Files) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fw::ToPath(fw::FromUtf8(file)), ec);
    if (!ec) total += static_cast<int64_t>(size);
  }
  const std::string size = "(" + std::to_string(total) + " bytes, " + FormatBytes(total) + ")";
  if (Files.size() == 1) return "webget: saved '" + Files.front() + "' " + size;
  return "webget: saved " + std::to_string(Files.size()) + " files in '" + Directory + "' " + size;
}

void TWebGetReporter::Saved(const std::vector<std::string>& Files, const std::string& Directory) {
  if (!FTerminal || FQuiet || Files.empty()) return;
  Line(SavedLine(Files, Directory));
}

void TWebGetReporter::RunFinished(TWebHTTPGet* Get) {
  TDownloads* queue = Get->Downloader();
  queue->ForEachItem([&](TDownloadItem* item) {
    // A job stopped by a limit or an interrupt ends without a last report; its error is on it.
    if (!Finished(item) && item->dwError() == 0) return;
    if (!FQuiet || (Failed(item) && FMainJobs.count(item))) Report(Get, item);
  });
  if (FQuiet) {
    FErr.flush();
    return;
  }
  if (FTerminal) {
    Redraw(Get, true);
    if (FLineShown) FErr << "\n";
    FLineShown = false;
  }
  FErr.flush();
}

void TWebGetReporter::Report(TWebHTTPGet* Get, TDownloadItem* Item) {
  if (!FReported.insert(Item).second) return;
  const bool failed = Failed(Item);
  // A terminal shows the bar; only failures are worth a line of their own there.
  if (FTerminal && !failed) return;
  if (FTerminal) ClearLine();
  FErr << ResultLine(Get, Item) << "\n";
  FErr.flush();
}

void TWebGetReporter::Redraw(TWebHTTPGet* Get, bool Force) {
  const uint32_t now = fw::GetTickCount();
  if (!Force && FLineShown && now - FLastDraw < kRedrawMs) return;
  FLastDraw = now;
  TDownloads* queue = Get->Downloader();
  int done = 0;
  int jobs = 0;
  // Under the queue's lock: workers of the run may append meanwhile.
  queue->ForEachItem([&](TDownloadItem* item) {
    ++jobs;
    if (Finished(item)) ++done;
  });
  FErr << "\r" << ProgressLine(Get->Progress(), queue->AllSize(), queue->CPS(), done, jobs,
                               FColumns)
       << "\x1b[K";
  FErr.flush();
  FLineShown = true;
}

void TWebGetReporter::ClearLine() {
  if (!FLineShown) return;
  FErr << "\r\x1b[K";
  FLineShown = false;
}

}  // namespace kal
