// The webget program as a person or script runs it: a separate process against a small site on
// a loopback server, judged by its exit status, what it printed and the files it left.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ProgramRunner.h"
#include "common/SigningKeys.h"
#include "common/TestFiles.h"
#include "servers/HttpTestServer.h"
#include "servers/ProxyTestServer.h"
#include "signing/DetachedSignature.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::ReadFile;
using test::WriteFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Bytes that never repeat within a test's body, so bytes joined at the wrong offset show.
std::string UnrepeatedBody(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : body) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return body;
}

// Waits until the file holds at least Size bytes; false after Limit.
bool WaitForFileSize(const fs::path& path, std::uintmax_t size, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    const std::uintmax_t now = fs::file_size(path, ec);
    if (!ec && now >= size) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#if !defined(_WIN32)
// A pseudo-terminal for a program's standard error, read in the background until the program
// and every copy of its end have gone.
class TerminalCapture {
 public:
  TerminalCapture() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
    const char* name = ::ptsname(FMaster);
    if (name == nullptr) return;
    FName = name;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    ::ioctl(FMaster, TIOCSWINSZ, &size);
    FReader = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once no program holds the terminal any more
        std::lock_guard<std::mutex> lock(FMutex);
        FText.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~TerminalCapture() {
    if (FReader.joinable()) FReader.join();
    if (FMaster >= 0) ::close(FMaster);
  }
  // The terminal's name, to be opened by the program; empty when none could be made.
  const std::string& Name() const { return FName; }
  // Everything written to it; call once the program has ended.
  std::string Text() {
    if (FReader.joinable()) FReader.join();
    std::lock_guard<std::mutex> lock(FMutex);
    return FText;
  }

 private:
  int FMaster = -1;
  std::string FName;
  std::thread FReader;
  std::mutex FMutex;
  std::string FText;
};
#endif

class WebGetProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    FWork = test::FreshTestDirectory("webget_e2e");
  }
  void TearDown() override { test::RemoveTree(FWork); }

  // Starts webget with Args; standard input comes from In, output and error go to files (not a
  // terminal), and no proxy from the environment reaches it unless Extra names one. Returns the
  // process id, or -1.
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
              const std::string& in = "/dev/null", const std::string& err = "") {
    std::vector<std::string> argStore{KAL_WEBGET_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> env = test::ProgramEnvironment();
    env.insert(env.end(), extra.begin(), extra.end());
    const test::ProgramImage image(std::move(argStore), std::move(env));
    return test::SpawnProgram(image, {in, OutFile().string(), err.empty() ? ErrFile().string() : err});
  }

  // Waits for a started webget (killing it after Limit) and collects what it printed.
  Outcome Finish(pid_t child, std::chrono::seconds limit = std::chrono::seconds(60)) {
    Outcome outcome;
    if (child < 0) return outcome;
    outcome.status = test::ReapProgram(child, limit, "webget");
    outcome.out = TextLines(ReadFile(OutFile()));
    outcome.err = TextLines(ReadFile(ErrFile()));
    fs::remove(OutFile());
    fs::remove(ErrFile());
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

  // The program's text output with its lines ended as here: the C library of Windows ends them
  // with CR LF.
  static std::string TextLines(std::string text) {
#if defined(_WIN32)
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
      text.erase(at, 1);
#endif
    return text;
  }

  fs::path OutFile() const { return FWork / "stdout.txt"; }
  fs::path ErrFile() const { return FWork / "stderr.txt"; }

  // A page that links a style sheet, a script, a body background, the same image twice, an
  // image by its absolute address in a subdirectory and an ordinary hyperlink.
  void ServeSite() {
    FPage = "<html><head><title>Fixture</title>\n"
            "<link rel=\"stylesheet\" href=\"style.css\">\n"
            "<script src=\"js/app.js\"></script>\n"
            "</head><body background=\"bg.png\">\n"
            "<img src=\"logo.png\"> <img src='logo.png'>\n"
            "<img src=\"" + FServer.Url("/site/img/photo.bin") + "\">\n"
            "<a href=\"other.html\">other</a>\n"
            "</body></html>\n";
    FServer.OnContent("/site/index.html", FPage, "text/html; charset=iso-8859-1");
    FServer.OnContent("/site/style.css", "body { color: black }\n", "text/css");
    FServer.OnContent("/site/js/app.js", "var answer = 42;\n", "application/javascript");
    FServer.OnContent("/site/bg.png", test::BinaryBody(700), "image/png");
    FServer.OnContent("/site/logo.png", test::BinaryBody(5000), "image/png");
    FServer.OnContent("/site/img/photo.bin", test::BinaryBody(70000), "application/octet-stream");
    FServer.OnContent("/site/other.html", "<html>other</html>", "text/html");
  }

  std::size_t RequestsFor(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : FServer.Requests())
      if (request.Path() == path) ++n;
    return n;
  }

  std::string Rewritten(std::string page, const std::vector<std::pair<std::string, std::string>>& swaps) {
    for (const auto& [from, to] : swaps) {
      for (std::size_t at = page.find(from); at != std::string::npos; at = page.find(from, at + to.size()))
        page.replace(at, from.size(), to);
    }
    return page;
  }

  fs::path FWork;
  HttpTestServer FServer;
  std::string FPage;
};

