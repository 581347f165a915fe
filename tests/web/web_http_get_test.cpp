// The web download component against a loopback HTTP server. The test thread owns the component,
// so it plays the main thread: in asynchronous runs the hooks run while WaitForEnd serves its
// messages.

#include "web/WebHTTPGet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "config/WebConfig.h"
#include "framework/Exceptions.h"
#include "framework/PublishedProperties.h"
#include "framework/StringList.h"
#include "framework/Text.h"
#include "servers/HttpTestServer.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::BinaryBody;
using test::HttpTestServer;
using test::ReadFile;
using test::WriteFile;

class WebHTTPGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestDirectory("kal_webget");
    get = std::make_unique<TWebHTTPGet>(nullptr);
    get->SetDownloadDir(fw::FromPath(dir));
  }
  void TearDown() override {
    get.reset();
    test::RemoveTree(dir);
  }

  fw::String Url(const std::string& path) const { return fw::FromUtf8(server.Url(path)); }

  // An asynchronous run to its end, hooks included.
  void RunAsync() {
    ASSERT_TRUE(get->Process(false, true));
    get->Downloader()->WaitForEnd();
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests()) paths.push_back(request.Path());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  HttpTestServer server;
  fs::path dir;
  std::unique_ptr<TWebHTTPGet> get;
};

TEST(DownloadParams, DefaultsAndAssignCopiesFourValues) {
  TWebHTTPGet get(nullptr);
  EXPECT_FALSE(get.Resume());
  EXPECT_EQ(get.RangeStart(), 0);
  EXPECT_EQ(get.RangeEnd(), 0);
  EXPECT_EQ(get.AcceptTypes()->Count(), 0);
  EXPECT_TRUE(get.URL().empty());
  EXPECT_EQ(get.State(), DS_NONE);
  EXPECT_EQ(get.Progress(), 0);
  EXPECT_EQ(get.Error(), 0);
  EXPECT_TRUE(get.DataAsString().empty());
  EXPECT_EQ(get.DownloadParams()->SizeLimit(), 0u);

  TDownloadParams source;
  source.SetCheckOnly(true);
  source.SetLoadImages(true);
  source.SetSizeLimit(123);
  source.SetOlder(4.5);
  source.SetLoadScripts(true);
  source.SetLoadCssFiles(true);
  get.DownloadParams()->SetLoadCssFiles(true);
  get.SetDownloadParams(&source);
  TDownloadParams* target = get.DownloadParams();
  EXPECT_TRUE(target->CheckOnly());
  EXPECT_TRUE(target->LoadImages());
  EXPECT_EQ(target->SizeLimit(), 123u);
  EXPECT_EQ(target->Older(), 4.5);
  EXPECT_FALSE(target->LoadScripts());
  EXPECT_TRUE(target->LoadCssFiles());

  fw::TStringList other;
  EXPECT_THROW(target->Assign(&other), fw::Exception);
}

const fw::TPropInfo* FindProperty(fw::TObject& object, std::u16string_view name) {
  for (const fw::TPropInfo* p : fw::TPublishedProperties::Of(object)) {
    if (p->Name == name) return p;
  }
  return nullptr;
}

TEST(WebHTTPGetStored, DescriptionAppliesThroughSettersAndStoresOnlyWhatDiffers) {
  TWebHTTPGet get(nullptr);
  const fw::TPropInfo* resume = FindProperty(get, u"Resume");
  const fw::TPropInfo* dir = FindProperty(get, u"DownloadDir");
  const fw::TPropInfo* url = FindProperty(get, u"URL");
  const fw::TPropInfo* rangeEnd = FindProperty(get, u"RangeEnd");
  ASSERT_TRUE(resume && dir && url && rangeEnd);
  EXPECT_FALSE(url->IsStored(&get));
  EXPECT_TRUE(rangeEnd->IsStored(&get));

  get.BeginLoading();
  resume->SetOrd(&get, 1);
  dir->SetStr(&get, u"downloads");
  get.EndLoading();  // Loaded: nothing to take from a configuration
  EXPECT_TRUE(get.Resume());
  EXPECT_EQ(get.DownloadDir(), u"downloads");
  EXPECT_TRUE(get.URL().empty());
  EXPECT_TRUE(dir->IsStored(&get));

  TDownloadParams* params = get.DownloadParams();
  const fw::TPropInfo* sizeLimit = FindProperty(*params, u"SizeLimit");
  const fw::TPropInfo* older = FindProperty(*params, u"Older");
  ASSERT_TRUE(sizeLimit && older);
  EXPECT_TRUE(sizeLimit->IsStored(params));
  EXPECT_FALSE(older->IsStored(params));
  // One by one, unlike Assign, the scripts switch is applied too.
  FindProperty(*params, u"LoadScripts")->SetOrd(params, 1);
  EXPECT_TRUE(params->LoadScripts());
}

