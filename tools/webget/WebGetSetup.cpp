#include "tools/webget/WebGetSetup.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include "config/WebConfig.h"
#include "framework/Exceptions.h"
#include "framework/StringList.h"
#include "web/WebHTTPGet.h"

namespace kal {

namespace {

void SetLines(fw::TStringList& target, const std::vector<fw::String>& lines) {
  target.Clear();
  for (const fw::String& line : lines) target.Add(line);
}

}  // namespace

bool LoadWebGetConfig(const fw::String& FileName, TWebHTTPGet& Get, std::string& Error) {
  const std::filesystem::path path = fw::ToPath(FileName);
  std::error_code ec;
  // The store treats a missing file as an empty one; here that would be a typo passing silently.
  if (!std::filesystem::is_regular_file(path, ec) || !std::ifstream(path).good()) {
    Error = "cannot read the configuration file '" + fw::ToUtf8(FileName) + "'";
    return false;
  }
  try {
    TWebConfig config(nullptr);
    config.LoadFromIniFile(fw::FromPath(std::filesystem::absolute(path, ec)));
    // Linking copies the store's settings into the component; unlinking right away keeps later
    // changes on the component from flowing back into the store, and keeps the next fill from
    // overriding the command line with the store's values.
    Get.SetWebConfig(&config);
    Get.SetWebConfig(nullptr);
  } catch (const fw::Exception& e) {
    Error = "cannot load the configuration file '" + fw::ToUtf8(FileName) + "': " +
            fw::ToUtf8(e.Message());
    return false;
  }
  return true;
}

void ApplyWebGetOptions(const TWebGetOptions& Options, TWebHTTPGet& Get) {
  Get.SetDownloadDir(Options.DownloadDir);
  Get.SetDestinationName(Options.DestinationName);
  Get.SetResume(Options.Resume);
  Get.SetRangeStart(Options.RangeStart);
  Get.SetRangeEnd(Options.RangeEnd);

  TDownloadParams params;
  params.SetCheckOnly(Options.CheckOnly);
  params.SetLoadImages(Options.LoadImages);
  params.SetLoadScripts(Options.LoadScripts);
  params.SetLoadCssFiles(Options.LoadCssFiles);
  params.SetSizeLimit(Options.SizeLimit);
  params.SetOlder(Options.OlderDays);
  // Assign copies four of the six values; the other two are set one by one.
  Get.SetDownloadParams(&params);
  Get.DownloadParams()->SetLoadScripts(Options.LoadScripts);
  Get.DownloadParams()->SetLoadCssFiles(Options.LoadCssFiles);

  if (!Options.PostParams.empty()) {
    fw::TStringList lines;
    SetLines(lines, Options.PostParams);
    Get.SetPostParams(&lines);
  }
  if (!Options.AcceptTypes.empty()) {
    fw::TStringList lines;
    SetLines(lines, Options.AcceptTypes);
    Get.SetAcceptTypes(&lines);
  }
  if (Options.HasUser) {
    Get.SetUserName(Options.UserName);
    Get.SetPassword(Options.Password);
  }
  if (Options.HasReferer) Get.SetReferer(Options.Referer);

  TInternetOptions* internet = Get.InternetOptions();
  if (Options.HasProxy) {
    internet->SetUseProxy(true);
    internet->SetProxyName(Options.ProxyHost);
    internet->SetProxyPort(Options.ProxyPort);
  }
  if (Options.HasProxyAuth) {
    internet->SetUseProxyAuth(true);
    internet->SetProxyUserName(Options.ProxyUserName);
    internet->SetProxyPassword(Options.ProxyPassword);
  }
  if (Options.HasUserAgent) internet->SetUserAgent(Options.UserAgent);
  if (Options.TimeoutSeconds > 0) {
    // The connect limit counts seconds, the stall limit milliseconds.
    internet->SetConnectTimeout(Options.TimeoutSeconds);
    internet->SetDataTimeout(Options.TimeoutSeconds * 1000);
  }
  internet->SetTries(Options.Tries);
  if (Options.Threads > 0) Get.Downloader()->SetServerThreads(Options.Threads);
}

std::vector<TDownloadItem*> QueueWebGetJobs(TWebHTTPGet& Get, const std::vector<fw::String>& URLs) {
  Get.SetURL(URLs.empty() ? fw::String() : URLs.front());
  Get.Process(true, false);
  TDownloadItem* first = Get.FileDownloader();
  std::vector<TDownloadItem*> jobs{first};
  for (std::size_t i = 1; i < URLs.size(); ++i) {
    TDownloadItem* job = Get.Downloader()->Add();
    job->Assign(first);
    job->SetURL(URLs[i]);
    job->SetRangeStart(first->RangeStart());
    job->SetRangeEnd(first->RangeEnd());
    jobs.push_back(job);
  }
  // Complete before the run starts: a worker need not wait for anyone to finish filling them in
  // (it would wait for the progress notifications in flight, once per job).
  for (TDownloadItem* job : jobs) job->SetReady(true);
  return jobs;
}

fw::String TWebGetNames::Claim(const TDownloadItem* Job, const fw::String& Name) {
  const auto given = FGiven.find(Job);
  if (given != FGiven.end()) return given->second;
  fw::String name = Name;
  // Names are the host, then "_" and the last path segment: an extension is a dot in that
  // segment, never one of the host's.
  const std::size_t dot = Name.rfind(u'.');
  const std::size_t underscore = Name.rfind(u'_');
  const bool hasExtension = dot != fw::String::npos && underscore != fw::String::npos && dot > underscore;
  for (int n = 2; FTaken.count(name); ++n) {
    const fw::String suffix = u"_" + fw::IntToStr(n);
    name = hasExtension ? Name.substr(0, dot) + suffix + Name.substr(dot) : Name + suffix;
  }
  FTaken.insert(name);
  FGiven.emplace(Job, name);
  return name;
}

}  // namespace kal
