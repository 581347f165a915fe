#include "ui/download/WebDownloadForm.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/Text.h"
#include "platform/environment/LocaleFormats.h"
#include "resources/CopyAnimation.h"
#include "resources/StringTable.h"
#include "transfer/URLSupp.h"

namespace kal {

namespace {

fw::TLabel* MakeLabel(TWebDownload* Form, const char16_t* Name, int32_t Left, int32_t Top,
                      int32_t Width, int32_t Height, bool AutoSize) {
  auto* label = new fw::TLabel(Form);
  label->SetName(Name);
  label->SetAutoSize(AutoSize);
  label->SetBounds(Left, Top, Width, Height);
  return label;
}

fw::TButton* MakeButton(TWebDownload* Form, const char16_t* Name, int32_t Left, int32_t Top,
                        int32_t Width, int32_t Height) {
  auto* button = new fw::TButton(Form);
  button->SetName(Name);
  button->SetBounds(Left, Top, Width, Height);
  return button;
}

}  // namespace

fw::String FormatKilobytes(int64_t Bytes, fw::Char DecimalSeparator) {
  if (Bytes < 0) Bytes = 0;
  // Whole hundredths of a kilobyte, rounded in integers so that no binary fraction tips a half.
  const int64_t hundredths = Bytes / 1024 * 100 + (Bytes % 1024 * 100 + 512) / 1024;
  fw::String text = fw::IntToStr(hundredths / 100);
  text += DecimalSeparator;
  text += static_cast<fw::Char>(u'0' + hundredths % 100 / 10);
  text += static_cast<fw::Char>(u'0' + hundredths % 10);
  return text;
}

TWebDownload::TWebDownload(fw::TComponent* AOwner) : fw::TForm(AOwner) {
  BuildLayout();
  SetOnCreate(fw::TNotifyEvent::Of<&TWebDownload::FormCreate>(this));
  SetOnShow(fw::TNotifyEvent::Of<&TWebDownload::FormShow>(this));
  SetOnClose(fw::TCloseEvent::Of<&TWebDownload::FormClose>(this));
  SetOnCloseQuery(fw::TCloseQueryEvent::Of<&TWebDownload::FormCloseQuery>(this));
  DoCreate();
}

TWebDownload::~TWebDownload() {
  if (FHandlersInstalled && DL) {
    if (DL->OnProgress() == TDownloadProgress::Of<&TWebDownload::DLProgress>(this))
      DL->SetOnProgress(FOldProgress);
    if (DL->OnProcessed() == TDownloadProcessed::Of<&TWebDownload::DLProcessed>(this))
      DL->SetOnProcessed(FOldProcessed);
  }
  FHandlersInstalled = false;
}

void TWebDownload::BuildLayout() {
  // Pixel positions as designed for the 8-point dialog font; they are not scaled.
  SetCaption(LoadResString(SDownloadCaption));
  SetBorderStyle(fw::bsSizeable);
  SetBorderIcons({});
  SetPosition(fw::poScreenCenter);
  SetClientWidth(361);
  SetClientHeight(168);
  SetColor(fw::clBtnFace);
  Font().SetName(u"Tahoma");
  Font().SetSize(8);
  Font().SetColor(fw::clWindowText);

  Label1 = MakeLabel(this, u"Label1", 10, 67, 51, 13, true);
  DownloadLabel = MakeLabel(this, u"DownloadLabel", 90, 67, 266, 13, false);
  TransferLabel = MakeLabel(this, u"TransferLabel", 9, 103, 68, 13, true);
  CPSLabel = MakeLabel(this, u"CPSLabel", 100, 103, 143, 13, false);
  Label2 = MakeLabel(this, u"Label2", 9, 119, 49, 13, true);
  SizeLabel = MakeLabel(this, u"SizeLabel", 100, 119, 143, 13, false);

  StopBtn = MakeButton(this, u"StopBtn", 275, 137, 80, 24);
  StopBtn->SetOnClick(fw::TNotifyEvent::Of<&TWebDownload::StopBtnClick>(this));

  ProgressBar = new fw::TProgressBar(this);
  ProgressBar->SetName(u"ProgressBar");
  ProgressBar->SetBounds(9, 86, 345, 11);
  ProgressBar->SetRange(0, 100);

  CloseBtn = MakeButton(this, u"CloseBtn", 191, 137, 77, 24);
  CloseBtn->SetOnClick(fw::TNotifyEvent::Of<&TWebDownload::CloseBtnClick>(this));

  CopyAnimate = new fw::TAnimate(this);
  CopyAnimate->SetName(u"CopyAnimate");
  CopyAnimate->SetBounds(9, 8, 346, 56);
  CopyAnimate->SetColor(fw::clBtnFace);
}

void TWebDownload::FormCreate(fw::TObject*) {
  DL = nullptr;
  CopyAnimate->SetClip(CopyFileClip());
  ProgressLen = 100;
  ProgressStart = 0;
  FOnProcessed = {};
  FormResult = fw::mrOk;
  FAutoClose = true;
  Label1->SetCaption(LoadResString(SDownloadFileLabel));
  TransferLabel->SetCaption(LoadResString(SDownloadRateLabel));
  Label2->SetCaption(LoadResString(SDownloadSizeLabel));
  CloseBtn->SetCaption(LoadResString(SDownloadClose));
  StopBtn->SetCaption(LoadResString(SDownloadCancel));
  KeepValuesClearOfTitles();
  CopyAnimate->BringToFront();
  FDecimalSeparator = platform::UserLocaleFormats().DecimalSeparator;
}

void TWebDownload::KeepValuesClearOfTitles() {
  // A longer title (another language) pushes its value to the right, keeping the value's right
  // edge where it was; the designed positions stay whenever the titles fit, as they do in English.
  constexpr int32_t kGap = 6;
  const struct {
    fw::TLabel* Title;
    fw::TLabel* Value;
  } rows[] = {{Label1, DownloadLabel}, {TransferLabel, CPSLabel}, {Label2, SizeLabel}};
  int32_t valuesLeft = 0;
  for (const auto& row : rows) valuesLeft = std::max(valuesLeft, row.Title->Left() + row.Title->Width() + kGap);
  for (const auto& row : rows) {
    if (row.Value->Left() >= valuesLeft) continue;
    const int32_t right = row.Value->Left() + row.Value->Width();
    row.Value->SetBounds(valuesLeft, row.Value->Top(), std::max(1, right - valuesLeft), row.Value->Height());
  }
}

void TWebDownload::FormShow(fw::TObject*) { Start(); }

void TWebDownload::SetHandlers() {
  if (!DL) throw fw::EInvalidOperation(u"The download window has no download queue");
  // Installed twice, the window would remember itself as the queue's handler and call itself
  // for ever; the handlers found the first time stay the ones given back.
  if (!FHandlersInstalled) {
    FOldProgress = DL->OnProgress();
    FOldProcessed = DL->OnProcessed();
    FHandlersInstalled = true;
  }
  DL->SetOnProgress(TDownloadProgress::Of<&TWebDownload::DLProgress>(this));
  DL->SetOnProcessed(TDownloadProcessed::Of<&TWebDownload::DLProcessed>(this));
}

void TWebDownload::GiveHandlersBack() {
  if (!FHandlersInstalled || !DL) return;
  FHandlersInstalled = false;
  DL->SetOnProgress(FOldProgress);
  DL->SetOnProcessed(FOldProcessed);
}

void TWebDownload::Start() {
  if (!DL) throw fw::EInvalidOperation(u"The download window has no download queue");
  FormResult = fw::mrOk;
  CopyAnimate->SetActive(true);
  StopBtn->SetEnabled(true);
  // One worker, whatever the connection options say: the window follows one transfer at a time.
  DL->SetServerThreads(1);
  FRunning = true;
  DL->ThreadProcess();
  UpdateBtn();
}

void TWebDownload::Stop() {
  if (DL) DL->Terminate();
}

void TWebDownload::UpdateBtn() {
  const TDownloadState state = DL ? DL->State() : DS_NONE;
  const bool finished = state == DS_PROCESSED || state == DS_ERROR;
  CloseBtn->SetEnabled(finished);
  StopBtn->SetEnabled(!finished);
}

void TWebDownload::DLProgress(TDownloadItem* Sender) {
  // The queue's own handler first: it applies its limits and writes finished results before the
  // figures here are taken.
  if (FOldProgress) FOldProgress(Sender);
  if (!DL) return;
  // One pass under the queue's lock, so no worker frees a finished job while it is read.
  int64_t count = 0;
  int64_t done = 0;
  DL->ForEachItem([&](TDownloadItem* item) {
    ++count;
    switch (item->State()) {
      case DS_PROCESSING:
      case DS_PROCESSED:
        done += item->Progress();
        break;
      case DS_ERROR:
        done += 100;
        break;
      default:
        break;
    }
  });
  const int64_t total = count * 100;

  if (Sender) {
    const fw::String& url = Sender->URL();
    DownloadLabel->SetCaption(ExtractURLFileName(url) + u" " + LoadResString(SDownloadFrom) +
                              u" " + GetURLHost(url));
  }
  CPSLabel->SetCaption(FormatKilobytes(DL->CPS(), FDecimalSeparator) + u" " +
                       LoadResString(SDownloadRateUnit));
  SizeLabel->SetCaption(FormatKilobytes(DL->AllSize(), FDecimalSeparator) + u" " +
                        LoadResString(SDownloadSizeUnit));

  if (total > 0) {
    // ProgressLen * done / total to the nearest whole number, a half to the even neighbour.
    const int64_t scaled = static_cast<int64_t>(ProgressLen) * done;
    int64_t position = scaled / total;
    const int64_t twice = scaled % total * 2;
    if (twice > total || (twice == total && position % 2 != 0)) ++position;
    ProgressBar->SetPosition(static_cast<int32_t>(position) + ProgressStart);
  }
}

void TWebDownload::DLProcessed(TDownloads* Sender) {
  FRunning = false;
  UpdateBtn();
  ProgressStart += ProgressLen;
  ProgressBar->SetPosition(ProgressStart);
  CopyAnimate->Stop();
  ProgressBar->SetPosition(100);
  if (FOnProcessed && FormResult == fw::mrOk) {
    PostMessage(WM_DOWNLOAD_PROCESSED, 0, 0);
  } else if (FAutoClose) {
    Close();
  }
  // The queue's own end-of-run work comes after the close request and before the modal run
  // ends.
  if (FOldProcessed) FOldProcessed(Sender);
}

fw::LRESULT TWebDownload::WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) {
  if (Msg == WM_DOWNLOAD_PROCESSED) {
    WMProcessed();
    return 0;
  }
  return fw::TForm::WndProc(Msg, wParam, lParam);
}

void TWebDownload::WMProcessed() {
  if (!FOnProcessed) return;
  // The handler may start the queue again or free what it used, so the finished run's thread
  // must be gone first.
  if (DL) DL->WaitForEnd();
  if (FOnProcessed) FOnProcessed(this);
}

void TWebDownload::StopBtnClick(fw::TObject*) {
  FormResult = fw::mrCancel;
  StopBtn->SetEnabled(false);
  Stop();
}

void TWebDownload::CloseBtnClick(fw::TObject*) {
  Close();
  SetModalResult(FormResult);
}

void TWebDownload::FormCloseQuery(fw::TObject*, bool& CanClose) {
  if (!FRunning) return;
  // The window system offers a close button that this window does not have by design. Closing
  // with OK while the queue still runs would report a download that has not happened; it means
  // cancel instead, and the window goes when the queue has stopped, as after the cancel button.
  // The run may have ended already with its report still on the way, so the window waits for
  // the report itself, not for the queue's state.
  StopBtnClick(StopBtn);
  if (DL) CanClose = false;
}

void TWebDownload::FormClose(fw::TObject*, fw::TCloseAction&) {
  CopyAnimate->Stop();
  GiveHandlersBack();
  SetModalResult(FormResult);
}

}  // namespace kal
