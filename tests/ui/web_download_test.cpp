// The download window over the headless backend. The test thread plays the main thread: it owns
// the window and the queue, and the queue's notifications reach the window while the modal run
// serves messages. Real runs go to a loopback HTTP server.

#include "ui/download/WebDownloadForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/HeadlessTestFixture.h"
#include "common/MessageLoopWait.h"
#include "framework/Forms.h"
#include "framework/Text.h"
#include "servers/HttpTestServer.h"

namespace kal {
namespace {

using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;

constexpr int kFileSize = 1536;

// What the window showed after it had handled one notification.
struct TSnapshot {
  std::vector<TDownloadState> States;
  std::vector<int32_t> Progress;
  int32_t Bar = -1;
  fw::String File;
  fw::String Size;
  bool StopEnabled = false;
  bool CloseEnabled = false;
};

class WebDownloadTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Server.OnContent("/dir/f.exe", std::string(kFileSize, 'f'));
    Server.On("/missing", [](const HttpRequest&, HttpResponseWriter& w) {
      w.Status(404).Body("");
    });
    // 400 of 1000 announced bytes, then nothing until the server stops: a job held at 40 %.
    Server.On("/stall", [](const HttpRequest&, HttpResponseWriter& w) {
      w.Raw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 1000\r\n\r\n" +
            std::string(400, 's'));
      w.Hang();
    });
  }
  fw::String Url(const std::string& path) const { return fw::FromUtf8(Server.Url(path)); }

  bool Shown(fw::TForm* form) const {
    const auto shown = Backend->ShownForms();
    return std::find(shown.begin(), shown.end(), form) != shown.end();
  }

  TSnapshot Snap(TWebDownload& window, TDownloads& queue) const {
    TSnapshot s;
    for (int i = 0; i < queue.Count(); ++i) {
      s.States.push_back(queue.Items(i)->State());
      s.Progress.push_back(queue.Items(i)->Progress());
    }
    s.Bar = window.ProgressBar->Position();
    s.File = window.DownloadLabel->Caption();
    s.Size = window.SizeLabel->Caption();
    s.StopEnabled = window.StopBtn->Enabled();
    s.CloseEnabled = window.CloseBtn->Enabled();
    return s;
  }

  HttpTestServer Server;
};

TEST_F(WebDownloadTest, StoredLayoutAndTexts) {
  TWebDownload window(nullptr);
  EXPECT_EQ(window.Caption(), u"Download");
  EXPECT_EQ(window.ClientWidth(), 361);
  EXPECT_EQ(window.ClientHeight(), 168);
  EXPECT_EQ(window.BorderStyle(), fw::bsSizeable);
  EXPECT_TRUE(window.BorderIcons().Empty());
  EXPECT_EQ(window.Position(), fw::poScreenCenter);
  EXPECT_EQ(window.Font().Name(), u"Tahoma");
  EXPECT_EQ(window.Font().Size(), 8);

  // Fixed-size controls keep their bounds; the three title labels size themselves to their text
  // and keep only their place.
  const struct {
    fw::TControl* Control;
    fw::TRect Bounds;
    bool FixedSize;
    const char16_t* Text;
  } controls[] = {
      {window.Label1, fw::Rect(10, 67, 61, 80), false, u"Download:"},
      {window.DownloadLabel, fw::Rect(90, 67, 356, 80), true, u""},
      {window.TransferLabel, fw::Rect(9, 103, 77, 116), false, u"Transfer rate:"},
      {window.CPSLabel, fw::Rect(100, 103, 243, 116), true, u""},
      {window.Label2, fw::Rect(9, 119, 58, 132), false, u"Total size:"},
      {window.SizeLabel, fw::Rect(100, 119, 243, 132), true, u""},
      {window.StopBtn, fw::Rect(275, 137, 355, 161), true, u"Cancel"},
      {window.ProgressBar, fw::Rect(9, 86, 354, 97), true, u""},
      {window.CloseBtn, fw::Rect(191, 137, 268, 161), true, u"&Close"},
      {window.CopyAnimate, fw::Rect(9, 8, 355, 64), true, u""},
  };
  ASSERT_EQ(window.ControlCount(), static_cast<int32_t>(std::size(controls)));
  for (const auto& c : controls) {
    SCOPED_TRACE(fw::ToUtf8(c.Control->Name()));
    EXPECT_EQ(c.Control->Parent(), &window);
    EXPECT_EQ(c.Control->Caption(), c.Text);
    if (c.FixedSize) {
      EXPECT_EQ(c.Control->BoundsRect(), c.Bounds);
    } else {
      EXPECT_EQ(c.Control->Left(), c.Bounds.Left);
      EXPECT_EQ(c.Control->Top(), c.Bounds.Top);
    }
  }
  for (fw::TLabel* fixed : {window.DownloadLabel, window.CPSLabel, window.SizeLabel})
    EXPECT_FALSE(fixed->AutoSize());

  // The animation is in front of everything, loaded with the copy clip and still.
  EXPECT_EQ(window.Controls(window.ControlCount() - 1), window.CopyAnimate);
  EXPECT_EQ(window.CopyAnimate->FrameCount(), 31);
  EXPECT_EQ(window.CopyAnimate->StartFrame(), 1);
  EXPECT_EQ(window.CopyAnimate->StopFrame(), 31);
  EXPECT_FALSE(window.CopyAnimate->Active());
  EXPECT_EQ(window.ProgressBar->Min(), 0);
  EXPECT_EQ(window.ProgressBar->Max(), 100);

  EXPECT_TRUE(window.AutoClose());
  EXPECT_FALSE(window.OnProcessed());
  EXPECT_EQ(window.FormResult, fw::mrOk);
  EXPECT_EQ(window.DL, nullptr);
}