TEST(WebHTTPGetConfig, LinkedConfigurationFeedsTheFillAndLetsGoWhenFreed) {
  TWebHTTPGet get(nullptr);
  auto* config = new TWebConfig(nullptr);
  config->SetURL(u"http://127.0.0.1/from-config");
  config->SetReferer(u"ref");
  get.SetWebConfig(config);
  EXPECT_EQ(config->MasterComponent(), &get);
  EXPECT_EQ(get.URL(), u"http://127.0.0.1/from-config");
  EXPECT_EQ(get.Referer(), u"ref");

  get.SetURL(u"http://127.0.0.1/set-on-component");
  EXPECT_EQ(config->URL(), u"http://127.0.0.1/set-on-component");

  // The configuration wins at every fill.
  config->SetUserName(u"user");
  ASSERT_TRUE(get.Process(true, false));
  EXPECT_EQ(get.FileDownloader()->URL(), u"http://127.0.0.1/set-on-component");
  EXPECT_EQ(get.FileDownloader()->UserName(), u"user");

  delete config;
  EXPECT_EQ(get.WebConfig(), nullptr);
  EXPECT_EQ(get.URL(), u"http://127.0.0.1/set-on-component");
  get.SetURL(u"http://127.0.0.1/after");
  EXPECT_EQ(get.URL(), u"http://127.0.0.1/after");
}

TEST(WebHTTPGetFill, PostDataAcceptTypesAndReadOnlyProperties) {
  TWebHTTPGet get(nullptr);
  fw::TStringList post;
  post.Add(u"a=b c");
  post.Add(u"d");
  get.SetPostParams(&post);
  fw::TStringList accept;
  accept.Add(u"text/html");
  accept.Add(u"image/*");
  get.SetAcceptTypes(&accept);
  ASSERT_TRUE(get.Process(true, false));
  TDownloadItem* job = get.FileDownloader();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Verb(), IV_POST);
  ASSERT_TRUE(std::holds_alternative<fw::String>(job->PostData()));
  EXPECT_EQ(std::get<fw::String>(job->PostData()), u"a=b%20c&d=");
  EXPECT_EQ(job->ResultType(), u"text/html\r\nimage/*\r\n");

  // Progress is the truncated mean over all jobs.
  job->SetProgress(100);
  get.Downloader()->Add()->SetProgress(50);
  get.Downloader()->Add()->SetProgress(0);
  EXPECT_EQ(get.Progress(), 50);

  get.Data()->Write("abc", 3);
  const fw::String text = get.DataAsString();
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(text, fw::String(u"abc") + u'\0');

  EXPECT_THROW(get.InteractiveProcess(), fw::EInvalidOperation);
}

