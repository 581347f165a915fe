#include "platform/windowing/fltk/FltkBackend.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/Controls.h"
#include "framework/Forms.h"
#include "framework/Text.h"
#include "platform/windowing/fltk/FltkDisplay.h"

namespace kal::platform {

namespace {

using fw::TControl;

// Every peer widget knows its control through this; DestroyPeer clears it before the widget is
// deleted, so input that FLTK still delivers for a dying window reaches no freed control.
struct TPeerLink {
  TControl* Control = nullptr;
};

Fl_Color ToFlColor(fw::TColor c, Fl_Color systemDefault) {
  if ((c & fw::clSystemColor) != 0 || c == fw::clDefault || c == fw::clNone) return systemDefault;
  return fl_rgb_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                      static_cast<uchar>((c >> 16) & 0xFF));
}

// 8 points at 96 dots per inch is 11 pixels; sizes are rounded the same way as dialog metrics.
int FontPixels(const fw::TFont& f) { return (std::max(f.Size(), 1) * 96 + 36) / 72; }

Fl_Font FontFace(const fw::TFont& f) {
  return f.Style().Contains(fw::fsBold) ? FL_HELVETICA_BOLD : FL_HELVETICA;
}

void SelectFont(const fw::TFont& f) { fl_font(FontFace(f), FontPixels(f)); }

// Labels are drawn here rather than by FLTK's label code, which insets left-aligned text from the
// widget's edge: the text must start exactly at the control's Left.
class TLabelWidget : public Fl_Widget, public TPeerLink {
 public:
  TLabelWidget(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void draw() override {
    auto* label = static_cast<fw::TLabel*>(Control);
    if (label == nullptr) return;
    fl_push_clip(x(), y(), w(), h());
    // The background is always painted: a label whose text changes is redrawn on its own, and
    // without it the old text would stay under the new one. A label of the system colour takes
    // its window's.
    const Fl_Color windowColor = parent() != nullptr ? parent()->color() : FL_BACKGROUND_COLOR;
    fl_color(ToFlColor(label->Color(), windowColor));
    fl_rectf(x(), y(), w(), h());
    const fw::TFont& font = label->Font();
    SelectFont(font);
    fl_color(label->Enabled() ? ToFlColor(font.Color(), FL_FOREGROUND_COLOR) : Fl_Color(FL_INACTIVE_COLOR));
    const uint32_t flags = label->WordWrap() ? uint32_t{fw::trWordBreak} : 0u;
    const auto lines = fw::WrapTextLines(font, label->DisplayText(), w(), flags);
    const int lineHeight = fl_height();
    int top = y();
    for (const auto& line : lines) {
      const std::string utf8 = fw::ToUtf8(line);
      const int width = static_cast<int>(fl_width(utf8.c_str()));
      int left = x();
      fw::TAlignment align = label->Alignment();
      if (label->RightToLeft() && align != fw::taCenter) {
        align = align == fw::taLeftJustify ? fw::taRightJustify : fw::taLeftJustify;
      }
      if (align == fw::taRightJustify) left = x() + w() - width;
      if (align == fw::taCenter) left = x() + (w() - width) / 2;
      fl_draw(utf8.c_str(), left, top + lineHeight - fl_descent());
      top += lineHeight;
    }
    fl_pop_clip();
  }
};

class TButtonWidget : public Fl_Button, public TPeerLink {
 public:
  TButtonWidget(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {
    callback([](Fl_Widget* w, void*) {
      auto* self = static_cast<TButtonWidget*>(w);
      if (self->Control != nullptr) static_cast<fw::TButton*>(self->Control)->Click();
    });
  }
};

class TProgressWidget : public Fl_Progress, public TPeerLink {
 public:
  TProgressWidget(int x, int y, int w, int h) : Fl_Progress(x, y, w, h) {
    selection_color(fl_rgb_color(0x06, 0xB0, 0x25));
  }
};

// The current frame of an animation, 0x00RRGGBB pixels, drawn at the control's top left.
class TAnimateWidget : public Fl_Widget, public TPeerLink {
 public:
  TAnimateWidget(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void draw() override {
    auto* anim = static_cast<fw::TAnimate*>(Control);
    fl_color(FL_BACKGROUND_COLOR);
    fl_rectf(x(), y(), w(), h());
    if (anim == nullptr) return;
    const std::vector<uint32_t>* pixels = anim->CurrentPixels();
    const int fw = anim->FrameWidth(), fh = anim->FrameHeight();
    if (pixels == nullptr || fw <= 0 || fh <= 0 ||
        pixels->size() < static_cast<size_t>(fw) * static_cast<size_t>(fh)) {
      return;
    }
    FRgb.resize(static_cast<size_t>(fw) * fh * 3);
    for (size_t i = 0; i < static_cast<size_t>(fw) * fh; ++i) {
      const uint32_t p = (*pixels)[i];
      FRgb[i * 3] = static_cast<uchar>(p >> 16);
      FRgb[i * 3 + 1] = static_cast<uchar>(p >> 8);
      FRgb[i * 3 + 2] = static_cast<uchar>(p);
    }
    fl_push_clip(x(), y(), w(), h());
    fl_draw_image(FRgb.data(), x(), y(), fw, fh, 3);
    fl_pop_clip();
  }

 private:
  std::vector<uchar> FRgb;
};

// System icons drawn simply: a coloured disc (a triangle for the warning) with its sign.
class TImageWidget : public Fl_Widget, public TPeerLink {
 public:
  TImageWidget(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void draw() override {
    auto* image = static_cast<fw::TImage*>(Control);
    if (image == nullptr || image->Icon() == fw::siNone) return;
    const int size = std::min(w(), h());
    const char* sign = "i";
    switch (image->Icon()) {
      case fw::siWarning:
        fl_color(fl_rgb_color(0xF0, 0xC0, 0x00));
        fl_polygon(x() + size / 2, y(), x() + size - 1, y() + size - 1, x(), y() + size - 1);
        sign = "!";
        break;
      case fw::siError:
        fl_color(fl_rgb_color(0xD0, 0x20, 0x20));
        fl_pie(x(), y(), size, size, 0, 360);
        sign = "X";
        break;
      case fw::siQuestion:
        fl_color(fl_rgb_color(0x20, 0x60, 0xD0));
        fl_pie(x(), y(), size, size, 0, 360);
        sign = "?";
        break;
      default:
        fl_color(fl_rgb_color(0x20, 0x60, 0xD0));
        fl_pie(x(), y(), size, size, 0, 360);
        break;
    }
    fl_color(image->Icon() == fw::siWarning ? FL_BLACK : FL_WHITE);
    fl_font(FL_HELVETICA_BOLD, std::max(size * 2 / 3, 8));
    fl_draw(sign, x(), y() + (image->Icon() == fw::siWarning ? size / 6 : 0), size, size, FL_ALIGN_CENTER);
  }
};

// A form's window: closing through the title bar asks the form, Enter and Esc go to its dialog
// keys, and gaining focus activates it.
class TFormWindow : public Fl_Double_Window, public TPeerLink {
 public:
  TFormWindow(int w, int h) : Fl_Double_Window(w, h) {
    end();
    callback([](Fl_Widget* w, void*) {
      auto* self = static_cast<TFormWindow*>(w);
      // Esc arrives here too; it is handled as a dialog key in handle().
      if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
      if (self->Control != nullptr) static_cast<fw::TForm*>(self->Control)->CloseRequest();
    });
  }
  int handle(int event) override {
    auto* form = static_cast<fw::TForm*>(Control);
    if (form != nullptr && (event == FL_KEYBOARD || event == FL_SHORTCUT)) {
      const int key = Fl::event_key();
      if (key == FL_Enter || key == FL_KP_Enter) {
        if (form->DialogKey(fw::dkEnter)) return 1;
      } else if (key == FL_Escape) {
        if (form->DialogKey(fw::dkEscape)) return 1;
      }
    }
    if (event == FL_FOCUS && form != nullptr) {
      Fl_Double_Window::handle(event);
      form->Activated();
      return 1;
    }
    return Fl_Double_Window::handle(event);
  }
};

class TFltkBackend : public fw::TWindowBackend {
 public:
  ~TFltkBackend() override {
    for (auto& [control, widget] : FPeers) Unlink(widget);
  }