TEST(FormatKilobytes, TwoDecimalsWithTheGivenSeparator) {
  const struct {
    int64_t Bytes;
    fw::Char Separator;
    const char16_t* Expected;
  } cases[] = {
      {0, u'.', u"0.00"},           {1536, u'.', u"1.50"},
      {1536, u',', u"1,50"},        {5, u'.', u"0.00"},
      {6, u'.', u"0.01"},           {1023, u'.', u"1.00"},
      {1024 * 1000 + 512, u'.', u"1000.50"},
      {-1, u'.', u"0.00"},          {int64_t{1} << 62, u'.', u"4503599627370496.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatKilobytes(c.Bytes, c.Separator), c.Expected) << c.Bytes;
}

// The figures of one notification, from jobs that are still waiting or have failed (no transfer
// needed): the bar counts a failed job as complete and rounds halves to the even neighbour.
TEST_F(WebDownloadTest, ProgressFiguresFromTheQueue) {
  const struct {
    int Jobs;
    int Failed;
    uint32_t ElapsedMs;
    int64_t Bytes;
    fw::Char Separator;
    int32_t Bar;
    const char16_t* Rate;  // null: not compared (no elapsed time to rate by)
    const char16_t* Size;
  } cases[] = {
      {1, 0, 0, 0, u'.', 0, u"0.00 Kb/s", u"0.00 Kb"},
      {2, 1, 1000000, 1536000, u'.', 50, u"1.50 Kb/s", u"1500.00 Kb"},
      {2, 1, 1000000, 1536000, u',', 50, u"1,50 Kb/s", u"1500,00 Kb"},
      {2, 2, 0, 1536, u'.', 100, nullptr, u"1.50 Kb"},
      {3, 1, 0, 0, u'.', 33, nullptr, u"0.00 Kb"},
      {8, 1, 0, 0, u'.', 12, nullptr, u"0.00 Kb"},
      {8, 3, 0, 0, u'.', 38, nullptr, u"0.00 Kb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Jobs) + " jobs, " + std::to_string(c.Failed) + " failed");
    TDownloads queue;
    for (int i = 0; i < c.Jobs; ++i) {
      TDownloadItem* job = queue.Add();
      job->SetURL(u"http://h/dir/f.exe");
      job->SetProgress(70);  // ignored while a job waits
      if (i < c.Failed) job->SetError(2, u"failed");
    }
    if (c.Bytes > 0) queue.AddTransferred(c.ElapsedMs, c.Bytes);

    TWebDownload window(nullptr);
    window.DL = &queue;
    window.SetDecimalSeparator(c.Separator);
    // The queue's own handler runs before the window takes its figures.
    int ownCalls = 0;
    fw::String fileLabelSeenByOwn = u"unset";
    queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem*) {
      ++ownCalls;
      fileLabelSeenByOwn = window.DownloadLabel->Caption();
    }));
    window.SetHandlers();
    window.DLProgress(queue.Items(c.Jobs - 1));

    EXPECT_EQ(ownCalls, 1);
    EXPECT_EQ(fileLabelSeenByOwn, u"");
    EXPECT_EQ(window.ProgressBar->Position(), c.Bar);
    EXPECT_EQ(window.DownloadLabel->Caption(), u"f.exe from h");
    if (c.Rate) {
      EXPECT_EQ(window.CPSLabel->Caption(), c.Rate);
    }
    EXPECT_EQ(window.SizeLabel->Caption(), c.Size);
  }
}

