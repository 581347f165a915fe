// The download window: a modal window that starts a download queue when it is shown, follows it
// through the queue's notifications (copying animation, file and server of the job that reported
// last, transfer rate, total size, overall progress) and closes itself when the queue has
// finished. Its modal result says whether the user cancelled: mrOk (1) or mrCancel (2).
//
// Use. The creator sets DL right after construction (and may change the caption or anything else),
// calls SetHandlers, fills the queue and shows the window modally. SetHandlers keeps the queue's
// own handlers and calls them first from the window's handlers; closing the window gives them
// back to the queue.
//
// Threads. Everything runs on the main thread. The queue's notifications arrive there through
// its marshaller while the modal loop serves messages, and the worker waits until each handler
// has returned; Stop runs on the main thread while the workers run.
//
// A run that had failures ends exactly like a successful one, with mrOk: the window shows no error
// texts, and a failed job counts as complete in the bar. Callers find failures on the jobs.
#pragma once

#include <cstdint>

#include "framework/Controls.h"
#include "framework/Forms.h"
#include "framework/Method.h"
#include "transfer/DownloadItem.h"
#include "transfer/Downloads.h"

namespace kal {

// The window's private message: the queue has finished and OnProcessed is to run.
inline constexpr uint32_t WM_DOWNLOAD_PROCESSED = fw::WM_USER + 22;

// Bytes as kilobytes with two decimals and the given decimal separator ("0.00" for nothing,
// "1.50" for 1536); halves round away from zero. Negative counts show as "0.00".
fw::String FormatKilobytes(int64_t Bytes, fw::Char DecimalSeparator);

class TWebDownload : public fw::TForm {
 public:
  // Builds the window's stored layout and runs FormCreate.
  explicit TWebDownload(fw::TComponent* AOwner);
  // A window destroyed while its handlers are still installed on the queue (the modal run failed
  // before the window could close) takes them out again, so the queue never calls into a freed
  // window.
  ~TWebDownload() override;

  // Keeps the queue's current OnProgress and OnProcessed and installs DLProgress and DLProcessed.
  void SetHandlers();
  // Starts the queue with one worker thread and the animation (called when the window is shown).
  // EInvalidOperation when DL is not set.
  void Start();
  // Asks the queue to stop its jobs.
  void Stop();
  // The close button is usable exactly when the queue has finished (DS_PROCESSED or DS_ERROR);
  // the cancel button exactly when the close button is not.
  void UpdateBtn();

  // Handlers of the window, its buttons and the queue.
  void FormCreate(fw::TObject* Sender);
  // Moves a value label right when the title before it (as the string table gives it) would run
  // into it.
  void KeepValuesClearOfTitles();
  void FormShow(fw::TObject* Sender);
  void FormClose(fw::TObject* Sender, fw::TCloseAction& Action);
  void StopBtnClick(fw::TObject* Sender);
  void CloseBtnClick(fw::TObject* Sender);
  void DLProgress(TDownloadItem* Sender);
  void DLProcessed(TDownloads* Sender);

  // Close the window when the queue has finished; default true.
  bool AutoClose() const { return FAutoClose; }
  void SetAutoClose(bool Value) { FAutoClose = Value; }
  // The queue has finished without a cancel: runs (with the window as sender) once the queue's
  // background thread has ended, and the window then stays open; closing it is up to the handler
  // or the user.
  const fw::TNotifyEvent& OnProcessed() const { return FOnProcessed; }
  void SetOnProcessed(const fw::TNotifyEvent& Value) { FOnProcessed = Value; }

  // The separator of the two decimals in the rate and size; the user's own, read at creation.
  fw::Char DecimalSeparator() const { return FDecimalSeparator; }
  void SetDecimalSeparator(fw::Char Value) { FDecimalSeparator = Value; }

  // Controls, in the order of the window's fields.
  fw::TButton* StopBtn = nullptr;
  fw::TProgressBar* ProgressBar = nullptr;
  fw::TLabel* Label1 = nullptr;
  fw::TLabel* DownloadLabel = nullptr;
  fw::TLabel* TransferLabel = nullptr;
  fw::TLabel* CPSLabel = nullptr;
  fw::TButton* CloseBtn = nullptr;
  fw::TLabel* Label2 = nullptr;
  fw::TLabel* SizeLabel = nullptr;
  fw::TAnimate* CopyAnimate = nullptr;

  // mrOk until the user cancels, then mrCancel; the window's modal result.
  fw::TModalResult FormResult = fw::mrOk;
  // The queue shown; not owned.
  TDownloads* DL = nullptr;

 protected:
  fw::LRESULT WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) override;

 private:
  void WMProcessed();
  // A close asked for by the window system while the queue still runs.
  void FormCloseQuery(fw::TObject* Sender, bool& CanClose);
  void BuildLayout();
  void GiveHandlersBack();

  fw::TNotifyEvent FOnProcessed;
  bool FAutoClose = true;
  TDownloadProgress FOldProgress;
  TDownloadProcessed FOldProcessed;
  int32_t ProgressStart = 0;
  int32_t ProgressLen = 100;
  // From Start until the queue reports its end.
  bool FRunning = false;
  // The window's handlers are on the queue (SetHandlers until the window closes).
  bool FHandlersInstalled = false;
  fw::Char FDecimalSeparator = u'.';
};

}  // namespace kal