TEST_F(WebHTTPGetTest, ResultsAreNamedFromHostAndLastSegment) {
  struct Case {
    std::string path;
    std::string contentType;
    std::string destination;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/dir/f.exe", "application/octet-stream", "", "127.0.0.1_f.exe"},
      {"/dir/f.exe", "application/octet-stream", "x.exe", "x.exe"},
      {"/dir/", "text/html", "", "127.0.0.1.htm"},
      {"/p.HTM", "text/html; charset=utf-8", "", "127.0.0.1_p.HTM.htm"},
      {"/q.html", "text/html", "", "127.0.0.1_q.html"},
      // A query does not name the file, so it cannot eat the extension.
      {"/a-b~c:d.bin?x=1%25", "text/plain", "", "127.0.0.1_a_b_c_d.bin"},
      {"/style.css?v=3", "text/css", "", "127.0.0.1_style.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.On(c.path.substr(0, c.path.find('?')),
              [c](const HttpRequest&, HttpResponseWriter& w) {
                w.Header("Content-Type", c.contentType).Body("<p>content</p>");
              });
    get->SetURL(Url(c.path));
    get->SetDestinationName(fw::FromUtf8(c.destination));
    ASSERT_TRUE(get->Process(false, false));
    EXPECT_EQ(get->Error(), 0);
    EXPECT_TRUE(fs::exists(dir / c.expected)) << "missing " << c.expected;
    EXPECT_EQ(fw::ToUtf8(get->FileDownloader()->LocalURL()), (dir / c.expected).string());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
}

TEST_F(WebHTTPGetTest, EventsReportJobsAndMayRenameResults) {
  server.OnContent("/e/a.txt", "event body", "text/plain");
  std::vector<fw::String> progressed;
  int processed = 0;
  get->SetOnProgress(TOnWebProgress::FromFunction(
      [&](TWebHTTPGet* sender, TDownloadItem* item) {
        EXPECT_EQ(sender, get.get());
        progressed.push_back(item->ProgressString());
      }));
  get->SetOnGetFileName(TOnWebGetFileName::FromFunction(
      [&](TWebHTTPGet*, TDownloadItem* item, fw::String& name) {
        EXPECT_EQ(name, u"127.0.0.1_a.txt");
        EXPECT_EQ(item, get->FileDownloader());
        name = u"renamed.txt";
      }));
  get->SetOnProcessed(fw::TNotifyEvent::FromFunction([&](fw::TObject* sender) {
    EXPECT_EQ(sender, get.get());
    ++processed;
  }));
  get->SetURL(Url("/e/a.txt"));
  RunAsync();
  EXPECT_EQ(processed, 1);
  ASSERT_FALSE(progressed.empty());
  EXPECT_EQ(progressed.back(), u"Completed");
  EXPECT_EQ(Files(), std::vector<std::string>{"renamed.txt"});
  EXPECT_EQ(get->DataAsString(), fw::String(u"event body") + u'\0');
}

TEST_F(WebHTTPGetTest, BinaryResultIsWrittenAndKeptByteForByte) {
  const std::string body = BinaryBody(70000);
  server.OnContent("/bin/data.bin", body);
  get->SetURL(Url("/bin/data.bin"));
  ASSERT_TRUE(get->Process(false, false));
  EXPECT_TRUE(ReadFile(dir / "127.0.0.1_data.bin") == body);
  ASSERT_EQ(get->Data()->Size(), static_cast<int64_t>(body.size()));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(get->Data()->Memory()), body.size()) == body);
  // The job's buffer moved into Data.
  EXPECT_EQ(get->FileDownloader()->DataSize(), 0u);
}

TEST_F(WebHTTPGetTest, ResumeContinuesAtTheLastPresentByte) {
  const std::string full = BinaryBody(3000);
  server.On("/f.bin", [full](const HttpRequest& r, HttpResponseWriter& w) { w.Ranged(r, full); });
  WriteFile(dir / "part.bin", full.substr(0, 1000));
  get->SetURL(Url("/f.bin"));
  get->SetDestinationName(u"part.bin");
  get->SetResume(true);
  get->SetRangeStart(5);
  get->SetRangeEnd(7);
  ASSERT_TRUE(get->Process(false, false));
  EXPECT_EQ(get->FileDownloader()->RangeStart(), 999);
  EXPECT_EQ(get->FileDownloader()->RangeEnd(), 0);
  EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=999-");
  EXPECT_TRUE(ReadFile(dir / "part.bin") == full);

  // An empty partial file starts from the beginning.
  WriteFile(dir / "part.bin", "");
  ASSERT_TRUE(get->Process(true, false));
  EXPECT_EQ(get->FileDownloader()->RangeStart(), 0);
}

TEST_F(WebHTTPGetTest, FullAnswerToARangedRequestReplacesTheFile) {
  const std::string full = BinaryBody(1500);
  // The server ignores the Range header and answers 200 with the whole body.
  server.On("/f.bin", [full](const HttpRequest&, HttpResponseWriter& w) { w.Body(full); });
  WriteFile(dir / "part.bin", std::string(1000, 'Z'));
  get->SetURL(Url("/f.bin"));
  get->SetDestinationName(u"part.bin");
  get->SetResume(true);
  ASSERT_TRUE(get->Process(false, false));
  EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=999-");
  EXPECT_TRUE(ReadFile(dir / "part.bin") == full);
}

