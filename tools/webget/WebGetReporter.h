// What webget tells a person or a script while it runs, on standard error. On a terminal one
// progress line (bar, percent, bytes, rate, jobs) is redrawn in place and only failures get lines
// of their own; otherwise, for logs and scripts, every finished job gets one line. Quiet, only the
// failures of the URLs asked for are told. A run on a terminal that ended well closes with a line
// that says where the results are and how big. Every job is told at most once, and no line shows
// a password that a URL carries.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kal {

class TDownloadItem;
class TWebHTTPGet;

class TWebGetReporter {
 public:
  TWebGetReporter(std::ostream& Err, bool Terminal, bool Quiet, int Columns);

  // The jobs of the URLs asked for, as opposed to the resources of their pages.
  void SetMainJobs(const std::vector<TDownloadItem*>& Jobs);

  // Called for every progress report of every job.
  void JobProgress(TWebHTTPGet* Get, TDownloadItem* Item);
  // Called once the run is over: reports the jobs that ended without a last report (stopped by a
  // limit or by an interrupt) and ends the progress line.
  void RunFinished(TWebHTTPGet* Get);
  // Tells the failure of a job the run judges failed, unless it was told already; also when quiet.
  void Failure(TWebHTTPGet* Get, TDownloadItem* Item);
  // Writes one line of the program's own, clearing the progress line first.
  void Line(const std::string& Text);
  // On a terminal and not quiet, the closing line of a run whose results are all in place: the
  // one file's name, or how many files went into Directory, with their size on the disk.
  void Saved(const std::vector<std::string>& Files, const std::string& Directory);

  // The line Saved writes; the sizes are read from the disk.
  static std::string SavedLine(const std::vector<std::string>& Files, const std::string& Directory);
  // The size of a job's result: its file on the disk when it has one, else the bytes it holds.
  static int64_t ResultSize(TWebHTTPGet* Get, TDownloadItem* Item);
  // "1.50 MiB", "12 B": sizes for people.
  static std::string FormatBytes(int64_t Bytes);
  // The redrawn line: bar, percent, bytes so far, rate and finished jobs out of all jobs.
  static std::string ProgressLine(int Percent, int64_t Bytes, int64_t BytesPerSecond, int Done,
                                  int Jobs, int Columns);
  // The line of one finished job.
  static std::string ResultLine(TWebHTTPGet* Get, TDownloadItem* Item);
  // Text with the password of every URL in it ("scheme://user:password@host") replaced by ***.
  static std::string HidePasswords(std::string_view Text);

 private:
  bool Finished(TDownloadItem* Item) const;
  static bool Failed(TDownloadItem* Item);
  void Report(TWebHTTPGet* Get, TDownloadItem* Item);
  void Redraw(TWebHTTPGet* Get, bool Force);
  void ClearLine();

  std::ostream& FErr;
  bool FTerminal;
  bool FQuiet;
  int FColumns;
  std::unordered_set<const TDownloadItem*> FMainJobs;
  std::unordered_set<const TDownloadItem*> FReported;
  uint32_t FLastDraw = 0;
  bool FLineShown = false;
};

}  // namespace kal
