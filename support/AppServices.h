// The application-wide services object. One TApplication is created at program start, before any
// window, and freed at program end. It offers the log file, exception logging, application timers
// on a shared timer pool, detection of an earlier running instance of the same program with a
// channel that hands data blocks to it, a stopwatch, ending the session or the computer, the
// default registry path and a few picture and theme helpers for the controls.
//
// Everything here runs on the thread that created the object (the main thread): timer ticks and
// data from later instances arrive as messages of that thread and are handled while it serves
// its messages.
//
// Earlier instance. The first instance creates a 16-byte shared block named after the program
// file (upper case) and listens on an instance socket; the block holds its process id (bytes 0-3
// and 4-7: on this platform the process stands for the application window), the main window
// (8-11, 0 at start) and the socket's token (12-15), 32-bit little-endian. A later start finds
// the block, checks that its owner still runs, and then reports IsPrevRunning.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "framework/Component.h"
#include "framework/Graphics.h"
#include "framework/Method.h"
#include "framework/StringList.h"
#include "support/Bitmap.h"
#include "support/IniCtrl.h"
#include "support/Procs.h"
#include "support/TimerPool.h"

namespace kal {

namespace platform {
class TSharedMemory;
class TInstanceReceiver;
class IPowerControl;
}  // namespace platform

enum TApplicationOption : uint8_t {
  aoAutoRealizePalette,
  aoMouseCtrlActive,
  aoLogAlwaysClear,
  aoLogException,
  aoLogHeader,
  aoLogNr,
  aoLogTime,
  aoLogDate,
};

// One byte, bit n for option n.
class TApplicationOptions {
 public:
  constexpr TApplicationOptions() = default;
  constexpr TApplicationOptions(std::initializer_list<TApplicationOption> options) {
    for (TApplicationOption o : options) Include(o);
  }
  constexpr bool Contains(TApplicationOption o) const { return (FBits & Bit(o)) != 0; }
  constexpr void Include(TApplicationOption o) { FBits = static_cast<uint8_t>(FBits | Bit(o)); }
  constexpr void Exclude(TApplicationOption o) { FBits = static_cast<uint8_t>(FBits & ~Bit(o)); }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TApplicationOptions, TApplicationOptions) = default;

 private:
  static constexpr uint8_t Bit(TApplicationOption o) { return static_cast<uint8_t>(1u << o); }
  uint8_t FBits = 0;
};

enum TLogAction : uint8_t { laNone, laClearLog, laBackupLog };
enum TExitCode : uint8_t { ecQuit, ecReboot, ecRestart };
enum TEditMode : uint8_t { emInsert, emShift, emCtrl, emAlt, emCaps, emNum, emScroll };
enum TThemeMode : uint8_t { ttmNone, ttmPlatform, ttmNative };

class TEditModes {
 public:
  constexpr TEditModes() = default;
  constexpr TEditModes(std::initializer_list<TEditMode> modes) {
    for (TEditMode m : modes) FBits = static_cast<uint8_t>(FBits | (1u << m));
  }
  constexpr bool Contains(TEditMode m) const { return (FBits & (1u << m)) != 0; }
  friend constexpr bool operator==(TEditModes, TEditModes) = default;

 private:
  uint8_t FBits = 0;
};

using TExceptionEvent =
    fw::TMethod<void(fw::TObject* Sender, const std::exception& E, bool& Cancel)>;
using TMaxLogSizeEvent =
    fw::TMethod<void(fw::TObject* Sender, const String& LogName, bool& Cancel)>;
using TOnHeaderWrite = fw::TMethod<void(fw::TObject* Sender, fw::TStrings& Target)>;
using TOnReceiveData = fw::TMethod<void(fw::TObject* Sender, const void* AData, int32_t ASize)>;

struct TDataReceiverItem {
  TOnReceiveData Handler;
};

// First identifier of the application timers (FD01..FDFA for slots 1..250).
inline constexpr uint16_t kAppTimerBase = 0xFD00;
inline constexpr int kAppTimerSlots = 250;

class TApplication : public fw::TComponent {
 public:
  // Detects an earlier instance under the program file's name.
  TApplication();
  // The same under InstanceName in place of the program file's name (a program that runs under
  // several names, and tests). An empty name skips the detection: no shared block, no receiver.
  explicit TApplication(const String& InstanceName);
  ~TApplication() override;

  // ---- log file
  // Writes one line (or "#CR", "#Header", "#Line"); see the design note for the exact layout.
  // A log that cannot be opened makes it do nothing.
  void LogWrite(const String& aValue);
  // Logs the exception being handled (call from a catch block), prefixed by Sender's class and
  // name. Outside a catch block it logs just the prefix.
  void LogException(fw::TObject* Sender);
  // OnException may cancel; otherwise logs (with aoLogException) and shows the exception.
  void HandleException(fw::TObject* Sender, const std::exception& E);