TEST_F(WebHTTPGetTest, PostIsSentWithEncodedFields) {
  server.OnContent("/form", "ok", "text/plain");
  fw::TStringList post;
  post.Add(u"name=J\u00e1n N");
  post.Add(u"flag");
  get->SetPostParams(&post);
  get->SetURL(Url("/form"));
  get->SetReferer(u"http://127.0.0.1/from");
  ASSERT_TRUE(get->Process(false, false));
  const HttpRequest request = server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "name=J%E1n%20N&flag=");
  EXPECT_EQ(request.Header("Referer"), "http://127.0.0.1/from");
  EXPECT_EQ(get->DataAsString(), fw::String(u"ok") + u'\0');
}

TEST_F(WebHTTPGetTest, LimitsStopTheMainJobAndWriteNothing) {
  server.OnContent("/big.bin", std::string(1001, 'b'));
  server.On("/old.bin", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Header("Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT").Body("old");
  });
  struct Case {
    std::string path;
    uint32_t sizeLimit;
    double older;
    int32_t error;
    const char16_t* text;
  };
  const std::vector<Case> cases = {
      {"/big.bin", 1000, 0, kWebErrorSizeLimit, u"Size limit"},
      {"/old.bin", 0, 30, kWebErrorTooOld, u"URL is olded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    get->SetURL(Url(c.path));
    get->DownloadParams()->SetSizeLimit(c.sizeLimit);
    get->DownloadParams()->SetOlder(c.older);
    RunAsync();
    EXPECT_EQ(get->Error(), c.error);
    EXPECT_EQ(get->ErrorString(), c.text);
    EXPECT_TRUE(Files().empty());
  }
  // Within both limits the same documents arrive.
  get->DownloadParams()->SetSizeLimit(1001);
  get->DownloadParams()->SetOlder(0);
  get->SetURL(Url("/big.bin"));
  RunAsync();
  EXPECT_EQ(get->Error(), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"127.0.0.1_big.bin"});
}

const char* const kPage =
    "<html><head><link rel=\"stylesheet\" href=\"s.css\"><script src=\"j.js\"></script></head>"
    "<body background=\"bg.png\"><img src=\"i.png\"><img src=\"i.png\">"
    "<frame src=\"fr.html\"><a href=\"other.html\">x</a></body></html>";

void ServeSite(HttpTestServer& server) {
  server.OnContent("/site/index.html", kPage, "text/html");
  server.OnContent("/site/fr.html", "<p>frame</p>", "text/html");
  server.OnContent("/site/i.png", BinaryBody(300), "image/png");
  server.OnContent("/site/bg.png", BinaryBody(200), "image/png");
  server.OnContent("/site/s.css", "p{}", "text/css");
  server.OnContent("/site/j.js", "var a;", "application/javascript");
}

TEST_F(WebHTTPGetTest, PageWithImagesOffQueuesFramesAndBackgroundsOnly) {
  ServeSite(server);
  get->SetURL(Url("/site/index.html"));
  RunAsync();
  EXPECT_EQ(RequestedPaths(),
            (std::vector<std::string>{"/site/bg.png", "/site/fr.html", "/site/index.html"}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"127.0.0.1_bg.png", "127.0.0.1_fr.html",
                                               "127.0.0.1_index.html"}));
}

