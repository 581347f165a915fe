#include "platform/windowing/win32/Win32Backend.h"

#include "platform/base/WindowsApi.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "framework/Controls.h"
#include "framework/Forms.h"
#include "framework/MessageLoop.h"
#include "platform/windowing/win32/PngImage.h"

namespace kal::platform {

namespace {

using fw::TControl;

constexpr wchar_t kFormClass[] = L"KalvenkaForm";
constexpr wchar_t kAnimateClass[] = L"KalvenkaAnimate";
constexpr wchar_t kWakeClass[] = L"KalvenkaWake";
// The wake-up of the system's loop: the first message number of the application's own range.
constexpr UINT kWakeMessage = fw::WM_APP;
constexpr UINT_PTR kFrameworkTimer = 1;
// Control identifiers start above the dialog manager's IDOK and IDCANCEL, which stand for Enter
// and Esc.
constexpr int kFirstControlId = 100;
// The longest wait of a modal run: a worker may change the run's outcome without a message.
constexpr int kModalSliceMs = 50;
constexpr DWORD kInfinite = 0xFFFFFFFFu;
// The progress bar's messages, which the system defines from WM_USER (a name of ours here).
constexpr UINT kPbmSetPos = fw::WM_USER + 2;
constexpr UINT kPbmSetRange32 = fw::WM_USER + 6;
// The system's icons and cursor, by number: the names are the "A" variants without UNICODE.
constexpr WORD kIconApplication = 32512, kIconError = 32513, kIconQuestion = 32514,
               kIconWarning = 32515, kIconInformation = 32516, kArrowCursor = 32512;

enum class TPeerKind { Form, Label, Button, ProgressBar, Animate, Image };

struct TPeer {
  TControl* Control = nullptr;
  TPeerKind Kind = TPeerKind::Form;
  HWND Window = nullptr;
  int Id = 0;
  // A form's control that had the focus when the form was last deactivated.
  HWND LastFocus = nullptr;
};

const wchar_t* Wide(const fw::String& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HWND gWakeWindow = nullptr;
std::atomic<bool> gWakePending{false};
// An exception thrown by framework code inside a window procedure: it may not cross the
// system's frames, so it is kept and thrown again once the message has been dispatched.
std::exception_ptr gPendingException;

void KeepException() {
  if (!gPendingException) gPendingException = std::current_exception();
}

void RethrowPending() {
  if (gPendingException) {
    std::exception_ptr e = gPendingException;
    gPendingException = nullptr;
    std::rethrow_exception(e);
  }
}

// Serves the framework's messages and keeps a system timer armed for its next timer, so that
// framework timers also run while a loop of the system's own (moving or sizing a window) runs.
void ServeFramework() {
  gWakePending.store(false, std::memory_order_release);
  fw::ProcessMessages();
  const int next = fw::MillisecondsToNextTimer();
  if (gWakeWindow == nullptr) return;
  if (next < 0) {
    KillTimer(gWakeWindow, kFrameworkTimer);
  } else {
    SetTimer(gWakeWindow, kFrameworkTimer, static_cast<UINT>(std::max(next, 1)), nullptr);
  }
}

LRESULT CALLBACK WakeProc(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == kWakeMessage || (Msg == fw::WM_TIMER && W == kFrameworkTimer)) {
    try {
      ServeFramework();
    } catch (...) {
      KeepException();
    }
    return 0;
  }
  return DefWindowProcW(Window, Msg, W, L);
}

COLORREF ToColorRef(fw::TColor c, int SystemDefault) {
  if (c == fw::clDefault || c == fw::clNone) return GetSysColor(SystemDefault);
  if ((c & fw::clSystemColor) != 0) return GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<COLORREF>(c & 0xFFFFFF);
}

// The window styles of a form's border style and border icons.
void FormStyles(fw::TFormBorderStyle Border, fw::TBorderIcons Icons, DWORD& Style, DWORD& ExStyle) {
  Style = WS_CLIPCHILDREN;
  ExStyle = 0;
  switch (Border) {
    case fw::bsNone:
      Style |= WS_POPUP;
      return;
    case fw::bsSingle:
      Style |= WS_CAPTION;
      break;
    case fw::bsSizeable:
      Style |= WS_CAPTION | WS_THICKFRAME;
      break;
    case fw::bsDialog:
      Style |= WS_CAPTION | DS_MODALFRAME;
      ExStyle |= WS_EX_DLGMODALFRAME;
      break;
    case fw::bsToolWindow:
      Style |= WS_CAPTION;
      ExStyle |= WS_EX_TOOLWINDOW;
      break;
    case fw::bsSizeToolWin:
      Style |= WS_CAPTION | WS_THICKFRAME;
      ExStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  if (!Icons.Contains(fw::biSystemMenu)) return;
  Style |= WS_SYSMENU;
  const bool boxes = Border == fw::bsSingle || Border == fw::bsSizeable;
  if (boxes && Icons.Contains(fw::biMinimize)) Style |= WS_MINIMIZEBOX;
  if (boxes && Icons.Contains(fw::biMaximize)) Style |= WS_MAXIMIZEBOX;
  if (Icons.Contains(fw::biHelp) && (Style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0) {
    ExStyle |= WS_EX_CONTEXTHELP;
  }
}

fw::TFrameInsets InsetsOf(DWORD Style, DWORD ExStyle) {
  RECT r = {0, 0, 0, 0};
  if (!AdjustWindowRectEx(&r, Style, FALSE, ExStyle)) return {};
  return {-r.left, -r.top, r.right, r.bottom};
}

class TWin32Backend;
// The backend whose windows are up; the window procedures find their controls through it.
TWin32Backend* gBackend = nullptr;

LRESULT CALLBACK FormProc(HWND Window, UINT Msg, WPARAM W, LPARAM L);
LRESULT CALLBACK AnimateProc(HWND Window, UINT Msg, WPARAM W, LPARAM L);

class TWin32Backend : public fw::TWindowBackend {
 public:
  TWin32Backend() {
    HDC screen = GetDC(nullptr);
    FPixelsPerInch = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (FPixelsPerInch <= 0) FPixelsPerInch = 96;
    FMeasure = CreateCompatibleDC(screen);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    gBackend = this;
  }

  ~TWin32Backend() override {
    if (gBackend == this) gBackend = nullptr;
    // Forms normally go before their backend; whatever is left loses its windows here, forms
    // last (a form's window takes its remaining children with it).
    std::vector<HWND> forms;
    for (auto& [control, peer] : FPeers) {
      if (peer->Kind == TPeerKind::Form) forms.push_back(peer->Window);
    }
    FByWindow.clear();
    FPeers.clear();
    for (HWND w : forms) DestroyWindow(w);
    for (auto& [key, font] : FFonts) DeleteObject(font);
    for (auto& [color, brush] : FBrushes) DeleteObject(brush);
    if (FMeasure != nullptr) DeleteDC(FMeasure);
  }

  fw::String Name() const override { return u"gui"; }

  void CreatePeer(TControl* Control) override {
    if (FPeers.count(Control) != 0) return;
    auto peer = std::make_unique<TPeer>();
    peer->Control = Control;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (auto* form = dynamic_cast<fw::TForm*>(Control)) {
      peer->Kind = TPeerKind::Form;
      DWORD style = 0, exStyle = 0;
      FormStyles(form->BorderStyle(), form->BorderIcons(), style, exStyle);
      const fw::TFrameInsets in = InsetsOf(style, exStyle);
      peer->Window = CreateWindowExW(
          exStyle, kFormClass, Wide(form->Caption()), style, form->Left(), form->Top(),
          form->ClientWidth() + in.Left + in.Right, form->ClientHeight() + in.Top + in.Bottom,
          nullptr, nullptr, instance, nullptr);
    } else {
      HWND parent = WindowOf(Control->Parent());
      if (parent == nullptr) return;
      peer->Id = FNextId++;
      const wchar_t* cls = nullptr;
      DWORD style = WS_CHILD;
      if (dynamic_cast<fw::TLabel*>(Control)) {
        peer->Kind = TPeerKind::Label;
        cls = L"STATIC";
      } else if (dynamic_cast<fw::TButton*>(Control)) {
        peer->Kind = TPeerKind::Button;
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
      } else if (dynamic_cast<fw::TProgressBar*>(Control)) {
        peer->Kind = TPeerKind::ProgressBar;
        cls = PROGRESS_CLASSW;
      } else if (dynamic_cast<fw::TAnimate*>(Control)) {
        peer->Kind = TPeerKind::Animate;
        cls = kAnimateClass;
      } else if (dynamic_cast<fw::TImage*>(Control)) {
        peer->Kind = TPeerKind::Image;
        cls = L"STATIC";
        style |= SS_ICON | SS_CENTERIMAGE;
      } else {
        return;
      }
      const fw::TRect r = Control->BoundsRect();
      peer->Window = CreateWindowExW(0, cls, L"", style, r.Left, r.Top, r.Width(), r.Height(), parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(peer->Id)),
                                     instance, nullptr);
    }
    if (peer->Window == nullptr) return;
    TPeer* p = peer.get();
    FByWindow[p->Window] = p;
    FPeers[Control] = std::move(peer);
    for (auto what : {fw::ccStyle, fw::ccText, fw::ccVisible, fw::ccEnabled, fw::ccFont,
                      fw::ccPosition, fw::ccFrame}) {
      Changed(Control, what);
    }
  }

  void DestroyPeer(TControl* Control) override {
    auto it = FPeers.find(Control);
    if (it == FPeers.end()) return;
    HWND window = it->second->Window;
    // Unlinked before the window goes, so nothing the system sends while destroying it (focus
    // and activation changes) reaches a control that is on its way out.
    FByWindow.erase(window);
    FPeers.erase(it);
    DestroyWindow(window);
  }

  void Changed(TControl* Control, fw::TControlChange What) override {
    TPeer* peer = PeerOf(Control);
    if (peer == nullptr) return;
    HWND w = peer->Window;
    switch (What) {
      case fw::ccText:
        if (peer->Kind == TPeerKind::Label) ApplyLabelStyle(*peer);
        if (peer->Kind == TPeerKind::Form || peer->Kind == TPeerKind::Label ||
            peer->Kind == TPeerKind::Button) {
          // A button's caption keeps its '&': the system underlines the accelerator and the
          // dialog manager presses the button on its key.
          SetWindowTextW(w, Wide(Control->Caption()));
        }
        break;
      case fw::ccBounds:
        if (peer->Kind == TPeerKind::Form) {
          if (!FSyncing) PlaceForm(*peer);
        } else {
          const fw::TRect r = Control->BoundsRect();
          MoveWindow(w, r.Left, r.Top, r.Width(), r.Height(), TRUE);
          // A control that shrinks or moves leaves an area only its window paints again.
          if (HWND parent = GetParent(w)) InvalidateRect(parent, nullptr, TRUE);
        }
        break;
      case fw::ccVisible:
        if (peer->Kind != TPeerKind::Form) ShowWindow(w, Control->Visible() ? SW_SHOWNA : SW_HIDE);
        break;
      case fw::ccEnabled:
        EnableWindow(w, Control->Enabled() ? TRUE : FALSE);
        break;
      case fw::ccFont:
        if (peer->Kind != TPeerKind::Form) {
          SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(Control->Font())), TRUE);
        }
        break;
      case fw::ccStyle:
        ApplyStyle(*peer);
        InvalidateRect(w, nullptr, TRUE);
        break;
      case fw::ccPosition:
        if (auto* bar = dynamic_cast<fw::TProgressBar*>(Control)) {
          SendMessageW(w, kPbmSetRange32, static_cast<WPARAM>(bar->Min()), static_cast<LPARAM>(bar->Max()));
          SendMessageW(w, kPbmSetPos, static_cast<WPARAM>(bar->Position()), 0);
        }
        break;
      case fw::ccFrame:
        if (peer->Kind == TPeerKind::Animate) InvalidateRect(w, nullptr, FALSE);
        break;
      case fw::ccZOrder:
        SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    }
  }