  const String& LogMask() const { return FMask; }
  void SetLogMask(const String& Value) { FMask = Value; }
  const String& LogName() const { return FLogName; }
  void SetLogName(const String& Value);
  TPathPrefix LogPrefix() const { return FLogPrefix; }
  void SetLogPrefix(TPathPrefix Value);
  int32_t LogMaxsize() const { return FLogMaxSize; }
  void SetLogMaxsize(int32_t Value) { FLogMaxSize = Value; }
  TLogAction LogMaxAction() const { return FlogAction; }
  void SetLogMaxAction(TLogAction Value) { FlogAction = Value; }
  const TMaxLogSizeEvent& OnMaxLogSize() const { return FOnMaxLogSize; }
  void SetOnMaxLogSize(const TMaxLogSizeEvent& Value) { FOnMaxLogSize = Value; }
  const TOnHeaderWrite& OnHeaderWrite() const { return FOnHeaderWrite; }
  void SetOnHeaderWrite(const TOnHeaderWrite& Value) { FOnHeaderWrite = Value; }
  const TExceptionEvent& OnException() const { return FOnException; }
  void SetOnException(const TExceptionEvent& Value) { FOnException = Value; }

  // ---- application timers: identifiers FD01..FDFA, 0 when all 250 are in use
  uint16_t AddTimer(uint16_t wInterval, const fw::TNotifyEvent& CallProc);
  uint16_t AddTimerExt(uint16_t wInterval, int32_t iCallCount, bool bEnabled,
                       const fw::TNotifyEvent& CallProc);
  // Identifiers outside FD01..FDFA are ignored.
  void RemoveTimer(uint16_t Ident);
  TTimerItem* GetTimer(uint16_t Ident) const;
  TTimerPool* Timers() const { return FTimerPool; }

  // The application's settings control; its blank RegPath means GetDefaultRegPath().
  TIniCtrl* Ini() const { return FIniCtrl; }

  // ---- earlier instance and data exchange
  bool IsPrevRunning() const { return FIsPrevRunning; }
  uint32_t PreviouseAppWin() const { return FPreviouseAppWin; }
  void RegisterDataReceiver(const TOnReceiveData& AReceiver);
  void UnregisterDataReceiver(const TOnReceiveData& AReceiver);
  // Hands ASize bytes to the earlier instance and waits until its receivers have run. Raises
  // EInvalidOperation without an earlier instance; false when it no longer answers.
  bool SendDataToPrevApp(const void* AData, int32_t ASize);

  // ---- stopwatch
  void STWStart();
  int32_t STWStop();
  double STWStopExt();
  double TimerFrequency() const { return static_cast<double>(FTimerFrequency); }

  // ---- session and computer
  // ecRestart ends the session; ecQuit / ecReboot shut down / restart the computer. When the
  // system accepts, the application is told to terminate (Terminated()).
  bool QuitWindows(TExitCode aValue);
  // The power interface used by QuitWindows; the system's session manager by default.
  void SetPowerControl(std::shared_ptr<platform::IPowerControl> Value);
  bool Terminated() const { return FTerminated; }
  void Terminate() { FTerminated = true; }

  // ---- identity and registry path
  const String& Company() const { return FCompany; }
  void SetCompany(const String& Value) { FCompany = Value; }
  const String& Version() const { return FVersion; }
  void SetVersion(const String& Value) { FVersion = Value; }
  // The application's title; the program file's name without extension until set.
  const String& UnicodeTitle() const { return FTitle; }
  void SetUnicodeTitle(const String& Value) { FTitle = Value; }
  // "Software\" + Company\ + title\ + Version\, registry-style with backslashes.
  String GetDefaultRegPath() const;

  TApplicationOptions Options() const { return FOptions; }
  void SetOptions(TApplicationOptions Value) { FOptions = Value; }
  TEditModes EditMode() const { return FEditMode; }
  void SetEditMode(TEditModes Value);
  const fw::TNotifyEvent& OnEditModeChange() const { return FOnEditModeChange; }
  void SetOnEditModeChange(const fw::TNotifyEvent& Value) { FOnEditModeChange = Value; }
  uint8_t DlgEffectDelay() const { return FEffectDelay; }
  void SetDlgEffectDelay(uint8_t Value) { FEffectDelay = Value; }
  fw::TObject* MsgBox() const { return FMsgBoxStyle; }
  void SetMsgBox(fw::TObject* Value) { FMsgBoxStyle = Value; }