  fw::String Name() const override { return u"gui"; }

  void CreatePeer(TControl* Control) override {
    if (FPeers.count(Control) != 0) return;
    const fw::TRect r = Control->BoundsRect();
    const int w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
    Fl_Widget* widget = nullptr;
    if (auto* form = dynamic_cast<fw::TForm*>(Control)) {
      auto* win = new TFormWindow(std::max(form->ClientWidth(), 1), std::max(form->ClientHeight(), 1));
      win->Control = Control;
      widget = win;
    } else {
      Fl_Group* parent = ParentGroup(Control);
      if (parent == nullptr) return;
      parent->begin();
      if (dynamic_cast<fw::TLabel*>(Control)) {
        auto* p = new TLabelWidget(r.Left, r.Top, w, h);
        p->Control = Control;
        widget = p;
      } else if (dynamic_cast<fw::TButton*>(Control)) {
        auto* p = new TButtonWidget(r.Left, r.Top, w, h);
        p->Control = Control;
        widget = p;
      } else if (dynamic_cast<fw::TProgressBar*>(Control)) {
        auto* p = new TProgressWidget(r.Left, r.Top, w, h);
        p->Control = Control;
        widget = p;
      } else if (dynamic_cast<fw::TAnimate*>(Control)) {
        auto* p = new TAnimateWidget(r.Left, r.Top, w, h);
        p->Control = Control;
        widget = p;
      } else if (dynamic_cast<fw::TImage*>(Control)) {
        auto* p = new TImageWidget(r.Left, r.Top, w, h);
        p->Control = Control;
        widget = p;
      }
      parent->end();
      if (widget == nullptr) return;
    }
    FPeers[Control] = widget;
    for (auto what : {fw::ccText, fw::ccVisible, fw::ccEnabled, fw::ccFont, fw::ccStyle, fw::ccPosition}) {
      Changed(Control, what);
    }
  }