TEST_F(WebGetProgram, PageWithRequisitesIsSavedWithLinksToTheLocalCopies) {
  ServeSite();
  const fs::path dir = FWork / "site copy";
  const Outcome run = Run({"-p", "-P", dir.string(), FServer.Url("/site/index.html")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"127.0.0.1_index.html", "127.0.0.1_style.css",
                                                  "127.0.0.1_app.js", "127.0.0.1_bg.png",
                                                  "127.0.0.1_logo.png", "127.0.0.1_photo.bin"}));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_logo.png"), test::BinaryBody(5000));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_photo.bin"), test::BinaryBody(70000));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_bg.png"), test::BinaryBody(700));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_app.js"), "var answer = 42;\n");

  // Saved resources are linked by their local names; the hyperlink that was not fetched points
  // at its absolute address instead of a file that is not there.
  const std::string expected = Rewritten(
      FPage, {{"\"style.css\"", "\"127.0.0.1_style.css\""},
              {"\"js/app.js\"", "\"127.0.0.1_app.js\""},
              {"\"bg.png\"", "\"127.0.0.1_bg.png\""},
              {"\"logo.png\"", "\"127.0.0.1_logo.png\""},
              {"'logo.png'", "'127.0.0.1_logo.png'"},
              {"\"" + FServer.Url("/site/img/photo.bin") + "\"", "\"127.0.0.1_photo.bin\""},
              {"\"other.html\"", "\"" + FServer.Url("/site/other.html") + "\""}});
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_index.html"), expected);

  EXPECT_EQ(RequestsFor("/site/logo.png"), 1u) << "an image linked twice is fetched once";
  EXPECT_EQ(RequestsFor("/site/other.html"), 0u);

  // Not a terminal: one line per finished job, each naming its local file.
  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_EQ(lines.size(), 6u) << run.err;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("fetched http://127.0.0.1:", 0), 0u) << line;
    EXPECT_NE(line.find(" -> " + (fs::absolute(dir) / "127.0.0.1_").string()), std::string::npos) << line;
  }
}

TEST_F(WebGetProgram, ImagesOnlyStillTakesTheBodyBackgroundAndLeavesOtherLinksOnline) {
  ServeSite();
  const fs::path dir = FWork / "out";
  const Outcome run = Run({"--images", "-q", "-P", dir.string(), FServer.Url("/site/index.html")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << "-q prints nothing on success: " << run.err;
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"127.0.0.1_index.html", "127.0.0.1_bg.png",
                                                  "127.0.0.1_logo.png", "127.0.0.1_photo.bin"}));
  const std::string page = ReadFile(dir / "127.0.0.1_index.html");
  EXPECT_NE(page.find("href=\"" + FServer.Url("/site/style.css") + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"" + FServer.Url("/site/js/app.js") + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("background=\"127.0.0.1_bg.png\""), std::string::npos) << page;
  EXPECT_EQ(RequestsFor("/site/style.css") + RequestsFor("/site/js/app.js"), 0u);
}

