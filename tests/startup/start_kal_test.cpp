// The bootstrapper's main window in-process, on the headless backend, against a loopback server:
// what its creation sets up and downloads, and what its first activation does with the result.
#include "startup/StartKal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/HeadlessTestFixture.h"
#include "common/TestEnvironment.h"
#include "common/TestFiles.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "servers/HttpTestServer.h"
#include "platform/internet/InternetClient.h"
#include "platform/internet/InternetErrors.h"
#include "startup/StartupConfig.h"
#include "support/Strings.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ReadFile;
using test::WriteFile;

constexpr char kLauncher[] = "#!/bin/sh\necho started\n";

// The environment variable for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old, FHad = true;
    if (value) test::SetEnv(name, value); else test::UnsetEnv(name);
  }
  ~ScopedEnv() {
    if (FHad) test::SetEnv(FName, FOld); else test::UnsetEnv(FName);
  }

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// What the window asked its surroundings for.
struct TOpenCall {
  fw::String Path;
};
struct TPromptCall {
  fw::String Caption;
  std::vector<fw::String> Lines;
  int32_t Kind, X, Y, HelpContext;
  fw::String HelpFile;
  fw::String ShownCaption;               // the dialog as the backend showed it
  std::vector<fw::String> ShownLabels;
};

class StartKal : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    FDir = test::FreshTestDirectory("kal_startkal");
    FSavedHost = StartKalHost();
    // Directories end in the platform's delimiter, as the program's own do.
    StartKalHost().ProgramDirectory = [this] { return fw::FromPath(FDir) + kPathDelimiter; };
    StartKalHost().DataDirectory = [this] { return fw::FromPath(FDir / "data") + kPathDelimiter; };
    StartKalHost().Open = [this](const fw::String& Path) {
      FOpens.push_back({Path});
      return true;
    };
    // The real message dialog, confirmed by the user as soon as it runs.
    StartKalHost().Prompt = [this](const fw::String& Caption, const std::vector<fw::String>& Lines,
                                   int32_t Kind, int32_t X, int32_t Y, int32_t HelpContext,
                                   const fw::String& HelpFile) {
      FPrompts.push_back({Caption, Lines, Kind, X, Y, HelpContext, HelpFile, {}, {}});
      Backend->QueueModalAction([this](fw::TForm& dialog) {
        FPrompts.back().ShownCaption = dialog.Caption();
        for (int32_t i = 0; i < dialog.ControlCount(); ++i)
          if (auto* label = dynamic_cast<fw::TLabel*>(dialog.Controls(i)))
            FPrompts.back().ShownLabels.push_back(label->Caption());
        Backend->PressKey(&dialog, fw::dkEnter);
      });
      return DefaultStartKalHost().Prompt(Caption, Lines, Kind, X, Y, HelpContext, HelpFile);
    };
    FServer.On("/vizivoreverud.exe", [this](const HttpRequest& r, HttpResponseWriter& w) {
      if (FServeLauncher) w.Ranged(r, kLauncher); else w.Status(404).Body("missing");
    });
    // Without the trailing "/": the program adds it.
    FBaseUrl = "http://127.0.0.1:" + std::to_string(FServer.Port());
    FEnv = std::make_unique<ScopedEnv>("KALVENKA_BASE_URL", FBaseUrl.c_str());
    FHostEnv = std::make_unique<ScopedEnv>("KALVENKA_SITE_HOST", "www.example.test");
  }
  void TearDown() override {
    StartKalHost() = FSavedHost;
    HeadlessTest::TearDown();
    test::RemoveTree(FDir);
  }

  // Creates the main window (the whole download runs here), lets Between change the directory,
  // then runs the application loop until the window ends it.
  template <typename F>
  TStartOutcome Run(F Between) {
    TFrStartKal form(nullptr);
    Between();
    fw::RunApplication(&form);
    EXPECT_FALSE(fw::ApplicationTerminated());
    return form.Outcome();
  }

  fs::path Target() const { return FDir / "vizivoreverud.exe"; }

  fs::path FDir;
  TStartKalHost FSavedHost;
  std::vector<TOpenCall> FOpens;
  std::vector<TPromptCall> FPrompts;
  HttpTestServer FServer;
  bool FServeLauncher = true;
  std::string FBaseUrl;
  std::unique_ptr<ScopedEnv> FEnv, FHostEnv;
};