TEST_F(WebHTTPGetTest, PageResourcesAreFetchedOnceAndTheSavedPagePointsAtThem) {
  ServeSite(server);
  get->SetURL(Url("/site/index.html"));
  get->DownloadParams()->SetLoadImages(true);
  get->DownloadParams()->SetLoadScripts(true);
  get->DownloadParams()->SetLoadCssFiles(true);
  RunAsync();
  EXPECT_EQ(RequestedPaths(),
            (std::vector<std::string>{"/site/bg.png", "/site/fr.html", "/site/i.png",
                                      "/site/index.html", "/site/j.js", "/site/s.css"}));
  EXPECT_TRUE(ReadFile(dir / "127.0.0.1_i.png") == BinaryBody(300));
  const std::string saved = ReadFile(dir / "127.0.0.1_index.html");
  for (const char* local : {"\"127.0.0.1_s.css\"", "\"127.0.0.1_j.js\"", "\"127.0.0.1_bg.png\"",
                            "\"127.0.0.1_fr.html\""}) {
    EXPECT_NE(saved.find(local), std::string::npos) << local << " in " << saved;
  }
  // Both references to the image point at its one local copy.
  EXPECT_EQ(saved.find("/site/i.png"), std::string::npos) << saved;
  // The hyperlink is not fetched, so it points at the web.
  EXPECT_NE(saved.find(server.Url("/site/other.html")), std::string::npos) << saved;
}