  void ShowForm(fw::TForm* Form) override {
    TPeer* peer = PeerOf(Form);
    if (peer == nullptr) return;
    HWND w = peer->Window;
    // A form without any client area stands for the program only and shows nothing of its own.
    if (Form->ClientWidth() <= 0 && Form->ClientHeight() <= 0) {
      Form->Activated();
      return;
    }
    PlaceForm(*peer);
    // A modal form stays above the main form it came from.
    HWND owner = nullptr;
    if (Form->Modal() && fw::MainForm() != nullptr && fw::MainForm() != Form) {
      owner = WindowOf(fw::MainForm());
      if (owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
    }
    SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    UpdateWindow(w);
    if (HWND focus = FirstFocus(Form)) SetFocus(focus);
    // Showing a window activates it; the activation message alone may not come when the
    // desktop gives no focus (a display without a window manager), and a later one is not
    // counted again (TForm::Activated).
    Form->Activated();
  }

  void HideForm(fw::TForm* Form) override {
    TPeer* peer = PeerOf(Form);
    if (peer == nullptr) return;
    ShowWindow(peer->Window, SW_HIDE);
    SetWindowLongPtrW(peer->Window, GWLP_HWNDPARENT, 0);
  }

  void RunModal(fw::TForm*, const std::function<bool()>& Done) override {
    while (!Done()) Win32PumpOnce(kModalSliceMs);
  }

  int32_t TextWidth(const fw::TFont& Font, std::u16string_view Text) override {
    if (Text.empty() || FMeasure == nullptr) return 0;
    SelectObject(FMeasure, FontOf(Font));
    SIZE size{};
    if (!GetTextExtentPoint32W(FMeasure, reinterpret_cast<const wchar_t*>(Text.data()),
                               static_cast<int>(Text.size()), &size)) {
      return 0;
    }
    return size.cx;
  }

  int32_t LineHeight(const fw::TFont& Font) override {
    if (FMeasure == nullptr) return 0;
    SelectObject(FMeasure, FontOf(Font));
    TEXTMETRICW tm{};
    if (!GetTextMetricsW(FMeasure, &tm)) return 0;
    return tm.tmHeight;
  }

  fw::TPoint ScreenSize() override {
    return fw::Point(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  }

  fw::TFrameInsets FrameInsets(uint8_t BorderStyle) override {
    DWORD style = 0, exStyle = 0;
    FormStyles(static_cast<fw::TFormBorderStyle>(BorderStyle), {fw::biSystemMenu}, style, exStyle);
    return InsetsOf(style, exStyle);
  }

  // ---- for the window procedures ----

  TPeer* PeerOf(HWND Window) {
    auto it = FByWindow.find(Window);
    return it == FByWindow.end() ? nullptr : it->second;
  }

  TPeer* PeerOf(const TControl* Control) {
    auto it = FPeers.find(Control);
    return it == FPeers.end() ? nullptr : it->second.get();
  }

  HWND WindowOf(const TControl* Control) {
    TPeer* p = Control != nullptr ? PeerOf(Control) : nullptr;
    return p != nullptr ? p->Window : nullptr;
  }

  HFONT FontOf(const fw::TFont& Font) {
    const auto st = Font.Style();
    const auto key = std::make_tuple(Font.Name(), Font.Size(), st.Contains(fw::fsBold),
                                     st.Contains(fw::fsItalic), st.Contains(fw::fsUnderline),
                                     st.Contains(fw::fsStrikeOut));
    auto it = FFonts.find(key);
    if (it != FFonts.end()) return it->second;
    LOGFONTW lf{};
    // The size in points becomes a character height in pixels at the screen's resolution:
    // 8 points at 96 dots per inch are 11 pixels.
    lf.lfHeight = -::MulDiv(std::max(Font.Size(), 1), FPixelsPerInch, 72);
    lf.lfWeight = std::get<2>(key) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = std::get<3>(key) ? TRUE : FALSE;
    lf.lfUnderline = std::get<4>(key) ? TRUE : FALSE;
    lf.lfStrikeOut = std::get<5>(key) ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    const fw::String& name = Font.Name();
    const size_t n = std::min<size_t>(name.size(), LF_FACESIZE - 1);
    for (size_t i = 0; i < n; ++i) lf.lfFaceName[i] = static_cast<wchar_t>(name[i]);
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    FFonts[key] = font;
    return font;
  }

  HBRUSH BrushOf(COLORREF Color) {
    auto it = FBrushes.find(Color);
    if (it != FBrushes.end()) return it->second;
    HBRUSH brush = CreateSolidBrush(Color);
    FBrushes[Color] = brush;
    return brush;
  }

  // Button notifications and the dialog manager's Enter (IDOK) and Esc (IDCANCEL).
  void Command(fw::TForm* Form, WPARAM W, LPARAM L) {
    const int id = LOWORD(W);
    if (id >= kFirstControlId) {
      TPeer* p = PeerOf(reinterpret_cast<HWND>(L));
      if (HIWORD(W) == BN_CLICKED && p != nullptr && p->Kind == TPeerKind::Button && p->Id == id) {
        static_cast<fw::TButton*>(p->Control)->Click();
      }
      return;
    }
    if (id == IDOK) Form->DialogKey(fw::dkEnter);
    if (id == IDCANCEL) Form->DialogKey(fw::dkEscape);
  }

  void KeepFocus(HWND FormWindow) {
    if (TPeer* p = PeerOf(FormWindow)) {
      HWND focus = GetFocus();
      p->LastFocus = focus != nullptr && IsChild(FormWindow, focus) ? focus : nullptr;
    }
  }

  void RestoreFocus(HWND FormWindow) {
    TPeer* p = PeerOf(FormWindow);
    if (p == nullptr || IsIconic(FormWindow)) return;
    HWND target = p->LastFocus;
    if (target == nullptr || !IsChild(FormWindow, target) || !IsWindowEnabled(target) ||
        !IsWindowVisible(target)) {
      target = FirstFocus(static_cast<fw::TForm*>(p->Control));
    }
    SetFocus(target != nullptr ? target : FormWindow);
  }

  // Colours of static text and icons, and the background buttons sit on.
  LRESULT ControlColor(HWND FormWindow, HDC Dc, HWND ControlWindow) {
    TPeer* p = PeerOf(ControlWindow);
    TPeer* form = PeerOf(FormWindow);
    const TControl* c = p != nullptr ? p->Control : (form != nullptr ? form->Control : nullptr);
    if (c == nullptr) return 0;
    const COLORREF back = ToColorRef(c->Color(), COLOR_BTNFACE);
    SetTextColor(Dc, ToColorRef(c->Font().Color(), COLOR_WINDOWTEXT));
    SetBkColor(Dc, back);
    return reinterpret_cast<LRESULT>(BrushOf(back));
  }

  void EraseForm(HWND Window, HDC Dc) {
    TPeer* p = PeerOf(Window);
    RECT rc;
    GetClientRect(Window, &rc);
    const fw::TColor color = p != nullptr ? p->Control->Color() : fw::clBtnFace;
    FillRect(Dc, &rc, BrushOf(ToColorRef(color, COLOR_BTNFACE)));
  }

  // The user (or the system) resized or moved a shown form: the form takes the new values.
  void SystemPlaced(HWND Window) {
    TPeer* p = PeerOf(Window);
    if (p == nullptr || FSyncing || !IsWindowVisible(Window) || IsIconic(Window)) return;
    auto* form = static_cast<fw::TForm*>(p->Control);
    RECT client, outer;
    GetClientRect(Window, &client);
    GetWindowRect(Window, &outer);
    FSyncing = true;
    try {
      if (outer.left != form->Left() || outer.top != form->Top()) {
        form->SetBounds(outer.left, outer.top, form->Width(), form->Height());
      }
      form->SetClientWidth(client.right - client.left);
      form->SetClientHeight(client.bottom - client.top);
    } catch (...) {
      FSyncing = false;
      throw;
    }
    FSyncing = false;
  }

  void PaintAnimation(HWND Window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Window, &ps);
    TPeer* p = PeerOf(Window);
    RECT rc;
    GetClientRect(Window, &rc);
    if (p != nullptr) {
      auto* anim = static_cast<fw::TAnimate*>(p->Control);
      FillRect(dc, &rc, BrushOf(ToColorRef(anim->Color(), COLOR_BTNFACE)));
      const std::vector<uint32_t>* pixels = anim->CurrentPixels();
      const int fw = anim->FrameWidth(), fh = anim->FrameHeight();
      if (pixels != nullptr && fw > 0 && fh > 0 &&
          pixels->size() >= static_cast<size_t>(fw) * static_cast<size_t>(fh)) {
        // 0x00RRGGBB in memory is the blue, green, red, unused order of a 32-bit bitmap; a
        // negative height puts the first row at the top.
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = fw;
        bi.bmiHeader.biHeight = -fh;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(fw), static_cast<DWORD>(fh), 0, 0, 0,
                          static_cast<UINT>(fh), pixels->data(), &bi, DIB_RGB_COLORS);
      }
    } else {
      FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    }
    EndPaint(Window, &ps);
  }