  // ---- pictures
  // An 8 x 8 white picture whose pixels with x and y of different parity have aColor. The same
  // object every time, rebuilt only when the colour changes.
  TBitmap* GetBrushBitmap(fw::TColor aColor);
  // The pattern for black, made on first use.
  TBitmap* PatternBitmap();
  TBitmap* CheckBitmap() const { return FCheckBitmap.get(); }
  // Copies the picture (an empty one removes it).
  void SetCheckBitmap(const TBitmap* Value);
  int32_t CheckCustomWidth() const { return FCheckBitmap ? FCheckBitmap->Width() / 6 : 0; }
  int32_t CheckCustomHeight() const { return FCheckBitmap ? FCheckBitmap->Height() : 0; }
  int32_t CheckDefWidth() const { return FCheckWidth; }
  int32_t CheckDefHeight() const { return FCheckHeight; }

  // ---- themes: this platform has no visual styles of its own to switch
  bool UseXPThemes() const;
  // Setting true is refused where the platform has no visual styles.
  void SetUseXPThemes(bool Value);
  bool UseXPThemesOwnOnly() const { return FOwnOnly; }
  void SetUseXPThemesOwnOnly(bool Value) { FOwnOnly = Value; }
  bool XPManifestAvailable() const { return FManifest; }
  bool XPThemesSupported() const;
  bool ThemeUseColorProperty() const { return FThemeUseColorProperty; }
  void SetThemeUseColorProperty(bool Value) { FThemeUseColorProperty = Value; }
  TThemeMode ThemeGlobalMode() const { return FGlobalThemeMode; }
  void SetThemeGlobalMode(TThemeMode Value);
  bool GetThemeModeSupported(TThemeMode Index) const;
  // Tells the forms to re-theme themselves through the hook that the window layer installs.
  void DoThemeChange();
  void SetThemeChangeHook(std::function<void(bool OwnOnly)> Hook) { FThemeHook = std::move(Hook); }

  // How an exception is shown to the user (the window layer installs its message box); by
  // default its message goes to the standard error stream.
  void SetShowExceptionHook(std::function<void(const String& Message)> Hook) {
    FShowException = std::move(Hook);
  }

 private:
  void Init(const String& InstanceName);
  void DetectPrevInstance(const String& InstanceName);
  void ReceiveData(const void* AData, int32_t ASize);
  String DefaultLogName() const;
  String ApplyLogPrefix(const String& Name) const;
  std::vector<String> HeaderLines();
  String LogLine(const String& aValue);
  void LogExceptionText(fw::TObject* Sender, const String& Text);

  String FMask = u"#tdl";
  String FCompany;
  String FVersion;
  String FTitle;
  TApplicationOptions FOptions{aoMouseCtrlActive, aoLogAlwaysClear, aoLogHeader, aoLogNr};
  TIniCtrl* FIniCtrl = nullptr;  // owned as a component
  TEditModes FEditMode{emInsert};
  fw::TNotifyEvent FOnEditModeChange;
  uint8_t FEffectDelay = 3;
  std::unique_ptr<TBitmap> FMonoPattern;
  std::unique_ptr<TBitmap> FPatternBitmap;
  fw::TColor FLastColor = 0x1FFFFFFF;
  TTimerPool* FTimerPool = nullptr;  // owned as a component
  TPathPrefix FLogPrefix = ppProgram;
  String FLogName;
  int32_t FLogMaxSize = -1;
  uint8_t FUpdate = 0;
  int32_t FCounter = 0;
  TLogAction FlogAction = laNone;
  TMaxLogSizeEvent FOnMaxLogSize;
  TOnHeaderWrite FOnHeaderWrite;
  int64_t FTimerFrequency = 0;
  int64_t FStartTime = 0;
  std::unique_ptr<TBitmap> FCheckBitmap;
  fw::TObject* FMsgBoxStyle = nullptr;
  std::unique_ptr<platform::TSharedMemory> FMHandle;
  bool FIsPrevRunning = false;
  uint32_t FPrevMonWnd = 0;
  std::unique_ptr<platform::TInstanceReceiver> FMonWnd;
  std::vector<TDataReceiverItem> FDataReceivers;
  uint32_t FPreviouseAppWin = 0;
  TExceptionEvent FOnException;
  int32_t FCheckHeight = 0;
  int32_t FCheckWidth = 0;
  bool FOwnOnly = false;
  bool FUseXPThemes = true;
  bool FManifest = false;
  bool FThemeUseColorProperty = true;
  TThemeMode FGlobalThemeMode = ttmPlatform;

  std::shared_ptr<platform::IPowerControl> FPower;
  bool FTerminated = false;
  std::function<void(bool)> FThemeHook;
  std::function<void(const String&)> FShowException;
};

// The program's application object while one exists (the first one created), else null.
TApplication* Application();

// Passes the exception being handled to the application's HandleException, or shows it on the
// standard error stream when there is no application object. Call from a catch block.
void HandleApplicationException(fw::TObject* Sender);

}  // namespace kal