TEST_F(WebHTTPGetTest, PageLinksOutsideAsciiAreRequestedAsUtf8Once) {
  struct Case {
    const char* name;
    std::string contentType;
    std::string page;    // bytes as the server sends them
    std::string target;  // the image request as it must arrive
  };
  const Case cases[] = {
      {"header", "text/html; charset=utf-8", "<img src=\"caf\xC3\xA9.png\">", "caf%C3%A9.png"},
      {"meta", "text/html", "<meta charset=\"UTF-8\"><img src=\"soubor-\xC4\x8D.png\">",
       "soubor-%C4%8D.png"},
      {"undeclared", "text/html", "<img src=\"\xE6\x97\xA5\xE6\x9C\xAC.png\">",
       "%E6%97%A5%E6%9C%AC.png"},
      {"latin-1", "text/html; charset=iso-8859-1", "<img src=\"caf\xE9.png\">", "caf%C3%A9.png"},
      {"encoded", "text/html", "<img src=\"caf%C3%A9%20a.png\">", "caf%C3%A9%20a.png"},
      {"space", "text/html; charset=utf-8", "<img src=\"a b.png\">", "a%20b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = std::string("/u/") + c.name + "/";
    server.OnContent(base + "index.html", c.page, c.contentType);
    server.OnPrefix(base, [](const HttpRequest&, HttpResponseWriter& w) { w.Body("img"); });
    server.ClearRequests();
    get->SetURL(Url(base + "index.html"));
    get->DownloadParams()->SetLoadImages(true);
    RunAsync();
    std::vector<std::string> targets;
    for (const HttpRequest& request : server.Requests()) targets.push_back(request.target);
    std::sort(targets.begin(), targets.end());
    std::vector<std::string> expected{base + c.target, base + "index.html"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
  }
}

TEST_F(WebHTTPGetTest, CheckOnlyWritesNothingAndAnalysesNothing) {
  ServeSite(server);
  get->SetURL(Url("/site/index.html"));
  get->DownloadParams()->SetCheckOnly(true);
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  EXPECT_EQ(get->Error(), 0);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/site/index.html"});
}

TEST_F(WebHTTPGetTest, ResumedPageIsCompletedAndRewrittenWhole) {
  const std::string page = std::string("<html><body>") + std::string(1200, 'x') +
                           "<img src=\"i.png\"></body></html>";
  server.On("/site/p.html",
            [page](const HttpRequest& r, HttpResponseWriter& w) { w.Ranged(r, page, "text/html"); });
  server.OnContent("/site/i.png", BinaryBody(50), "image/png");
  WriteFile(dir / "p.html", page.substr(0, 1000));
  get->SetURL(Url("/site/p.html"));
  get->SetDestinationName(u"p.html");
  get->SetResume(true);
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  EXPECT_EQ(get->Error(), 0);
  const std::string saved = ReadFile(dir / "p.html");
  EXPECT_EQ(saved.rfind("<html><body>" + std::string(1200, 'x'), 0), 0u) << saved.substr(0, 40);
  EXPECT_NE(saved.find("src=\"127.0.0.1_i.png\""), std::string::npos) << saved;
  EXPECT_EQ(saved.size(), page.size() - std::string("i.png").size() +
                              std::string("127.0.0.1_i.png").size());
}

// How often each target (path and query) was asked for.
std::map<std::string, int> RequestCounts(const HttpTestServer& server) {
  std::map<std::string, int> counts;
  for (const HttpRequest& request : server.Requests()) ++counts[request.target];
  return counts;
}

// A run is bounded: each address is fetched once, whatever its spelling; frames that frame each
// other end; a <link> is fetched only when its rel makes it a style sheet or an icon.
TEST_F(WebHTTPGetTest, EachAddressIsFetchedOnceAndFrameCyclesEnd) {
  const std::string self = server.Url("/b/%69.png");
  server.OnContent("/b/a.html",
                   "<frameset><frame src=\"b.html\"><frame src=\"/b/a.html#top\"></frameset>"
                   "<link rel=next href=n.html><link rel=canonical href=a.html><link rel=up href=../>"
                   "<link rel=alternate href=feed.xml><link rel=stylesheet href=s.css><link rel=icon href=i.ico>"
                   "<img src=i.png><img src=./i.png><img src=\"" + self + "\">",
                   "text/html");
  server.OnContent("/b/b.html",
                   "<frameset><frame src=\"a.html\"><frame src=\"b.html\"></frameset><img src=i.png>"
                   "<link rel=stylesheet href=s.css>",
                   "text/html");
  server.OnContent("/b/s.css", "p{background:url(i.png)}", "text/css");
  server.OnContent("/b/i.png", BinaryBody(40), "image/png");
  server.OnContent("/b/i.ico", BinaryBody(30), "image/x-icon");
  get->SetURL(Url("/b/a.html"));
  get->DownloadParams()->SetLoadImages(true);
  get->DownloadParams()->SetLoadCssFiles(true);
  RunAsync();
  EXPECT_EQ(get->Error(), 0);
  EXPECT_EQ(RequestCounts(server), (std::map<std::string, int>{
                                       {"/b/a.html", 1}, {"/b/b.html", 1}, {"/b/i.ico", 1}, {"/b/i.png", 1}, {"/b/s.css", 1}}));
  // The frames point at each other's copies; the main page's own frame keeps its fragment.
  const std::string a = ReadFile(dir / "127.0.0.1_a.html");
  EXPECT_NE(a.find("<frame src=\"127.0.0.1_b.html\">"), std::string::npos) << a;
  EXPECT_NE(a.find("<frame src=\"127.0.0.1_a.html#top\">"), std::string::npos) << a;
  EXPECT_NE(a.find("<img src=\"127.0.0.1_i.png\">"), std::string::npos) << a;
  const std::string b = ReadFile(dir / "127.0.0.1_b.html");
  EXPECT_NE(b.find("<frame src=\"127.0.0.1_a.html\">"), std::string::npos) << b;
  EXPECT_NE(b.find("<frame src=\"127.0.0.1_b.html\">"), std::string::npos) << b;
}

// A page from the web never makes the run read a local file, and addresses the run never
// fetches are written back as they were.
TEST_F(WebHTTPGetTest, WebPagesNeverReadLocalFiles) {
  const fs::path secret = dir.string() + "_secret.txt";
  WriteFile(secret, "local secret");
  const std::string fileUrl = fw::ToUtf8(test::FileUrl(secret));
  const std::string page = "<body background=\"" + fileUrl + "\"><img src=\"" + fileUrl + "\"><frame src=\"" + fileUrl +
                           "\"><iframe src=\"" + fileUrl + "\"></iframe><a href=\"mailto:a@b\">m</a>"
                           "<img src=\"data:image/png;base64,AAAA\"><a href=\"javascript:go('x')\">j</a>"
                           "<img src=\"about:blank\"><link rel=stylesheet href=\"" + fileUrl + "\">";
  server.OnContent("/w.html", page, "text/html");
  get->SetURL(Url("/w.html"));
  get->DownloadParams()->SetLoadImages(true);
  get->DownloadParams()->SetLoadCssFiles(true);
  RunAsync();
  fs::remove(secret);
  EXPECT_EQ(get->Error(), 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"127.0.0.1_w.html"});
  EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/w.html"});
  EXPECT_EQ(get->Downloader()->Count(), 1);
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_w.html"), page);
}

// The local file route reads regular files only: a FIFO (where the system has them) is an error,
// never a wait for a writer.
TEST_F(WebHTTPGetTest, LocalFileRouteRefusesWhatIsNoRegularFile) {
  std::vector<fs::path> targets{dir};
#if !defined(_WIN32)
  const fs::path fifo = dir.string() + "_fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  targets.insert(targets.begin(), fifo);
#endif
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    get->SetURL(fw::FromUtf8("file://" + target.string()));
    RunAsync();
    EXPECT_NE(get->Error(), 0);
    EXPECT_TRUE(Files().empty());
  }
#if !defined(_WIN32)
  fs::remove(fifo);
#endif
}