 private:
  // Position and outer size of a form's window from the form's Left, Top and client size.
  void PlaceForm(TPeer& Peer) {
    auto* form = static_cast<fw::TForm*>(Peer.Control);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Peer.Window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(Peer.Window, GWL_EXSTYLE));
    const fw::TFrameInsets in = InsetsOf(style, exStyle);
    FSyncing = true;
    SetWindowPos(Peer.Window, nullptr, form->Left(), form->Top(),
                 std::max(form->ClientWidth(), 0) + in.Left + in.Right,
                 std::max(form->ClientHeight(), 0) + in.Top + in.Bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    FSyncing = false;
  }

  void ApplyStyle(TPeer& Peer) {
    HWND w = Peer.Window;
    switch (Peer.Kind) {
      case TPeerKind::Form: {
        auto* form = static_cast<fw::TForm*>(Peer.Control);
        DWORD style = 0, exStyle = 0;
        FormStyles(form->BorderStyle(), form->BorderIcons(), style, exStyle);
        const DWORD old = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
        SetWindowLongPtrW(w, GWL_STYLE, static_cast<LONG_PTR>(style | (old & (WS_VISIBLE | WS_DISABLED))));
        SetWindowLongPtrW(w, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
        FSyncing = true;
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        FSyncing = false;
        PlaceForm(Peer);
        break;
      }
      case TPeerKind::Label:
        ApplyLabelStyle(Peer);
        break;
      case TPeerKind::Button: {
        auto* button = static_cast<fw::TButton*>(Peer.Control);
        SendMessageW(w, BM_SETSTYLE, button->Default() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        break;
      }
      case TPeerKind::Image: {
        HICON icon = nullptr;
        switch (static_cast<fw::TImage*>(Peer.Control)->Icon()) {
          case fw::siWarning: icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconWarning)); break;
          case fw::siError: icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconError)); break;
          case fw::siInformation: icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconInformation)); break;
          case fw::siQuestion: icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconQuestion)); break;
          case fw::siNone: break;
        }
        SendMessageW(w, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        break;
      }
      case TPeerKind::ProgressBar:
      case TPeerKind::Animate:
        break;
    }
  }

  // Alignment, wrapping, accelerator marks and reading order of a label's static control.
  void ApplyLabelStyle(TPeer& Peer) {
    auto* label = static_cast<fw::TLabel*>(Peer.Control);
    fw::TAlignment align = label->Alignment();
    if (label->RightToLeft() && align != fw::taCenter) {
      align = align == fw::taLeftJustify ? fw::taRightJustify : fw::taLeftJustify;
    }
    DWORD kind = SS_LEFT;
    if (align == fw::taCenter) kind = SS_CENTER;
    else if (align == fw::taRightJustify) kind = SS_RIGHT;
    else if (!label->WordWrap()) kind = SS_LEFTNOWORDWRAP;
    if (!label->ShowAccelChar()) kind |= SS_NOPREFIX;
    const DWORD old = static_cast<DWORD>(GetWindowLongPtrW(Peer.Window, GWL_STYLE));
    const DWORD style = (old & ~static_cast<DWORD>(SS_TYPEMASK | SS_NOPREFIX)) | kind;
    const DWORD oldEx = static_cast<DWORD>(GetWindowLongPtrW(Peer.Window, GWL_EXSTYLE));
    const DWORD exStyle = label->RightToLeft() ? (oldEx | WS_EX_RTLREADING) : (oldEx & ~static_cast<DWORD>(WS_EX_RTLREADING));
    if (style != old) SetWindowLongPtrW(Peer.Window, GWL_STYLE, static_cast<LONG_PTR>(style));
    if (exStyle != oldEx) SetWindowLongPtrW(Peer.Window, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
    if (style != old || exStyle != oldEx) InvalidateRect(Peer.Window, nullptr, TRUE);
  }

  // The control that gets the focus when a form is shown: its default button, else its first
  // enabled button.
  HWND FirstFocus(fw::TForm* Form) {
    HWND first = nullptr;
    for (int32_t i = 0; i < Form->ControlCount(); ++i) {
      auto* b = dynamic_cast<fw::TButton*>(Form->Controls(i));
      if (b == nullptr || !b->Visible() || !b->Enabled()) continue;
      HWND w = WindowOf(b);
      if (w == nullptr) continue;
      if (b->Default()) return w;
      if (first == nullptr) first = w;
    }
    return first;
  }

  std::unordered_map<const TControl*, std::unique_ptr<TPeer>> FPeers;
  std::unordered_map<HWND, TPeer*> FByWindow;
  std::map<std::tuple<fw::String, int32_t, bool, bool, bool, bool>, HFONT> FFonts;
  std::map<COLORREF, HBRUSH> FBrushes;
  HDC FMeasure = nullptr;
  int FPixelsPerInch = 96;
  int FNextId = kFirstControlId;
  // Set while the backend itself moves a form, so the system's report of it is not taken for
  // the user's.
  bool FSyncing = false;
};