TEST_F(WebGetProgram, ExitStatusTellsSuccessFailureAndUsage) {
  FServer.OnContent("/f.exe", test::BinaryBody(20000));
  const fs::path dir = FWork / "d";

  // Named by the host and the last path segment, or by -O.
  Outcome run = Run({"-P", dir.string(), FServer.Url("/dir/f.exe")});
  EXPECT_EQ(run.status, 1) << "nothing is served under /dir";
  EXPECT_NE(run.err.find("error 2"), std::string::npos) << run.err;
  EXPECT_TRUE(FilesIn(dir).empty()) << "a failed job writes no file";

  run = Run({"-P", dir.string(), FServer.Url("/f.exe")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_f.exe"), test::BinaryBody(20000));

  run = Run({"-P", dir.string(), "-O", "x.exe", FServer.Url("/f.exe")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "x.exe"), test::BinaryBody(20000));

  run = Run({"--size-limit", "1000", "-P", dir.string(), "-O", "small.exe", FServer.Url("/f.exe")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("error 8: Size limit"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "small.exe"));

  // Write failures that the component keeps to itself still fail the run.
  fs::create_directories(dir / "taken.exe");
  run = Run({"-P", dir.string(), "-O", "taken.exe", FServer.Url("/f.exe")});
  EXPECT_EQ(run.status, 1);
  // The system's own words for a directory where the file should be.
#if defined(_WIN32)
  EXPECT_NE(run.err.find("Access denied"), std::string::npos) << run.err;
#else
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
#endif
  WriteFile(FWork / "plain-file", "x");
  run = Run({"-P", (FWork / "plain-file").string(), FServer.Url("/f.exe")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot create the directory"), std::string::npos) << run.err;

  run = Run({"--range", "9-5", FServer.Url("/f.exe")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Usage: webget"), std::string::npos) << run.err;

  run = Run({"--config", (FWork / "missing.ini").string(), FServer.Url("/f.exe")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("missing.ini"), std::string::npos) << run.err;

  run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: webget", 0), 0u);
}

// A page whose main URL arrived but some requisites did not: exit status 3 and one closing line
// with how many and which, even when quiet; the page points at the web for what is missing.
TEST_F(WebGetProgram, FailedRequisitesGiveExitStatusThreeAndAClosingLine) {
  FServer.OnContent("/r/p.html", "<img src=there.png><img src=gone.png><script src=gone.js></script>", "text/html");
  FServer.OnContent("/r/there.png", test::BinaryBody(10), "image/png");
  const fs::path dir = FWork / "r";
  const Outcome run = Run({"-p", "-q", "-P", dir.string(), FServer.Url("/r/p.html")});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err, "webget: 2 of 3 requisites failed: " + FServer.Url("/r/gone.png") + " " +
                         FServer.Url("/r/gone.js") + "\n");
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_p.html"), "<img src=127.0.0.1_there.png><img src=" + FServer.Url("/r/gone.png") +
                                                    "><script src=" + FServer.Url("/r/gone.js") + "></script>");

  const Outcome help = Run({"--help"});
  EXPECT_NE(help.out.find("3 when every URL was fetched but some of their"), std::string::npos) << help.out;
}

TEST_F(WebGetProgram, RequestSettingsReachTheServer) {
  const std::string content = test::BinaryBody(3000);
  FServer.On("/file.bin", [&content](const test::HttpRequest& request, test::HttpResponseWriter& w) {
    w.Ranged(request, content, "application/octet-stream");
  });
  FServer.On("/form", [](const test::HttpRequest&, test::HttpResponseWriter& w) {
    w.Status(200).Header("Content-Type", "text/plain").Body("posted");
  });
  const fs::path dir = FWork / "d";
  fs::create_directories(dir);

  // Continuing a partial file asks from its last byte on and completes it.
  WriteFile(dir / "part.bin", content.substr(0, 1000));
  Outcome run = Run({"-c", "-P", dir.string(), "-O", "part.bin", FServer.Url("/file.bin")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FServer.LastRequest().Header("Range"), "bytes=999-");
  EXPECT_EQ(ReadFile(dir / "part.bin"), content);

  // Form fields, credentials and the agent; the configuration file supplies the referrer.
  const fs::path ini = FWork / "web.ini";
  WriteFile(ini, "[WebConfig]\nReferer=http://from.config/\nUserName=nobody\n");
  run = Run({"--config", ini.string(), "--post", "a=b c", "--post", "d", "--user", "ann",
             "--password", "pw", "--user-agent", "webget-test/1", "-P", dir.string(),
             FServer.Url("/form")});
  ASSERT_EQ(run.status, 0) << run.err;
  const test::HttpRequest form = FServer.LastRequest();
  EXPECT_EQ(form.method, "POST");
  EXPECT_EQ(form.body, "a=b%20c&d=");
  EXPECT_EQ(form.Header("User-Agent"), "webget-test/1");
  EXPECT_EQ(form.Header("Referer"), "http://from.config/");

  // The command line takes precedence over the configuration file.
  run = Run({"--config", ini.string(), "--referer", "http://from.line/", "--check-only",
             FServer.Url("/form")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FServer.LastRequest().Header("Referer"), "http://from.line/");
  EXPECT_NE(run.err.find("checked "), std::string::npos) << run.err;
}

TEST_F(WebGetProgram, SignalsStopTheRunPromptlyWithTheirExitStatus) {
#if defined(_WIN32)
  GTEST_SKIP() << "signals are POSIX's; a Windows console program gets Ctrl-C as a console event";
#else
  FServer.On("/hang", [](const test::HttpRequest&, test::HttpResponseWriter& w) { w.Hang(); });
  // A page with many links keeps the program busy analysing it once it has arrived.
  std::string page = "<html><body>\n";
  for (int i = 0; i < 20000; ++i)
    page += "<p>" + std::to_string(i) + " <a href=\"p" + std::to_string(i) + ".html\">p</a> <img src=\"i" +
            std::to_string(i) + ".png\"></p>\n";
  page += "</body></html>\n";
  std::atomic<bool> pageSent{false};
  FServer.On("/big.html", [&](const test::HttpRequest&, test::HttpResponseWriter& w) {
    w.Status(200).Header("Content-Type", "text/html").Body(page);
    pageSent = true;
  });
  const struct {
    const char* path;
    int signal;
    int status;
  } cases[] = {{"/hang", SIGINT, 130}, {"/hang", SIGTERM, 143}, {"/big.html", SIGINT, 130},
               {"/big.html", SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " signal " + std::to_string(c.signal));
    FServer.ClearRequests();
    pageSent = false;
    const pid_t child = Start({"-P", (FWork / "d").string(), FServer.Url(c.path)});
    ASSERT_TRUE(FServer.WaitForRequests(1, std::chrono::seconds(20)));
    if (std::string(c.path) == "/big.html") {
      for (int i = 0; i < 2000 && !pageSent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(pageSent);
    }
    ::kill(child, c.signal);
    // It ends within its own second; the limit only keeps a stuck program from holding the suite.
    const Outcome run = Finish(child, std::chrono::seconds(15));
    EXPECT_EQ(run.status, c.status) << run.err;
    // The last line webget itself wrote (a sanitizer build may add its own report after it: the
    // run ends while its workers are still at work, on purpose).
    std::vector<std::string> own;
    for (const std::string& line : Lines(run.err))
      if (line.rfind("webget:", 0) == 0) own.push_back(line);
    ASSERT_FALSE(own.empty()) << run.err;
    EXPECT_EQ(own.back(), "webget: interrupted") << run.err;
  }
#endif
}

TEST_F(WebGetProgram, TimeoutEndsAServerThatStopsAnswering) {
  FServer.On("/silent", [](const test::HttpRequest&, test::HttpResponseWriter& w) { w.Hang(); });
  FServer.On("/half", [](const test::HttpRequest&, test::HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: application/octet-stream\r\n\r\n" +
          test::BinaryBody(3000));
    w.Hang();
  });
  const fs::path dir = FWork / "d";
  for (const char* path : {"/silent", "/half"}) {
    SCOPED_TRACE(path);
    const Outcome run = Run({"--timeout", "1", "-P", dir.string(), FServer.Url(path)});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("error 12002"), std::string::npos) << run.err;
    EXPECT_TRUE(FilesIn(dir).empty()) << "a job that timed out writes no file";
  }
}

TEST_F(WebGetProgram, NoProxyIgnoresTheEnvironmentsProxy) {
  FServer.OnContent("/f.bin", test::BinaryBody(500));
  test::ProxyTestServer proxy;
  std::vector<std::string> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::string(name) + "=" + proxy.Url());
  const fs::path dir = FWork / "d";
  Outcome run = Finish(Start({"--no-proxy", "-P", dir.string(), FServer.Url("/f.bin")}, env));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_f.bin"), test::BinaryBody(500));
  EXPECT_EQ(RequestsFor("/f.bin"), 1u);
  EXPECT_TRUE(proxy.Requests().empty()) << "the request went through the proxy";

  // Without the option the same environment sends the request through the proxy.
  run = Finish(Start({"-P", dir.string(), FServer.Url("/f.bin")}, env));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(WebGetProgram, SeveralUrlsAreFetchedTogetherAndEachFailureIsNamed) {
  // Each answers only once all three have asked: they are fetched in parallel or not at all.
  const auto together = [this](const std::string& body) {
    return [this, body](const test::HttpRequest&, test::HttpResponseWriter& w) {
      if (!FServer.WaitForRequests(3, std::chrono::seconds(20))) {
        w.Status(503).Body("alone");
        return;
      }
      w.Status(200).Header("Content-Type", "application/octet-stream").Body(body);
    };
  };
  FServer.On("/a/f.bin", together("first"));
  FServer.On("/b/f.bin", together("second"));
  FServer.On("/c.bin", together("third"));
  const fs::path dir = FWork / "d";
  const fs::path list = FWork / "list.txt";
  WriteFile(list, "# the rest\n\n  " + FServer.Url("/b/f.bin") + "  \n" + FServer.Url("/c.bin") + "\n");

  Outcome run = Run({"--threads", "3", "-P", dir.string(), FServer.Url("/a/f.bin"), "-i", list.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Named as each alone would be; the second of two equal names gets a suffix.
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"127.0.0.1_f.bin", "127.0.0.1_f_2.bin", "127.0.0.1_c.bin"}));
  EXPECT_EQ((std::set<std::string>{ReadFile(dir / "127.0.0.1_f.bin"), ReadFile(dir / "127.0.0.1_f_2.bin")}),
            (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(ReadFile(dir / "127.0.0.1_c.bin"), "third");
  EXPECT_EQ(Lines(run.err).size(), 3u) << run.err;

  // The list from standard input, with URLs that fail: one line each, and the run fails.
  FServer.ClearRequests();
  FServer.OnContent("/ok.bin", "ok");
  WriteFile(list, FServer.Url("/missing1") + "\n" + FServer.Url("/ok.bin") + "\n" + FServer.Url("/missing2") + "\n");
  run = Finish(Start({"-q", "-P", (FWork / "e").string(), "-i", "-"}, {}, list.string()));
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"failed " + FServer.Url("/missing1") + ": error 2: File not found",
                                   "failed " + FServer.Url("/missing2") + ": error 2: File not found"}));
  EXPECT_EQ(ReadFile(FWork / "e" / "127.0.0.1_ok.bin"), "ok");

  // One name for several results is refused before anything is fetched; so is an empty list.
  FServer.ClearRequests();
  WriteFile(list, "# nothing\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-O", "x", "-i", list.string(), FServer.Url("/ok.bin"), FServer.Url("/ok.bin")},
        std::vector<std::string>{"-i", list.string()},
        std::vector<std::string>{"-i", (FWork / "no-such-list").string()},
        std::vector<std::string>{"-i", FWork.string()}}) {
    run = Run(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("Usage: webget"), std::string::npos) << run.err;
  }
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_F(WebGetProgram, EachErrorIsToldOnceAndPasswordsNever) {
  FServer.OnContent("/f.bin", "data");
  const std::string port = std::to_string(FServer.Port());
  const std::string secretUrl = "http://ann:s3cret@127.0.0.1:" + port;
  const std::string shownUrl = "http://ann:***@127.0.0.1:" + port;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{secretUrl + "/missing"}, 1, "failed " + shownUrl + "/missing: error 2: File not found"},
      {{"-q", secretUrl + "/missing"}, 1, "failed " + shownUrl + "/missing: error 2: File not found"},
      {{"--size-limit", "2", secretUrl + "/f.bin"}, 1, "failed " + shownUrl + "/f.bin: error 8: Size limit"},
      {{secretUrl + "/f.bin"}, 0, "fetched " + shownUrl + "/f.bin -> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{"-P", (FWork / "d").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
  }
}

// A result is kept only when its signature (URL.minisig, made by the signing tool) or its digest
// matches; otherwise the run fails and no file is left under the result's name.
TEST_F(WebGetProgram, SignatureAndDigestDecideWhetherTheResultStays) {
  KAL_REQUIRE_SIGNING_TOOL();
  const test::SigningKey signer(FWork / "keys");
  const test::SigningKey stranger(FWork / "other");
  ASSERT_TRUE(signer.Ok() && stranger.Ok());
  const std::string body = test::BinaryBody(90000);
  std::string changed = body;
  changed[1234] ^= 0x40;
  WriteFile(FWork / "signed.bin", body);
  const std::string digest = FileSha256Hex((FWork / "signed.bin").string());
  ASSERT_EQ(digest.size(), 64u);
  FServer.OnContent("/good.bin", body, "application/octet-stream");
  FServer.OnContent("/good.bin.minisig", signer.Sign(FWork / "signed.bin"), "text/plain");
  FServer.OnContent("/changed.bin", changed, "application/octet-stream");
  FServer.OnContent("/changed.bin.minisig", signer.Sign(FWork / "signed.bin"), "text/plain");
  FServer.OnContent("/unsigned.bin", body, "application/octet-stream");
  FServer.OnContent("/foreign.bin", body, "application/octet-stream");
  FServer.OnContent("/foreign.bin.minisig", stranger.Sign(FWork / "signed.bin", true), "text/plain");
  const std::string key = signer.PublicLine();
  std::string upperDigest = digest;
  for (char& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    bool Kept;
  } cases[] = {
      {"valid signature", {"--minisig-key", key, FServer.Url("/good.bin")}, 0, true},
      {"changed after signing", {"--minisig-key", key, FServer.Url("/changed.bin")}, 1, false},
      {"no signature", {"--minisig-key", key, FServer.Url("/unsigned.bin")}, 1, false},
      {"signed by another key", {"--minisig-key", key, FServer.Url("/foreign.bin")}, 1, false},
      {"digest matches", {"--sha256", upperDigest, FServer.Url("/good.bin")}, 0, true},
      {"digest differs", {"--sha256", digest, FServer.Url("/changed.bin")}, 1, false},
      {"not a key", {"--minisig-key", "RWnotakey", FServer.Url("/good.bin")}, 2, false},
      {"not a digest", {"--sha256", "abc", FServer.Url("/good.bin")}, 2, false},
      {"digest of several URLs", {"--sha256", digest, FServer.Url("/good.bin"), FServer.Url("/unsigned.bin")}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = FWork / "out";
    test::RemoveTree(dir);
    std::vector<std::string> args{"-q", "-P", dir.string(), "-O", "result.bin"};
    if (c.Args.size() > 3) args = {"-q", "-P", dir.string()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, c.Status) << run.err;
    EXPECT_EQ(fs::exists(dir / "result.bin"), c.Kept) << run.err;
    if (c.Kept) {
      EXPECT_TRUE(ReadFile(dir / "result.bin") == body);
    }
    // Nothing else is left behind either.
    if (!c.Kept) {
      EXPECT_TRUE(FilesIn(dir).empty()) << run.err;
    }
  }
}

// A run killed mid-body leaves its part file; the next run with -c asks for the rest of that same
// version only (a range from the part's size, If-Range with its validator) and completes it.
TEST_F(WebGetProgram, ContinueCompletesThePartFileOfAnInterruptedRun) {
  constexpr std::size_t kFirst = 100003;  // what the interrupted run receives
  const std::string content = UnrepeatedBody(300000);
  const std::string etag = "\"v1-300000\"";
  FServer.On("/big.bin", [&](const test::HttpRequest& request, test::HttpResponseWriter& w) {
    w.Header("ETag", etag);
    // A fresh download asks from byte 0.
    const std::string range = request.Header("Range");
    if (!range.empty() && range != "bytes=0-") {
      w.Ranged(request, content, "application/octet-stream");
      return;
    }
    // The first part at once, the rest not before the test ends.
    w.Status(200).Header("Content-Type", "application/octet-stream").Trickle(content, kFirst, 600000);
  });
  // SIGINT (0 here: a kill) is POSIX's; a Windows program is killed only.
  const struct {
    int signal;
    int status;  // of the interrupted run; -1 when the signal ends it
  } cases[] = {{0, -1},
#if !defined(_WIN32)
               {SIGINT, 130}
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    const fs::path dir = FWork / ("d" + std::to_string(c.signal));
    const std::vector<std::string> args{"-q", "-P", dir.string(), "-O", "big.bin", FServer.Url("/big.bin")};
    const pid_t child = Start(args);
    ASSERT_TRUE(WaitForFileSize(dir / "big.bin.part", kFirst, std::chrono::seconds(30)))
        << "the body goes to the part file as it arrives; in the directory: "
        << ::testing::PrintToString(FilesIn(dir)) << ", asked: " << FServer.LastRequest().Header("Range");
    if (c.signal == 0) {
      test::KillProgram(child);
    } else {
#if !defined(_WIN32)
      ::kill(child, c.signal);
#endif
    }
    const Outcome stopped = Finish(child, std::chrono::seconds(15));
    EXPECT_EQ(stopped.status, c.status) << stopped.err;
    EXPECT_FALSE(fs::exists(dir / "big.bin")) << "nothing whole, nothing under the final name";
    ASSERT_EQ(fs::file_size(dir / "big.bin.part"), kFirst);

    FServer.ClearRequests();
    std::vector<std::string> again{"-c"};
    again.insert(again.end(), args.begin(), args.end());
    const Outcome run = Run(again);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "big.bin") == content) << "the result is the server's bytes, whole";
    const std::vector<test::HttpRequest> requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(kFirst) + "-");
    EXPECT_EQ(requests[0].Header("If-Range"), etag);
    EXPECT_EQ(FilesIn(dir), std::set<std::string>{"big.bin"}) << "the part file and its record are gone";
  }
}

// On a terminal the bar is all there is while the run goes on; once it has ended well, a last
// line says where the result is and how big.
TEST_F(WebGetProgram, TerminalRunEndsWithWhereTheResultIsAndItsSize) {
#if defined(_WIN32)
  GTEST_SKIP() << "a pseudo-terminal to capture is POSIX's; a Windows console is not read back";
#else
  FServer.OnContent("/f.bin", test::BinaryBody(3 * 1024 * 1024 + 512), "application/octet-stream");
  FServer.OnContent("/g.bin", test::BinaryBody(700), "application/octet-stream");
  const fs::path dir = fs::absolute(FWork / "d");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string saved;  // the last line shown; empty: no such line at all
  } cases[] = {
      {{"-O", "one.bin", FServer.Url("/f.bin")}, 0,
       "webget: saved '" + (dir / "one.bin").string() + "' (3146240 bytes, 3.00 MiB)"},
      {{FServer.Url("/f.bin"), FServer.Url("/g.bin")}, 0,
       "webget: saved 2 files in '" + dir.string() + "' (3146940 bytes, 3.00 MiB)"},
      {{"-q", "-O", "quiet.bin", FServer.Url("/f.bin")}, 0, ""},
      {{"-O", "none.bin", FServer.Url("/f.bin"), "--sha256", std::string(64, '0')}, 1, ""},
      {{FServer.Url("/missing")}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    TerminalCapture terminal;
    ASSERT_FALSE(terminal.Name().empty()) << "no pseudo-terminal";
    std::vector<std::string> args{"-P", dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Finish(Start(args, {}, "/dev/null", terminal.Name()));
    const std::string text = terminal.Text();
    EXPECT_EQ(run.status, c.status) << text;
    if (c.saved.empty()) {
      EXPECT_EQ(text.find("saved"), std::string::npos) << text;
      continue;
    }
    // What the terminal shows last: a line is what follows its last carriage return, once the
    // CR LF the terminal makes of a newline and the clearing of the line are taken off.
    std::string last;
    for (const std::string& line : Lines(text)) {
      std::string shown = line;
      while (!shown.empty() && shown.back() == '\r') shown.pop_back();
      const std::size_t cut = shown.rfind('\r');
      if (cut != std::string::npos) shown = shown.substr(cut + 1);
      const std::string clear = "\x1b[K";
      if (shown.rfind(clear, 0) == 0) shown = shown.substr(clear.size());
      if (!shown.empty()) last = shown;
    }
    EXPECT_EQ(last, c.saved) << text;
  }
#endif
}

}  // namespace
}  // namespace kal