TEST_F(WebDownloadTest, HandlersInstalledTwiceAreGivenBackOnceAndNeverLeftOnTheQueue) {
  TDownloads queue;
  int ownCalls = 0;
  const auto own = TDownloadProgress::FromFunction([&](TDownloadItem*) { ++ownCalls; });
  queue.SetOnProgress(own);
  queue.Add()->SetURL(u"http://h/f");
  {
    TWebDownload window(nullptr);
    window.DL = &queue;
    window.SetHandlers();
    window.SetHandlers();
    EXPECT_EQ(queue.OnProgress(), TDownloadProgress::Of<&TWebDownload::DLProgress>(&window));
    // The window remembered the queue's handler, not itself.
    window.DLProgress(queue.Items(0));
    EXPECT_EQ(ownCalls, 1);
    // Destroyed without ever closing, as after a failed modal run.
  }
  EXPECT_EQ(queue.OnProgress(), own);
  EXPECT_FALSE(queue.OnProcessed());

  // Without a queue there is nothing to show: a clear error, not a crash.
  TWebDownload window(nullptr);
  EXPECT_THROW(window.SetHandlers(), fw::EInvalidOperation);
  EXPECT_THROW(window.ShowModal(), fw::EInvalidOperation);
  EXPECT_FALSE(Shown(&window));
}

// How one modal run ends, by what the user does and how the window is set up.
TEST_F(WebDownloadTest, ModalRunEndsByQueueUserAndSettings) {
  enum TUserAction { uaNone, uaCancel, uaWindowClose, uaCancelAtShow };
  const struct {
    const char* Name;
    const char* Path;
    bool AutoClose;
    bool WithOnProcessed;
    TUserAction Action;
    fw::TModalResult Result;
    bool ClosesItself;
    bool HandlerRuns;
  } cases[] = {
      {"finished run closes itself", "/dir/f.exe", true, false, uaNone, fw::mrOk, true, false},
      {"AutoClose off stays open", "/dir/f.exe", false, false, uaNone, fw::mrOk, false, false},
      {"OnProcessed keeps it open", "/dir/f.exe", true, true, uaNone, fw::mrOk, false, true},
      {"failed job ends like a good one", "/missing", true, false, uaNone, fw::mrOk, true, false},
      {"cancel", "/stall", true, false, uaCancel, fw::mrCancel, true, false},
      {"cancel with OnProcessed", "/stall", true, true, uaCancel, fw::mrCancel, true, false},
      {"cancel with AutoClose off", "/stall", false, false, uaCancel, fw::mrCancel, false, false},
      {"window-system close is a cancel", "/stall", true, false, uaWindowClose, fw::mrCancel, true,
       false},
      // Pressed before the queue's thread is under way; the stop must still reach the run.
      {"cancel at once", "/stall", true, false, uaCancelAtShow, fw::mrCancel, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDownloads queue;
    TDownloadItem* job = queue.Add();
    job->SetURL(Url(c.Path));
    job->SetReady(true);

    TWebDownload window(nullptr);
    window.DL = &queue;
    window.SetAutoClose(c.AutoClose);

    int queueEnds = 0;
    bool closesItself = false;
    bool stayedOpen = false;
    const auto own = TDownloadProgress::FromFunction([](TDownloadItem*) {});
    const auto ownEnd = TDownloadProcessed::FromFunction([&](TDownloads*) {
      ++queueEnds;
      // The window has decided by now: a close request shows as a modal result.
      closesItself = window.ModalResult() != fw::mrNone;
      if (!closesItself && !c.WithOnProcessed) {
        Backend->QueueModalAction([&](fw::TForm&) {
          stayedOpen = Shown(&window);
          EXPECT_TRUE(Backend->Record(window.CloseBtn)->Enabled);
          EXPECT_FALSE(Backend->Record(window.StopBtn)->Enabled);
          EXPECT_TRUE(Backend->PressButton(&window, u"CloseBtn"));
        });
      }
    });
    queue.SetOnProgress(own);
    queue.SetOnProcessed(ownEnd);

    bool handlerRan = false;
    if (c.WithOnProcessed) {
      window.SetOnProcessed(fw::TNotifyEvent::FromFunction([&](fw::TObject* sender) {
        handlerRan = true;
        EXPECT_EQ(sender, &window);
        EXPECT_EQ(queueEnds, 1);
        stayedOpen = Shown(&window);
        EXPECT_TRUE(Backend->Record(window.CloseBtn)->Enabled);
        EXPECT_TRUE(Backend->PressButton(&window, u"CloseBtn"));
      }));
    }
    window.SetHandlers();

    // Watch every notification once the window has handled it, and act at the first block of
    // the body.
    std::vector<TSnapshot> snaps;
    bool acted = false;
    queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem* item) {
      window.DLProgress(item);
      snaps.push_back(Snap(window, queue));
      if (acted || c.Action == uaNone || c.Action == uaCancelAtShow ||
          item->State() != DS_PROCESSING || item->Progress() == 0)
        return;
      acted = true;
      if (c.Action == uaCancel) {
        EXPECT_TRUE(Backend->PressButton(&window, u"StopBtn"));
        EXPECT_FALSE(Backend->Record(window.StopBtn)->Enabled);
      } else {
        EXPECT_TRUE(Backend->RequestClose(&window));
      }
      EXPECT_TRUE(Shown(&window));
    }));

    if (c.Action == uaCancelAtShow) {
      Backend->QueueModalAction([&](fw::TForm&) {
        acted = true;
        EXPECT_TRUE(Backend->PressButton(&window, u"StopBtn"));
      });
    }
    // The animation keeps the modal loop busy, so a stop that never reaches the stalled job
    // would hang the run; the watchdog ends it and the case fails instead.
    test::MessageLoopWatchdog watchdog(std::chrono::seconds(8), [&] { queue.Terminate(); });
    const fw::TModalResult result = window.ShowModal();
    EXPECT_FALSE(watchdog.Disarm());
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(closesItself, c.ClosesItself);
    EXPECT_EQ(stayedOpen, !c.ClosesItself);
    EXPECT_EQ(handlerRan, c.HandlerRuns);
    EXPECT_EQ(queueEnds, 1);
    EXPECT_EQ(acted, c.Action != uaNone);
    EXPECT_FALSE(Shown(&window));
    EXPECT_FALSE(window.CopyAnimate->Active());
    EXPECT_EQ(window.ProgressBar->Position(), 100);
    // Closing gave the queue its own handlers back.
    EXPECT_EQ(queue.OnProgress(), own);
    EXPECT_EQ(queue.OnProcessed(), ownEnd);
    if (c.Action == uaCancel || c.Action == uaWindowClose) {
      // The stalled job was held at 400 of 1000 bytes when the user acted.
      ASSERT_FALSE(snaps.empty());
      EXPECT_EQ(snaps.back().Progress[0], 40);
      EXPECT_EQ(snaps.back().Bar, 40);
    }
  }
}