LRESULT CALLBACK FormProc(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
  TWin32Backend* b = gBackend;
  TPeer* p = b != nullptr ? b->PeerOf(Window) : nullptr;
  if (p == nullptr) return DefWindowProcW(Window, Msg, W, L);
  auto* form = static_cast<fw::TForm*>(p->Control);
  try {
    switch (Msg) {
      case WM_CLOSE:
        // The close box asks the form; the window itself stays until its peer goes.
        form->CloseRequest();
        return 0;
      case WM_ACTIVATE:
        // The focus leaves with the form and comes back to the control that had it, as in a
        // dialog, so Enter and the accelerators keep working after another window was active.
        if (LOWORD(W) == WA_INACTIVE) {
          b->KeepFocus(Window);
          return 0;
        }
        b->RestoreFocus(Window);
        form->Activated();
        return 0;
      case WM_COMMAND:
        b->Command(form, W, L);
        return 0;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        if (LRESULT brush = b->ControlColor(Window, reinterpret_cast<HDC>(W), reinterpret_cast<HWND>(L))) {
          return brush;
        }
        break;
      case WM_ERASEBKGND:
        b->EraseForm(Window, reinterpret_cast<HDC>(W));
        return 1;
      case WM_SIZE:
      case WM_MOVE:
        b->SystemPlaced(Window);
        break;
      default:
        break;
    }
  } catch (...) {
    KeepException();
    return 0;
  }
  return DefWindowProcW(Window, Msg, W, L);
}