  void DestroyPeer(TControl* Control) override {
    auto it = FPeers.find(Control);
    if (it == FPeers.end()) return;
    Fl_Widget* widget = it->second;
    FPeers.erase(it);
    Unlink(widget);
    if (widget->parent() != nullptr) widget->parent()->remove(widget);
    // Deferred, because the deletion may be asked for from inside one of the widget's callbacks.
    Fl::delete_widget(widget);
  }

  void Changed(TControl* Control, fw::TControlChange What) override {
    auto it = FPeers.find(Control);
    if (it == FPeers.end()) return;
    Fl_Widget* widget = it->second;
    auto* form = dynamic_cast<fw::TForm*>(Control);
    switch (What) {
      case fw::ccText:
        if (form != nullptr) {
          static_cast<Fl_Window*>(widget)->copy_label(fw::ToUtf8(Control->Caption()).c_str());
        } else if (auto* button = dynamic_cast<fw::TButton*>(Control)) {
          // A single '&' marks the accelerator, as FLTK's own '&' does, so the caption is kept.
          widget->copy_label(fw::ToUtf8(button->Caption()).c_str());
        }
        break;
      case fw::ccBounds:
        if (form != nullptr) {
          widget->size(std::max(form->ClientWidth(), 1), std::max(form->ClientHeight(), 1));
        } else {
          const fw::TRect r = Control->BoundsRect();
          widget->resize(r.Left, r.Top, std::max(r.Width(), 0), std::max(r.Height(), 0));
          // A control that shrinks or moves leaves an area that only its window paints again.
          if (widget->parent() != nullptr) widget->parent()->redraw();
        }
        break;
      case fw::ccVisible:
        if (form == nullptr) {
          if (Control->Visible()) widget->show(); else widget->hide();
        }
        break;
      case fw::ccEnabled:
        if (Control->Enabled()) widget->activate(); else widget->deactivate();
        break;
      case fw::ccFont:
        widget->labelfont(FontFace(Control->Font()));
        widget->labelsize(FontPixels(Control->Font()));
        widget->labelcolor(ToFlColor(Control->Font().Color(), FL_FOREGROUND_COLOR));
        break;
      case fw::ccStyle:
        widget->color(ToFlColor(Control->Color(), FL_BACKGROUND_COLOR));
        break;
      case fw::ccPosition:
        if (auto* bar = dynamic_cast<fw::TProgressBar*>(Control)) {
          auto* p = static_cast<Fl_Progress*>(widget);
          p->minimum(static_cast<float>(bar->Min()));
          p->maximum(static_cast<float>(std::max(bar->Max(), bar->Min() + 1)));
          p->value(static_cast<float>(bar->Position()));
        }
        break;
      case fw::ccFrame:
      case fw::ccZOrder:
        break;
    }
    widget->redraw();
  }

