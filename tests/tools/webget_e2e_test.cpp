// The webget program as a person or script runs it: a separate process against a small site on
// a loopback server, judged by its exit status, what it printed and the files it left.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ProgramRunner.h"
#include "common/TestFiles.h"
#include "servers/HttpTestServer.h"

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

class WebGetProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    FWork = test::FreshTestDirectory("webget_e2e");
  }
  void TearDown() override { test::RemoveTree(FWork); }

  // Starts webget with Args; standard output and error go to files (not a terminal), and no
  // proxy from the environment reaches it. Returns the process id, or -1.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> argStore{KAL_WEBGET_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    const test::ProgramImage image(std::move(argStore), test::ProgramEnvironment());
    return test::SpawnProgram(image, {"/dev/null", OutFile().string(), ErrFile().string()});
  }

  // Waits for a started webget (killing it after 60 s) and collects what it printed.
  Outcome Finish(pid_t child) {
    Outcome outcome;
    if (child < 0) return outcome;
    outcome.status = test::ReapProgram(child, std::chrono::seconds(60), "webget");
    outcome.out = ReadFile(OutFile());
    outcome.err = ReadFile(ErrFile());
    fs::remove(OutFile());
    fs::remove(ErrFile());
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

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
  EXPECT_NE(run.err.find("could not be written"), std::string::npos) << run.err;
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
  EXPECT_NE(help.out.find("3 when URL was fetched but some of its requisites"), std::string::npos) << help.out;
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

TEST_F(WebGetProgram, InterruptStopsAHangingTransfer) {
  FServer.On("/hang", [](const test::HttpRequest&, test::HttpResponseWriter& w) { w.Hang(); });
  const pid_t child = Start({"-P", (FWork / "d").string(), FServer.Url("/hang")});
  ASSERT_TRUE(FServer.WaitForRequests(1, std::chrono::seconds(10)));
  ::kill(child, SIGINT);
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = Finish(child);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kal