LRESULT CALLBACK AnimateProc(HWND Window, UINT Msg, WPARAM W, LPARAM L) {
  switch (Msg) {
    case WM_ERASEBKGND:
      return 1;  // the frame and its background are painted together, without flicker
    case WM_PAINT:
      if (gBackend != nullptr) {
        gBackend->PaintAnimation(Window);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(Window, Msg, W, L);
}

bool RegisterClasses() {
  static bool registered = false;
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = &FormProc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    form.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (form.hIcon == nullptr) form.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(kIconApplication));
    form.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    form.lpszClassName = kFormClass;
    WNDCLASSEXW anim{};
    anim.cbSize = sizeof anim;
    anim.style = CS_HREDRAW | CS_VREDRAW;
    anim.lpfnWndProc = &AnimateProc;
    anim.hInstance = instance;
    anim.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    anim.lpszClassName = kAnimateClass;
    WNDCLASSEXW wake{};
    wake.cbSize = sizeof wake;
    wake.lpfnWndProc = &WakeProc;
    wake.hInstance = instance;
    wake.lpszClassName = kWakeClass;
    registered = RegisterClassExW(&form) != 0 && RegisterClassExW(&anim) != 0 &&
                 RegisterClassExW(&wake) != 0;
  });
  return registered;
}