  void ShowForm(fw::TForm* Form) override {
    auto it = FPeers.find(Form);
    if (it == FPeers.end()) return;
    auto* win = static_cast<Fl_Window*>(it->second);
    win->resize(Form->Left(), Form->Top(), std::max(Form->ClientWidth(), 1),
                std::max(Form->ClientHeight(), 1));
    if (Form->BorderStyle() == fw::bsDialog || Form->BorderStyle() == fw::bsSingle ||
        Form->BorderStyle() == fw::bsToolWindow) {
      win->size_range(win->w(), win->h(), win->w(), win->h());
    }
    // A form without any client area shows nothing of its own: it becomes a single borderless
    // pixel, since a window system will not map a window of no size and a frame would be content.
    const bool empty = Form->ClientWidth() <= 0 && Form->ClientHeight() <= 0;
    win->border(Form->BorderStyle() != fw::bsNone && !empty);
    if (Form->Modal()) {
      win->set_modal();
    } else {
      win->clear_modal_states();
    }
    win->show();
    // Showing a window activates it. The focus event alone is not enough: without a window
    // manager (a bare X server) or for a window too small to be given the focus it never comes.
    // A focus event that does come later is not counted again (TForm::Activated).
    Form->Activated();
  }

  void HideForm(fw::TForm* Form) override {
    auto it = FPeers.find(Form);
    if (it != FPeers.end()) it->second->hide();
  }

  void RunModal(fw::TForm*, const std::function<bool()>& Done) override {
    // A bounded wait: a worker may change Done's outcome without sending a message.
    while (!Done()) FltkPumpOnce(50);
  }

  int32_t TextWidth(const fw::TFont& Font, std::u16string_view Text) override {
    SelectFont(Font);
    const std::string utf8 = fw::ToUtf8(fw::String(Text));
    return static_cast<int32_t>(fl_width(utf8.c_str(), static_cast<int>(utf8.size())) + 0.5);
  }

  int32_t LineHeight(const fw::TFont& Font) override {
    SelectFont(Font);
    return fl_height();
  }

  fw::TPoint ScreenSize() override { return fw::Point(Fl::w(), Fl::h()); }

  // FLTK places and sizes a window's client area; the window manager's frame lies outside it.
  fw::TFrameInsets FrameInsets(uint8_t) override { return {}; }

 private:
  static void Unlink(Fl_Widget* widget) {
    if (auto* link = dynamic_cast<TPeerLink*>(widget)) link->Control = nullptr;
  }

  Fl_Group* ParentGroup(TControl* Control) {
    fw::TForm* parent = Control->Parent();
    if (parent == nullptr) return nullptr;
    auto it = FPeers.find(parent);
    return it == FPeers.end() ? nullptr : static_cast<Fl_Group*>(it->second);
  }

  std::unordered_map<TControl*, Fl_Widget*> FPeers;
};

}  // namespace

std::unique_ptr<fw::TWindowBackend> CreateFltkBackend() {
  if (!FltkOpenDisplay()) return nullptr;
  FltkLoadUiFont();
  FltkInstallWakeHook();
  return std::make_unique<TFltkBackend>();
}

}  // namespace kal::platform