TEST_F(StartKal, CreationAppliesTheStoredSettingsAndSetsUpTheDownload) {
  TFrStartKal form(nullptr);
  EXPECT_EQ(form.Caption(), u"FrStartKal");
  EXPECT_EQ(form.Left(), 0);
  EXPECT_EQ(form.Top(), 0);
  EXPECT_EQ(form.ClientWidth(), 0);
  EXPECT_EQ(form.ClientHeight(), 0);
  EXPECT_EQ(form.Font().Name(), u"Tahoma");
  EXPECT_EQ(form.Font().Size(), 8);
  EXPECT_EQ(StartFileName, u"vizivoreverud.exe");

  TWebHTTPGet* get = form.WebHTTPGet1;
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->Owner(), &form);
  // The file streams into a part file beside its final name and is renamed into place only once
  // it has been checked; three tries for passing failures.
  EXPECT_FALSE(get->Resume());
  EXPECT_EQ(get->DownloadDir(), fw::FromPath(Target().parent_path()) + kPathDelimiter);
  EXPECT_EQ(get->InternetOptions()->Tries(), 3);
  EXPECT_EQ(form.LauncherPath(), fw::FromPath(Target()));
  EXPECT_EQ(get->URL(), fw::FromUtf8(FBaseUrl) + u"/vizivoreverud.exe");
  EXPECT_EQ(get->DestinationName(), u"vizivoreverud.exe");
  EXPECT_EQ(get->DownloadParams()->SizeLimit(), 0u);
  EXPECT_EQ(get->RangeStart(), 0);
  EXPECT_EQ(get->RangeEnd(), 0);
  const TInternetOptions* o = get->InternetOptions();
  EXPECT_EQ(o->UserAgent(), u"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
  EXPECT_FALSE(o->SocksProxy());
  EXPECT_EQ(o->SocksVersion(), sv4);
  EXPECT_FALSE(o->UseProxyAuth());
  EXPECT_FALSE(o->ModemConnection());
  EXPECT_FALSE(o->AutoDial());
  EXPECT_FALSE(o->AutoClose());

  // The download ran inside the creation: one request with the program's user agent, the file
  // written byte for byte next to the "executable".
  EXPECT_EQ(ReadFile(Target()), kLauncher);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path(), "/vizivoreverud.exe");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
  // Nothing was shown yet: the hand-off belongs to the first activation.
  EXPECT_TRUE(FOpens.empty());
  EXPECT_TRUE(FPrompts.empty());
}