// The page's <base href> is the base of its links and is emptied in the saved copy.
TEST_F(WebHTTPGetTest, BaseHrefIsTheBaseAndIsEmptiedInTheCopy) {
  server.OnContent("/g/p.html", "<base href=\"/other/\"><img src=b.png><a href=x.html>x</a>", "text/html");
  server.OnContent("/other/b.png", BinaryBody(20), "image/png");
  server.OnContent("/g/b.png", BinaryBody(21), "image/png");
  get->SetURL(Url("/g/p.html"));
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/g/p.html", "/other/b.png"}));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_p.html"),
            "<base href=\"\"><img src=127.0.0.1_b.png><a href=" + server.Url("/other/x.html") + ">x</a>");
}

// After a redirect the page's links resolve against where the page was finally found, and the
// address it was asked for leads to the same copy.
TEST_F(WebHTTPGetTest, LinksResolveAgainstTheAddressAfterRedirects) {
  server.OnRedirect("/gallery", 301, "/gallery/");
  server.OnContent("/gallery/", "<img src=a.png><a href=\"/gallery\">self</a>", "text/html");
  server.OnContent("/gallery/a.png", BinaryBody(20), "image/png");
  get->SetURL(Url("/gallery"));
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  EXPECT_EQ(get->Error(), 0);
  EXPECT_EQ(RequestCounts(server), (std::map<std::string, int>{{"/gallery", 1}, {"/gallery/", 1}, {"/gallery/a.png", 1}}));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_gallery.htm"), "<img src=127.0.0.1_a.png><a href=\"127.0.0.1_gallery.htm\">self</a>");
}

// Values are read as the page means them and written back with every character and quote;
// in-page anchors stay in the page and a saved page keeps the fragment after its name.
TEST_F(WebHTTPGetTest, SavedPageKeepsAnchorsQuotesAndReferences) {
  server.OnContent("/q/p.html",
                   "<a href=\"#x\">x</a><iframe src=\"o.html\"></iframe><a href=\"o.html#y\">o</a>"
                   "<img src=\"it's.png\"><img src=\"q.png?a=1&amp;b=2\"><img srcset=\"s1.png 1x, s2.png 2x\">"
                   "<video poster=v.jpg></video>",
                   "text/html");
  server.OnContent("/q/o.html", "<p id=y>o</p>", "text/html");
  for (const char* image : {"/q/it's.png", "/q/q.png", "/q/s1.png", "/q/s2.png", "/q/v.jpg"})
    server.OnContent(image, BinaryBody(10), "image/png");
  get->SetURL(Url("/q/p.html"));
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  const std::map<std::string, int> counts = RequestCounts(server);
  EXPECT_EQ(counts.count("/q/q.png?a=1&b=2"), 1u) << testing::PrintToString(counts);
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_p.html"),
            "<a href=\"#x\">x</a><iframe src=\"127.0.0.1_o.html\"></iframe><a href=\"127.0.0.1_o.html#y\">o</a>"
            "<img src=\"127.0.0.1_it_s.png\"><img src=\"127.0.0.1_q.png\">"
            "<img srcset=\"127.0.0.1_s1.png 1x, 127.0.0.1_s2.png 2x\"><video poster=127.0.0.1_v.jpg></video>");
}

