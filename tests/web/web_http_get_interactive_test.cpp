// The web download component's interactive run: the download window over the headless backend
// against a loopback HTTP server. The test thread plays the main thread.

#include "web/WebHTTPGet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/HeadlessTestFixture.h"
#include "common/MessageLoopWait.h"
#include "common/TestFiles.h"
#include "framework/Exceptions.h"
#include "framework/Text.h"
#include "servers/HttpTestServer.h"
#include "ui/download/WebDownloadForm.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ReadFile;

class WebHTTPGetInteractive : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Dir = test::FreshTestDirectory("kal_interactive");
    Get = std::make_unique<TWebHTTPGet>(nullptr);
    Get->SetDownloadDir(fw::FromPath(Dir));
    Get->SetDestinationName(u"got.bin");

    Server.OnContent("/file.bin", Body);
    Server.On("/missing", [](const HttpRequest&, HttpResponseWriter& w) {
      w.Status(404).Body("gone");
    });
    // Part of the body, then nothing until the server stops.
    Server.On("/stall", [](const HttpRequest&, HttpResponseWriter& w) {
      w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(4000, 's'));
      w.Hang();
    });
  }
  void TearDown() override {
    Get.reset();
    test::RemoveTree(Dir);
    HeadlessTest::TearDown();
  }

  fw::String Url(const std::string& path) const { return fw::FromUtf8(Server.Url(path)); }

  // The component's hooks are on its queue (none of the window's are left behind).
  bool HooksAreTheComponents() const {
    TDownloads* queue = Get->Downloader();
    return queue->OnProgress() == TDownloadProgress::Of<&TWebHTTPGet::DoItemProgress>(Get.get()) &&
           queue->OnProcessed() ==
               TDownloadProcessed::Of<&TWebHTTPGet::DoQueueProcessed>(Get.get());
  }

  const std::string Body = test::BinaryBody(50000);
  HttpTestServer Server;
  fs::path Dir;
  std::unique_ptr<TWebHTTPGet> Get;
};

TEST_F(WebHTTPGetInteractive, RunsInTheWindowAndReportsOnlyACancel) {
  const struct {
    const char* Name;
    const char* Path;
    bool Cancel;
    bool Result;
    bool FileWritten;
    int64_t Error;  // -1: any failure code
  } cases[] = {
      {"success", "/file.bin", false, true, true, 0},
      {"refused status still ends with OK", "/missing", false, true, false, 2},
      {"cancel", "/stall", true, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Dir / "got.bin");
    Get->SetURL(Url(c.Path));
    Get->SetCaption(u"Fetching the launcher");

    TWebDownload* shown = nullptr;
    Get->SetOnCustomizeForm(TOnCustomizeForm::FromFunction([&](TWebHTTPGet* sender,
                                                              TWebDownload* window) {
      EXPECT_EQ(sender, Get.get());
      EXPECT_EQ(window->DL, Get->Downloader());
      EXPECT_EQ(window->Caption(), u"Fetching the launcher");
      EXPECT_EQ(window->Owner(), Get.get());
      shown = window;
    }));
    bool cancelled = false;
    Get->SetOnProgress(TOnWebProgress::FromFunction([&](TWebHTTPGet*, TDownloadItem* item) {
      if (!c.Cancel || cancelled || item->State() != DS_PROCESSING || item->DataSize() == 0 ||
          item->HeaderLoaded())
        return;
      cancelled = true;
      EXPECT_TRUE(Backend->PressButton(shown, u"StopBtn"));
    }));

    // The animation keeps the modal loop busy, so a stop that never reached the stalled job would
    // hang the run; the watchdog ends it and the case fails instead.
    test::MessageLoopWatchdog watchdog(std::chrono::seconds(8), [&] { Get->Stop(); });
    EXPECT_EQ(Get->InteractiveProcess(), c.Result);
    EXPECT_FALSE(watchdog.Disarm());

    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(cancelled, c.Cancel);
    if (c.Error >= 0) {
      EXPECT_EQ(Get->Error(), c.Error);
    } else {
      EXPECT_NE(Get->Error(), 0);
    }
    EXPECT_EQ(fs::exists(Dir / "got.bin"), c.FileWritten);
    if (c.FileWritten) {
      EXPECT_EQ(ReadFile(Dir / "got.bin"), Body);
    }
    // The window is gone with its controls, and the queue has the component's hooks again.
    EXPECT_EQ(Get->ComponentCount(), 0);
    EXPECT_TRUE(Backend->Records().empty());
    EXPECT_TRUE(HooksAreTheComponents());
  }
}

TEST_F(WebHTTPGetInteractive, WithoutAWindowSystemItFailsAndKeepsTheLastRun) {
  Get->SetURL(Url("/file.bin"));
  ASSERT_TRUE(Get->InteractiveProcess());
  TDownloadItem* lastJob = Get->FileDownloader();
  ASSERT_EQ(Get->Data()->Size(), static_cast<int64_t>(Body.size()));

  std::unique_ptr<fw::TWindowBackend> headless = fw::SetWindowBackend(nullptr);
  EXPECT_THROW(Get->InteractiveProcess(), fw::EInvalidOperation);
  fw::SetWindowBackend(std::move(headless));
  EXPECT_EQ(Get->FileDownloader(), lastJob);
  EXPECT_EQ(Get->Data()->Size(), static_cast<int64_t>(Body.size()));
  EXPECT_EQ(Get->ComponentCount(), 0);
  EXPECT_TRUE(HooksAreTheComponents());
}

// A modal run that fails once the window has taken over the queue's hooks (here a customised
// show handler raises) still destroys the window and gives the hooks back.
TEST_F(WebHTTPGetInteractive, AWindowThatCannotRunLeavesNoHandlerBehind) {
  Get->SetURL(Url("/file.bin"));
  Get->SetOnCustomizeForm(TOnCustomizeForm::FromFunction([](TWebHTTPGet*, TWebDownload* window) {
    window->SetOnShow(fw::TNotifyEvent::FromFunction(
        [](fw::TObject*) { throw fw::EInvalidOperation(u"refused"); }));
  }));
  EXPECT_THROW(Get->InteractiveProcess(), fw::EInvalidOperation);
  EXPECT_EQ(Get->ComponentCount(), 0);
  EXPECT_TRUE(Backend->Records().empty());
  EXPECT_TRUE(HooksAreTheComponents());
}

}  // namespace
}  // namespace kal