TEST_F(WebDownloadTest, RealRunFiguresFollowTheJobs) {
  TDownloads queue;
  for (const char* path : {"/dir/f.exe", "/missing"}) {
    TDownloadItem* job = queue.Add();
    job->SetURL(Url(path));
    job->SetReady(true);
  }
  TWebDownload window(nullptr);
  window.DL = &queue;
  window.SetDecimalSeparator(u',');
  window.SetHandlers();
  std::vector<TSnapshot> snaps;
  queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem* item) {
    window.DLProgress(item);
    snaps.push_back(Snap(window, queue));
  }));

  EXPECT_EQ(window.ShowModal(), fw::mrOk);

  // The first job done while the second waits: half the bar. Both ended, one of them failed:
  // the whole bar, and the size counts the received file only.
  const auto firstDone = std::find_if(snaps.begin(), snaps.end(), [](const TSnapshot& s) {
    return s.States == std::vector<TDownloadState>{DS_PROCESSED, DS_NONE};
  });
  ASSERT_NE(firstDone, snaps.end());
  EXPECT_EQ(firstDone->Bar, 50);
  EXPECT_EQ(firstDone->File, u"f.exe from 127.0.0.1");
  EXPECT_EQ(firstDone->Size, u"1,50 Kb");
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.back().States, (std::vector<TDownloadState>{DS_PROCESSED, DS_ERROR}));
  EXPECT_EQ(snaps.back().Bar, 100);
  EXPECT_EQ(snaps.back().File, u"missing from 127.0.0.1");
  EXPECT_EQ(snaps.back().Size, u"1,50 Kb");
  // While it ran, the bar never went back and only the cancel button was usable.
  for (size_t i = 0; i < snaps.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(snaps[i].Bar, snaps[i - 1].Bar);
    }
    EXPECT_TRUE(snaps[i].StopEnabled);
    EXPECT_FALSE(snaps[i].CloseEnabled);
  }
  // Once it has finished, only the close button is.
  EXPECT_TRUE(window.CloseBtn->Enabled());
  EXPECT_FALSE(window.StopBtn->Enabled());
}

}  // namespace
}  // namespace kal