// Two addresses never share a file; a name too long is shortened with a hash; a result that
// cannot be written fails and the page keeps pointing at the web for it.
TEST_F(WebHTTPGetTest, NamesNeverCollideAndUnwrittenResultsFail) {
  const std::string longName(300, 'n');
  server.OnContent("/n/p.html",
                   "<img src=\"a/logo.png\"><img src=\"b/logo.png\"><img src=\"" + longName + ".png\"><img src=w.png>",
                   "text/html");
  server.OnContent("/n/a/logo.png", "AAA", "image/png");
  server.OnContent("/n/b/logo.png", "BBB", "image/png");
  server.OnContent("/n/" + longName + ".png", "LONG", "image/png");
  server.OnContent("/n/w.png", "WWW", "image/png");
  // A directory where the image would go: its file cannot be written.
  fs::create_directories(dir / "127.0.0.1_w.png");
  get->SetURL(Url("/n/p.html"));
  get->DownloadParams()->SetLoadImages(true);
  RunAsync();
  EXPECT_EQ(get->Error(), 0);

  const std::string saved = ReadFile(dir / "127.0.0.1_p.html");
  // Each reference leads to the file that holds its own image.
  const auto target = [&](size_t nth) {
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) at = saved.find("src=\"", at) + 5;
    return saved.substr(at, saved.find('"', at) - at);
  };
  EXPECT_EQ(ReadFile(dir / target(0)), "AAA");
  EXPECT_EQ(ReadFile(dir / target(1)), "BBB");
  EXPECT_EQ((std::set<std::string>{target(0), target(1)}),
            (std::set<std::string>{"127.0.0.1_logo.png", "127.0.0.1_logo_1.png"}));
  const std::string shortened = target(2);
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with(".png")) << shortened;
  EXPECT_EQ(ReadFile(dir / shortened), "LONG");
  EXPECT_NE(saved.find("src=" + server.Url("/n/w.png") + ">"), std::string::npos) << saved;
  bool failed = false;
  for (int i = 0; i < get->Downloader()->Count(); ++i) {
    TDownloadItem* job = get->Downloader()->Items(i);
    if (job->URL().ends_with(u"/w.png")) failed = job->dwError() == kWebErrorNotWritten && job->LocalURL().empty();
  }
  EXPECT_TRUE(failed);
}

// Style sheets, <style> blocks and style attributes: their url() and @import references are
// fetched with the style sheets and point at the local copies, relative to the saved sheet.
TEST_F(WebHTTPGetTest, StyleSheetReferencesAreFetchedAndRewritten) {
  server.OnContent("/c/p.html",
                   "<link rel=stylesheet href=\"css/site.css?v=3\"><style>@import url(extra.css); "
                   "h1{background:url(\"img/h.png\")}</style><p style=\"background:url(img/p.png)\">",
                   "text/html");
  server.OnContent("/c/css/site.css",
                   "@import 'more.css'; body{background:url(../img/bg.png)} "
                   "@font-face{src:url(fonts/f.woff2) format(\"woff2\")}",
                   "text/css");
  server.OnContent("/c/css/more.css", "i{background:url(data:image/png;base64,AA)} b{background:url(/c/img/bg.png)}",
                   "text/css");
  server.OnContent("/c/extra.css", "x{}", "text/css");
  for (const char* file : {"/c/img/bg.png", "/c/img/h.png", "/c/img/p.png", "/c/css/fonts/f.woff2"})
    server.OnContent(file, BinaryBody(12), "application/octet-stream");
  get->SetURL(Url("/c/p.html"));
  get->DownloadParams()->SetLoadCssFiles(true);
  RunAsync();
  EXPECT_EQ(RequestCounts(server),
            (std::map<std::string, int>{{"/c/css/fonts/f.woff2", 1}, {"/c/css/more.css", 1}, {"/c/css/site.css?v=3", 1},
                                        {"/c/extra.css", 1}, {"/c/img/bg.png", 1}, {"/c/img/h.png", 1},
                                        {"/c/img/p.png", 1}, {"/c/p.html", 1}}));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_p.html"),
            "<link rel=stylesheet href=\"127.0.0.1_site.css\"><style>@import url(127.0.0.1_extra.css); "
            "h1{background:url(\"127.0.0.1_h.png\")}</style><p style=\"background:url(127.0.0.1_p.png)\">");
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_site.css"),
            "@import '127.0.0.1_more.css'; body{background:url(127.0.0.1_bg.png)} "
            "@font-face{src:url(127.0.0.1_f.woff2) format(\"woff2\")}");
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_more.css"),
            "i{background:url(data:image/png;base64,AA)} b{background:url(127.0.0.1_bg.png)}");
}

}  // namespace
}  // namespace kal