// Dispatches one message of the system's queue, the dialog manager first for the forms' windows
// (Enter, Esc, Tab and the buttons' accelerators).
void Dispatch(MSG& Msg) {
  HWND root = Msg.hwnd != nullptr ? GetAncestor(Msg.hwnd, GA_ROOT) : nullptr;
  const bool ours = root != nullptr && gBackend != nullptr && gBackend->PeerOf(root) != nullptr;
  if (!ours || !IsDialogMessageW(root, &Msg)) {
    TranslateMessage(&Msg);
    DispatchMessageW(&Msg);
  }
  RethrowPending();
}

}  // namespace

std::unique_ptr<fw::TWindowBackend> CreateWin32Backend() {
  if (!RegisterClasses()) return nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // A desktop that shows no windows (no display behind it) refuses a top-level window.
  HWND probe = CreateWindowExW(0, kFormClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (probe == nullptr) return nullptr;
  DestroyWindow(probe);
  if (gWakeWindow == nullptr) {
    // A message-only window: never shown, it only receives the wake-ups and the timer.
    gWakeWindow = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (gWakeWindow == nullptr) return nullptr;
  }
  gWakePending.store(false);
  fw::SetMessageWakeHook([] {
    // One wake-up in flight at a time; the loop re-arms it before it serves the queue.
    if (!gWakePending.exchange(true, std::memory_order_acq_rel)) {
      PostMessageW(gWakeWindow, kWakeMessage, 0, 0);
    }
  });
  return std::make_unique<TWin32Backend>();
}

void* Win32PeerWindow(const fw::TControl* Control) {
  if (gBackend == nullptr || !fw::HasWindowBackend() || &fw::WindowBackend() != gBackend) return nullptr;
  return gBackend->WindowOf(Control);
}

void Win32PumpOnce(int TimeoutMs) {
  const int next = fw::MillisecondsToNextTimer();
  int wait = TimeoutMs;
  if (next >= 0 && (wait < 0 || next < wait)) wait = next;
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    MsgWaitForMultipleObjectsEx(0, nullptr, wait < 0 ? kInfinite : static_cast<DWORD>(wait),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  // A bounded round, so that a stream of window messages cannot starve the framework's.
  for (int i = 0; i < 256 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    Dispatch(msg);
  }
  ServeFramework();
}

bool Win32SaveWindowPng(void* Window, const std::filesystem::path& Path) {
  HWND w = static_cast<HWND>(Window);
  if (w == nullptr || !IsWindow(w) || !IsWindowVisible(w)) return false;
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RECT rc;
  if (!GetWindowRect(w, &rc)) return false;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (width <= 0 || height <= 0) return false;
  HDC src = GetWindowDC(w);
  if (src == nullptr) return false;
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  std::vector<uint8_t> rgb;
  if (mem != nullptr && dib != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(mem, dib);
    ok = BitBlt(mem, 0, 0, width, height, src, 0, 0, SRCCOPY) != 0;
    GdiFlush();
    if (ok) {
      const auto* px = static_cast<const uint8_t*>(bits);
      rgb.resize(static_cast<size_t>(width) * height * 3);
      for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        rgb[i * 3] = px[i * 4 + 2];
        rgb[i * 3 + 1] = px[i * 4 + 1];
        rgb[i * 3 + 2] = px[i * 4];
      }
    }
    SelectObject(mem, old);
  }
  if (dib != nullptr) DeleteObject(dib);
  if (mem != nullptr) DeleteDC(mem);
  ReleaseDC(w, src);
  return ok && WritePngRgb(Path, width, height, rgb.data());
}

}  // namespace kal::platform