TEST_F(StartKal, FirstActivationStartsTheFileOrShowsTheCzechMessageOnce) {
  const fw::String message =
      u"Soubor vizivoreverud.exe se nepodařil stáhnout. Běžte na www.example.test a stáhněte jej "
      u"ručně.";
  const fw::String reason = u"Server soubor nenašel (HTTP 404).";
  const struct {
    const char* Name;
    bool Serve;       // the server has the file
    bool Stale;       // an old copy lies there before the run
    int Place;        // after the download: 0 nothing, 1 symlink to a file, 2 dangling symlink,
                      // 3 a directory of that name
    bool Opened;
  } cases[] = {
      {"downloaded", true, false, 0, true},
      {"stale copy replaced by the download", true, true, 0, true},
      {"server error", false, false, 0, false},
      {"server error with a stale copy", false, true, 0, false},
#if !defined(_WIN32)
      // Symbolic links need a privilege on Windows (and Wine makes none).
      {"symbolic link to a file", true, false, 1, true},
      {"server error with a copy that stays", false, false, 1, false},
      {"dangling symbolic link", false, false, 2, false},
#endif
      {"directory of that name", false, false, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FOpens.clear();
    FPrompts.clear();
    FServeLauncher = c.Serve;
    fs::remove_all(Target());
    if (c.Stale) WriteFile(Target(), "OLD COPY");
    const TStartOutcome outcome = Run([&] {
      if (c.Place == 1) {
        WriteFile(FDir / "real.exe", kLauncher);
        fs::remove(Target());
        fs::create_symlink(FDir / "real.exe", Target());
      } else if (c.Place == 2) {
        fs::create_symlink(FDir / "gone.exe", Target());
      } else if (c.Place == 3) {
        fs::create_directory(Target());
      }
    });
    if (c.Opened) {
      ASSERT_EQ(FOpens.size(), 1u);
      EXPECT_EQ(FOpens[0].Path, fw::FromPath(Target()));
      EXPECT_EQ(outcome, soStarted);
      EXPECT_TRUE(FPrompts.empty());
      if (c.Place == 0) {
        EXPECT_EQ(ReadFile(Target()), kLauncher);
      }
    } else {
      EXPECT_TRUE(FOpens.empty());
      EXPECT_EQ(outcome, soNotStarted);
      // One dialog although the focus came back to the main window when it closed.
      ASSERT_EQ(FPrompts.size(), 1u);
      const TPromptCall& p = FPrompts[0];
      EXPECT_EQ(p.Caption, u"Špatně");
      // The sentence stays as it was; the cause follows on a line of its own.
      EXPECT_EQ(p.Lines, (std::vector<fw::String>{message, reason}));
      EXPECT_EQ(p.Kind, 1);
      EXPECT_EQ(p.X, -1);
      EXPECT_EQ(p.Y, -1);
      EXPECT_EQ(p.HelpContext, 0);
      EXPECT_EQ(p.HelpFile, u"");
      EXPECT_EQ(p.ShownCaption, u"Špatně");
      ASSERT_EQ(p.ShownLabels.size(), 1u);
      EXPECT_NE(p.ShownLabels[0].find(message), fw::String::npos);
      EXPECT_NE(p.ShownLabels[0].find(reason), fw::String::npos);
      // A failed download never leaves the old copy to be started.
      if (c.Place == 0 && !c.Serve) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(Target())));
      }
    }
  }
}

// A launcher that the shell cannot start is reported with the system's reason.
TEST_F(StartKal, StartThatFailsShowsTheReason) {
  StartKalHost().Open = [](const fw::String&) {
    errno = EACCES;
    return false;
  };
  EXPECT_EQ(Run([] {}), soNotStarted);
  ASSERT_EQ(FPrompts.size(), 1u);
  ASSERT_EQ(FPrompts[0].Lines.size(), 2u);
  EXPECT_EQ(FPrompts[0].Lines[1], u"Stažený soubor se nepodařilo spustit (Permission denied).");
}

