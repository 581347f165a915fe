// What webget tells a person or a script while it runs, on standard error. On a terminal one
// progress line (bar, percent, bytes, rate, jobs) is redrawn in place and only failures get lines
// of their own; otherwise, for logs and scripts, every finished job gets one line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_set>

namespace kal {

class TDownloadItem;
class TWebHTTPGet;

class TWebGetReporter {
 public:
  TWebGetReporter(std::ostream& Err, bool Terminal, bool Quiet, int Columns);

  // Called for every progress report of every job.
  void JobProgress(TWebHTTPGet* Get, TDownloadItem* Item);
  // Called once the run is over: reports the jobs that ended without a last report (stopped by a
  // limit or by an interrupt) and ends the progress line.
  void RunFinished(TWebHTTPGet* Get);

  // "1.50 MiB", "12 B": sizes for people.
  static std::string FormatBytes(int64_t Bytes);
  // The redrawn line: bar, percent, bytes so far, rate and finished jobs out of all jobs.
  static std::string ProgressLine(int Percent, int64_t Bytes, int64_t BytesPerSecond, int Done,
                                  int Jobs, int Columns);
  // The line of one finished job.
  static std::string ResultLine(TWebHTTPGet* Get, TDownloadItem* Item);

 private:
  bool Finished(TDownloadItem* Item) const;
  void Report(TWebHTTPGet* Get, TDownloadItem* Item);
  void Redraw(TWebHTTPGet* Get, bool Force);
  void ClearLine();

  std::ostream& FErr;
  bool FTerminal;
  bool FQuiet;
  int FColumns;
  std::unordered_set<const TDownloadItem*> FReported;
  uint32_t FLastDraw = 0;
  bool FLineShown = false;
};

}  // namespace kal
