#include "platform/windowing/WindowBackends.h"

#include <cstdlib>
#include <cstring>

#include "framework/Exceptions.h"
#include "platform/windowing/HeadlessBackend.h"

namespace kal::platform {

namespace {

TGuiBackendFactory& GuiFactory() {
  static TGuiBackendFactory factory;
  return factory;
}

std::unique_ptr<fw::TWindowBackend> TryGui() {
  if (!GuiFactory()) return nullptr;
  return GuiFactory()();
}

}  // namespace

void RegisterGuiBackendFactory(TGuiBackendFactory Factory) { GuiFactory() = std::move(Factory); }

std::unique_ptr<fw::TWindowBackend> CreateWindowBackend(TUiKind* KindOut) {
  const char* wanted = std::getenv("KALVENKA_UI");
  const std::string choice = wanted ? wanted : "";
  std::unique_ptr<fw::TWindowBackend> backend;
#if defined(_WIN32)
  // On Windows the desktop is always there and a program with windows has no terminal of its
  // own: the windows, or the headless backend when asked for.
  TUiKind kind = uiGui;
  if (choice == "headless") {
    backend = std::make_unique<THeadlessBackend>();
    kind = uiHeadless;
  } else {
    backend = TryGui();
    if (!backend) throw fw::EInvalidOperation(u"No window system can be reached");
  }
#else
  TUiKind kind = uiTerminal;
  if (choice == "headless") {
    backend = std::make_unique<THeadlessBackend>();
    kind = uiHeadless;
  } else if (choice != "terminal") {
    // "gui" and anything unknown try the display first; without one the terminal still works.
    backend = TryGui();
    if (backend) kind = uiGui;
  }
  if (!backend) {
    backend = CreateTerminalBackend();
    kind = uiTerminal;
  }
#endif
  if (KindOut) *KindOut = kind;
  return backend;
}

TUiKind InstallWindowBackend() {
  TUiKind kind = uiTerminal;
  fw::SetWindowBackend(CreateWindowBackend(&kind));
  return kind;
}

}  // namespace kal::platform