// A dialog that cannot be shown (no window system, or nobody there to confirm it) must not take
// the cause with it: the error stream still ends with it.
TEST_F(StartKal, CauseReachesTheErrorStreamWhenTheDialogCannotBeShown) {
  FServeLauncher = false;
  StartKalHost().Prompt = [](const fw::String&, const std::vector<fw::String>&, int32_t, int32_t, int32_t, int32_t,
                             const fw::String&) -> int32_t {
    throw fw::EInvalidOperation(u"the dialog cannot be shown");
  };
  testing::internal::CaptureStderr();
  try {
    TFrStartKal form(nullptr);
    fw::RunApplication(&form);
  } catch (const std::exception&) {
    // The program's own handler reports it; the cause is what matters here.
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Server soubor nenašel (HTTP 404).\n"), std::string::npos) << err;
}

// What a job that did not end whole records, and the cause the dialog gives for it (the causes
// the loopback suites cannot bring about in reasonable time, such as a stall, included).
TEST(StartKalReason, EachRecordedFailureHasItsCzechCause) {
  using namespace platform;
  const struct {
    uint32_t Error;
    int32_t Status;
    const char16_t* Reason;
  } cases[] = {
      {ieHttpRefused, 404, u"Server soubor nenašel (HTTP 404)."},
      {ieHttpRefused, 500, u"Server odpověděl chybou (HTTP 500)."},
      {ieHttpRefused, 407, u"Proxy server odmítl požadavek."},
      {ERROR_INTERNET_NAME_NOT_RESOLVED, 0, u"Nepodařilo se spojit se serverem host.test."},
      {ERROR_INTERNET_CANNOT_CONNECT, 0, u"Nepodařilo se spojit se serverem host.test."},
      {ERROR_INTERNET_TIMEOUT, 200, u"Server přestal odpovídat."},
      {ERROR_INTERNET_CONNECTION_ABORTED, 200, u"Spojení se serverem se přerušilo."},
      {ERROR_INTERNET_CONNECTION_RESET, 206, u"Spojení se serverem se přerušilo."},
      {ERROR_INTERNET_INVALID_CA, 0, u"Zabezpečené spojení se serverem se nepodařilo ověřit."},
      {ERROR_INTERNET_SEC_CERT_CN_INVALID, 0, u"Zabezpečené spojení se serverem se nepodařilo ověřit."},
      {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 0, u"Zabezpečené spojení se serverem se nepodařilo ověřit."},
      {ERROR_INTERNET_INVALID_PROXY_REQUEST, 0, u"Proxy server odmítl požadavek."},
  };
  TDownloads queue;
  for (const auto& c : cases) {
    TDownloadItem* job = queue.Add();
    job->SetdwError(c.Error);
    job->iStatusCode = c.Status;
    EXPECT_EQ(DownloadFailureReason(job, u"host.test"), fw::String(c.Reason)) << c.Error << " " << c.Status;
  }
  EXPECT_EQ(DownloadFailureReason(nullptr, u"host.test"), u"Nepodařilo se spojit se serverem host.test.");
}

TEST_F(StartKal, ConfigurationComesFromTheEnvironmentWhenSetAndNotEmpty) {
  FEnv.reset();
  FHostEnv.reset();
  ScopedEnv noUrl("KALVENKA_BASE_URL", nullptr);
  ScopedEnv noHost("KALVENKA_SITE_HOST", nullptr);
  const fw::String builtInUrl = BaseURL();
  const fw::String builtInHost = SiteHost();
  ASSERT_FALSE(builtInUrl.empty());
  EXPECT_EQ(builtInUrl.back(), u'/');
  EXPECT_FALSE(builtInHost.empty());

  const struct {
    const char* Url;   // null: unset
    const char* Host;
    fw::String ExpectedUrl, ExpectedHost;
  } cases[] = {
      {"", "", builtInUrl, builtInHost},
      {"http://127.0.0.1:8080/", "kalvenka.test", u"http://127.0.0.1:8080/", u"kalvenka.test"},
      {"http://127.0.0.1:8080/files", nullptr, u"http://127.0.0.1:8080/files/", builtInHost},
      {nullptr, "stránky.test", builtInUrl, u"stránky.test"},
  };
  for (const auto& c : cases) {
    ScopedEnv url("KALVENKA_BASE_URL", c.Url);
    ScopedEnv host("KALVENKA_SITE_HOST", c.Host);
    EXPECT_EQ(BaseURL(), c.ExpectedUrl) << (c.Url ? c.Url : "(unset)");
    EXPECT_EQ(SiteHost(), c.ExpectedHost) << (c.Host ? c.Host : "(unset)");
  }
  // The build sets no key here; the environment's key is taken as it is.
  ScopedEnv noKey("KALVENKA_PUBLIC_KEY", nullptr);
  EXPECT_EQ(PublicKey(), "");
  ScopedEnv key("KALVENKA_PUBLIC_KEY", "RWTkalvenkaKeyLineAsTheMakerPublishesIt0000000000000000");
  EXPECT_EQ(PublicKey(), "RWTkalvenkaKeyLineAsTheMakerPublishesIt0000000000000000");
}

// Closing the main window ends the loop as well, and a termination asked for before the loop
// ran ends it as soon as the window has been shown.
TEST_F(StartKal, ApplicationLoopEndsWhenTerminatedOrWhenTheMainFormCloses) {
  fw::TForm main(nullptr);
  int activations = 0;
  main.SetOnActivate(fw::TNotifyEvent::FromFunction([&](fw::TObject*) {
    ++activations;
    Backend->QueueModalAction([](fw::TForm& f) { f.Close(); });
  }));
  fw::RunApplication(&main);
  EXPECT_FALSE(main.Visible());
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(fw::MainForm(), &main);

  fw::TForm second(nullptr);
  fw::TerminateApplication();
  fw::RunApplication(&second);
  EXPECT_TRUE(second.Visible());
  EXPECT_FALSE(fw::ApplicationTerminated());
}

}  // namespace
}  // namespace kal
