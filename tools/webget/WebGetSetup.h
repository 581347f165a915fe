// Turns webget's options into the settings of a web download component.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/webget/WebGetOptions.h"

namespace kal {

class TDownloadItem;
class TWebHTTPGet;

// Takes the request settings and connection options of a web configuration file into Get, as a
// starting point that the command line then overrides. The file itself is only read. False with
// Error set when the file cannot be read.
bool LoadWebGetConfig(const fw::String& FileName, TWebHTTPGet& Get, std::string& Error);

// Sets everything the command line named on Get but the URLs; what it did not name stays as it is.
void ApplyWebGetOptions(const TWebGetOptions& Options, TWebHTTPGet& Get);

// Fills Get's queue with one job per URL (at least one), each asking as the component asks for its
// own URL: the first is the component's main job, the others copy its request. Returns the jobs
// in the order of URLs. The queue is not started.
std::vector<TDownloadItem*> QueueWebGetJobs(TWebHTTPGet& Get, const std::vector<fw::String>& URLs);

// The file names of a run's jobs: a name already given to another job gets _2, _3 ... before its
// extension, so no result overwrites another; a job asked again keeps the name it was given.
class TWebGetNames {
 public:
  fw::String Claim(const TDownloadItem* Job, const fw::String& Name);

 private:
  std::map<const TDownloadItem*, fw::String> FGiven;
  std::set<fw::String> FTaken;
};

}  // namespace kal
