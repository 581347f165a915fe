/*
 * Implements the services object and the global pointer to the first one created. Construction
 * derives the title and log name from the program file, claims or inspects the shared instance
 * block, creates the timer pool and settings control, and registers the first object as the global
 * application and registry path source; destruction undoes that and frees its timer slots. Each
 * LogWrite sizes, rotates and opens the file anew through TLogFile. Timer slots live in one
 * process-wide table, so identifiers stay unique across objects.
 */
#include "support/AppServices.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "framework/DateTime.h"
#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/MessageLoop.h"
#include "framework/TickCount.h"
#include "platform/instance/InstanceChannel.h"
#include "platform/environment/LocaleFormats.h"
#include "platform/desktop/PowerControl.h"
#include "platform/instance/SharedMemory.h"
#include "platform/environment/KnownFolders.h"
#include "support/FilePaths.h"
#include "support/Strings.h"

namespace kal {

namespace {

#ifdef _WIN32
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

// The check-box image size where the platform has no stock check-box picture to measure.
constexpr int32_t kCheckBoxSize = 13;

// Set by the first TApplication whose Init finds it null, and cleared only by that object's
// destructor.
TApplication* gApplication = nullptr;
// Which application timer slots (identifier FD00 + n for slot n, 1-based) are in use.
std::array<bool, kAppTimerSlots> gTimerSlots{};

// Four 32-bit fields: pid, pid, main window, socket token.
constexpr size_t kBlockSize = 16;

// Reads four bytes from at, low byte first, e.g. 01 02 00 00 gives 0x201; at + 3 must lie within
// the span.
uint32_t GetLE32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void PutLE32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

String ExceptionMessage(const std::exception& E) {
  if (const auto* own = dynamic_cast<const fw::Exception*>(&E)) return own->Message();
  return fw::FromUtf8(E.what());
}

// Fixed-width upper-case hex filled from the right, two digits per byte, e.g. 0x1A on a 64-bit
// build gives 000000000000001A.
String AddressText(const void* address) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  auto value = reinterpret_cast<uintptr_t>(address);
  String out(sizeof(uintptr_t) * 2, u'0');
  for (size_t i = out.size(); i-- > 0; value >>= 4) out[i] = kHex[value & 0xF];
  return out;
}


String WithRegistryBackslash(const String& text) {
  return !text.empty() && text.back() == u'\\' ? text : text + u'\\';
}

// Serves as the registry path source while an application exists; the fallback runs only when none
// does.
String ApplicationRegPath() {
  return gApplication != nullptr ? gApplication->GetDefaultRegPath()
                                 : u"Software\\" + platform::ProgramFile() + u"\\";
}

void ShowOnStandardError(const String& message) {
  std::cerr << fw::ToUtf8(message) << std::endl;
}

// A log file opened for one write, closed when the object goes.
class TLogFile {
 public:
  // Truncates with create and appends otherwise; a failed open leaves FFile null, which IsOpen
  // reports and the destructor skips. Callers check IsOpen before writing.
  TLogFile(const String& name, bool create)
      : FFile(std::fopen(fw::ToUtf8(name).c_str(), create ? "wb" : "ab")) {}
  ~TLogFile() {
    if (FFile != nullptr) std::fclose(FFile);
  }
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  bool IsOpen() const { return FFile != nullptr; }
  void WriteLine(const String& line) {
    const std::string bytes = fw::ToUtf8(line) + kLineBreak;
    std::fwrite(bytes.data(), 1, bytes.size(), FFile);
  }
  void WriteRaw(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), FFile); }

 private:
  std::FILE* FFile;
};

}  // namespace

TApplication* Application() { return gApplication; }

// Rethrows the exception in flight to classify it, so it must be called inside a catch block; a
// non-standard exception becomes a framework exception with a fixed message.
void HandleApplicationException(fw::TObject* Sender) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (gApplication != nullptr) {
      gApplication->HandleException(Sender, e);
    } else {
      ShowOnStandardError(ExceptionMessage(e));
    }
  } catch (...) {
    const fw::Exception unknown(u"Unknown exception");
    if (gApplication != nullptr) {
      gApplication->HandleException(Sender, unknown);
    } else {
      ShowOnStandardError(unknown.Message());
    }
  }
}

// ---- creation and destruction

TApplication::TApplication() : fw::TComponent(nullptr) {
  Init(ExtractFileName(platform::ProgramFile()));
}

TApplication::TApplication(const String& InstanceName) : fw::TComponent(nullptr) {
  Init(InstanceName);
}

void TApplication::Init(const String& InstanceName) {
  const String program = ExtractFileName(platform::ProgramFile());
  const size_t dot = ExtensionDot(program);
  // The title is the name before its extension's dot, e.g. "tool.exe" gives "tool"; a name without
  // one is kept whole.
  FTitle = dot == String::npos ? program : program.substr(0, dot);
  FLogName = DefaultLogName();

  if (!InstanceName.empty()) DetectPrevInstance(InstanceName);

  FTimerPool = TTimerPool::CreateRunTime(this, 50);
  FIniCtrl = new TIniCtrl(this);
  FTimerFrequency = fw::QueryPerformanceFrequency();
  FCheckWidth = kCheckBoxSize;
  FCheckHeight = kCheckBoxSize;
  // Only the first object registers; a second keeps its own state but is never returned by
  // Application().
  if (gApplication == nullptr) {
    gApplication = this;
    SetDefaultRegPathFunc(&ApplicationRegPath);
  }
}

TApplication::~TApplication() {
  // Only the registered object clears the globals, so freeing a second object leaves the first in
  // place.
  if (gApplication == this) {
    gApplication = nullptr;
    SetDefaultRegPathFunc(nullptr);
  }
  // The receiver goes first so no later instance's data arrives while the rest is torn down.
  FMonWnd.reset();
  FMHandle.reset();
  FDataReceivers.clear();
  // Our application timers give their slots back; the slot table outlives this object.
  if (FTimerPool != nullptr) {
    // Only slots whose identifiers this object's pool holds are freed; slots taken through another
    // object stay reserved.
    for (int slot = 1; slot <= kAppTimerSlots; ++slot) {
      if (FTimerPool->IndexOf(static_cast<uint16_t>(kAppTimerBase + slot)) >= 0) {
        gTimerSlots[static_cast<size_t>(slot - 1)] = false;
      }
    }
  }
  BeforeDestruction();
}

void TApplication::DetectPrevInstance(const String& InstanceName) {
  const String blockName = UpperCase(InstanceName);
  // An existing block's owner counts as alive only if its pid runs and, when it recorded a token,
  // that socket answers; a dead owner's recorded socket is removed as stale.
  auto isAlive = [](std::span<const uint8_t> bytes) {
    const uint32_t pid = GetLE32(bytes, 0);
    const uint32_t token = GetLE32(bytes, 12);
    // A process id can be reused after a crash, so a live process must also answer on the
    // instance socket it recorded.
    const bool alive =
        platform::ProcessExists(pid) && (token == 0 || platform::InstanceAnswers(token));
    if (!alive) platform::RemoveStaleInstanceSocket(token);
    return alive;
  };
  // Fills a block this process creates; the receiver is made first because its token goes into
  // bytes 12-15.
  auto initialize = [this](std::span<uint8_t> bytes) {
    FMonWnd = std::make_unique<platform::TInstanceReceiver>(
        [this](uint32_t, const void* data, int32_t size) { ReceiveData(data, size); });
    const uint32_t pid = platform::CurrentProcessId();
    PutLE32(bytes, 0, pid);
    PutLE32(bytes, 4, pid);
    PutLE32(bytes, 8, 0);
    PutLE32(bytes, 12, FMonWnd->Token());
  };
  try {
    FMHandle = platform::TSharedMemory::CreateOrOpen(blockName, kBlockSize, isAlive, initialize);
  } catch (const fw::Exception&) {
    // Without a shared block the program still runs; it only cannot see or serve other
    // instances, as when the detection is switched off.
    FMonWnd.reset();
    return;
  }
  // With a live earlier instance this process serves no data, so its receiver goes; the earlier
  // one's application field and token are kept for SendDataToPrevApp.
  FIsPrevRunning = FMHandle->Existed();
  if (FIsPrevRunning) {
    FMonWnd.reset();
    FPreviouseAppWin = GetLE32(FMHandle->Bytes(), 4);
    FPrevMonWnd = GetLE32(FMHandle->Bytes(), 12);
  }
}

// ---- data exchange

void TApplication::RegisterDataReceiver(const TOnReceiveData& AReceiver) {
  // A handler already registered is not added twice, so it runs once per data block.
  for (const TDataReceiverItem& item : FDataReceivers) {
    if (item.Handler == AReceiver) return;
  }
  FDataReceivers.push_back(TDataReceiverItem{AReceiver});
}

void TApplication::UnregisterDataReceiver(const TOnReceiveData& AReceiver) {
  for (auto it = FDataReceivers.begin(); it != FDataReceivers.end(); ++it) {
    if (it->Handler == AReceiver) {
      FDataReceivers.erase(it);
      return;
    }
  }
}

bool TApplication::SendDataToPrevApp(const void* AData, int32_t ASize) {
  if (!FIsPrevRunning) throw fw::EInvalidOperation(u"No previous app instance running.");
  return platform::SendToInstance(FPrevMonWnd, 0, AData, ASize);
}

void TApplication::ReceiveData(const void* AData, int32_t ASize) {
  // A handler may register or unregister receivers; the newest-first walk works on the list as
  // it was when the data arrived.
  const std::vector<TDataReceiverItem> receivers = FDataReceivers;
  try {
    for (auto it = receivers.rbegin(); it != receivers.rend(); ++it) {
      if (it->Handler) it->Handler(this, AData, ASize);
    }
  } catch (...) {
    // A throwing handler stops the older handlers after it; the exception goes to the
    // application's exception path.
    HandleApplicationException(this);
  }
}

// ---- log file

String TApplication::DefaultLogName() const {
  return ApplyLogPrefix(ChangeFileExt(platform::ProgramFile(), u".LOG"));
}

String TApplication::ApplyLogPrefix(const String& Name) const {
  // ppFixed keeps the name as given; any other prefix replaces its directory with the prefix's
  // path.
  if (FLogPrefix == ppFixed) return Name;
  return GetPrefixPath(FLogPrefix) + ExtractFileName(Name);
}

void TApplication::SetLogName(const String& Value) {
  String name = Value;
  // A blank value falls back to the program's .LOG name, and a name without an extension gets
  // .LOG, e.g. "trace" becomes "trace.LOG".
  if (IsBlank(name)) {
    name = ChangeFileExt(platform::ProgramFile(), u".LOG");
  } else if (ExtensionDot(name) == String::npos) {
    name += u".LOG";
  }
  FLogName = ApplyLogPrefix(name);
}

void TApplication::SetLogPrefix(TPathPrefix Value) {
  if (Value == FLogPrefix) return;
  FLogPrefix = Value;
  // Re-applies the prefix to the current name; switching to ppFixed keeps the directory the old
  // prefix gave.
  SetLogName(FLogName);
}

std::vector<String> TApplication::HeaderLines() {
  const fw::TDateTime now = fw::Now();
  std::vector<String> lines;
  lines.push_back(String());
  lines.push_back(u"LogFile started: " + platform::FormatShortDate(now) + u" " +
                  platform::FormatLongTime(now));
  lines.push_back(u"Application    : " + FTitle);
  lines.push_back(u"Path/ExeName   : " + platform::ProgramFile());
  if (!IsBlank(FVersion)) lines.push_back(u"Version        : " + FVersion);
  if (FOnHeaderWrite) {
    fw::TStringList extra;
    FOnHeaderWrite(this, extra);
    // The handler's lines form one block followed by a line break of its own.
    String block;
    for (int i = 0; i < extra.Count(); ++i) {
      if (i > 0) block += fw::FromUtf8(kLineBreak);
      block += extra.Strings(i);
    }
    if (extra.Count() > 0) block += fw::FromUtf8(kLineBreak);
    lines.push_back(block);
  }
  lines.push_back(String(80, u'*'));
  lines.push_back(String());
  lines.push_back(u"Entries:");
  return lines;
}

String TApplication::LogLine(const String& aValue) {
  String line;
  const fw::TDateTime now = fw::Now();
  // Each mask character adds a part: # the five-digit counter and ": ", t and d the bracketed time
  // and date (each only with its option), l the text, anything else nothing. The default mask
  // "#tdl" with default options, counter 7 and text "x" gives "00007: x".
  for (const char16_t c : FMask) {
    switch (c) {
      case u'#':
        if (FOptions.Contains(aoLogNr)) line += fw::Format(u"%.5d", {FCounter}) + u": ";
        break;
      case u't':
        if (FOptions.Contains(aoLogTime)) line += u" [" + platform::FormatLongTime(now) + u"]";
        break;
      case u'd':
        if (FOptions.Contains(aoLogDate)) line += u" [" + platform::FormatShortDate(now) + u"]";
        break;
      case u'l':
        line += aValue;
        break;
      default:
        break;
    }
  }
  return line;
}

void TApplication::LogWrite(const String& aValue) {
  const std::filesystem::path path = fw::ToPath(FLogName);
  bool startAnew = false;
  // Size limits below 101 bytes, including the default -1, turn rotation off.
  if (FLogMaxSize >= 101) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // OnMaxLogSize may cancel the whole write; otherwise laClearLog starts anew and laBackupLog
    // renames the log to the first free .l0, .l1, ... name.
    if (!ec && size > static_cast<uintmax_t>(FLogMaxSize)) {
      bool cancel = false;
      if (FOnMaxLogSize) FOnMaxLogSize(this, FLogName, cancel);
      if (cancel) return;
      if (FlogAction == laClearLog) {
        startAnew = true;
      } else if (FlogAction == laBackupLog) {
        for (int n = 0;; ++n) {
          const String backup = ChangeFileExt(FLogName, u".l" + fw::IntToStr(n));
          const std::filesystem::path backupPath = fw::ToPath(backup);
          if (std::filesystem::exists(backupPath, ec)) continue;
          std::filesystem::rename(path, backupPath, ec);
          break;
        }
        // A log that could not be moved aside is kept and appended to: starting it anew would
        // throw away the entries the backup was meant to keep.
        if (!ec) {
          fw::ProcessMessages();
          startAnew = true;
        }
      }
    }
  }

  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  // Truncates when the file is missing, after rotation, or with aoLogAlwaysClear until this
  // object's first successful write (FUpdate still 0).
  const bool create =
      !exists || startAnew || (FOptions.Contains(aoLogAlwaysClear) && FUpdate == 0);
  TLogFile file(FLogName, create);
  if (!file.IsOpen()) return;

  if (startAnew || (FUpdate == 0 && FOptions.Contains(aoLogHeader))) {
    for (const String& line : HeaderLines()) file.WriteLine(line);
  }
  // Three reserved texts write a blank line, a header or an 80-asterisk rule without counting; any
  // other text advances the counter first, so the first entry is 00001.
  if (aValue == u"#CR") {
    file.WriteLine(String());
  } else if (aValue == u"#Header") {
    for (const String& line : HeaderLines()) file.WriteLine(line);
  } else if (aValue == u"#Line") {
    file.WriteLine(String(80, u'*'));
  } else {
    ++FCounter;
    file.WriteLine(LogLine(aValue));
  }
  // Reached only after a successful open, so later writes append and skip the automatic header.
  FUpdate = 1;
}

void TApplication::LogExceptionText(fw::TObject* Sender, const String& Text) {
  String prefix;
  // A named component gives "TButton (Name: Ok): ", an unnamed object its class only, and a null
  // Sender no prefix.
  if (auto* component = dynamic_cast<fw::TComponent*>(Sender);
      component != nullptr && !component->Name().empty()) {
    prefix = component->ClassName() + u" (Name: " + component->Name() + u"): ";
  } else if (Sender != nullptr) {
    prefix = Sender->ClassName() + u": ";
  }
  LogWrite(prefix + Text);
}

void TApplication::LogException(fw::TObject* Sender) {
  String text;
  // The logged address is the caught exception object's; a non-standard exception logs zeros.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text = ExceptionMessage(e) + u", Address: " + AddressText(&e);
    } catch (...) {
      text = u"Unknown exception, Address: " + AddressText(nullptr);
    }
  }
  LogExceptionText(Sender, text);
}

void TApplication::HandleException(fw::TObject* Sender, const std::exception& E) {
  bool cancel = false;
  // OnException can suppress both logging and display.
  if (FOnException) FOnException(Sender, E, cancel);
  if (cancel) return;
  if (FOptions.Contains(aoLogException)) {
    LogExceptionText(Sender, ExceptionMessage(E) + u", Address: " + AddressText(&E));
  }
  if (FShowException) {
    FShowException(ExceptionMessage(E));
  } else {
    ShowOnStandardError(ExceptionMessage(E));
  }
}

// ---- application timers

uint16_t TApplication::AddTimer(uint16_t wInterval, const fw::TNotifyEvent& CallProc) {
  return AddTimerExt(wInterval, -1, true, CallProc);
}

uint16_t TApplication::AddTimerExt(uint16_t wInterval, int32_t iCallCount, bool bEnabled,
                                   const fw::TNotifyEvent& CallProc) {
  // Takes the lowest free slot, e.g. with slots 1 and 2 taken the timer gets FD03.
  for (int slot = 1; slot <= kAppTimerSlots; ++slot) {
    if (gTimerSlots[static_cast<size_t>(slot - 1)]) continue;
    const auto ident = static_cast<uint16_t>(kAppTimerBase + slot);
    FTimerPool->AddTimerExt(ident, wInterval, iCallCount, bEnabled, CallProc);
    gTimerSlots[static_cast<size_t>(slot - 1)] = true;
    return ident;
  }
  return 0;
}

void TApplication::RemoveTimer(uint16_t Ident) {
  // Slot n belongs to identifier FD00 + n, so FD03 frees slot 3.
  if (Ident <= kAppTimerBase || Ident > kAppTimerBase + kAppTimerSlots) return;
  FTimerPool->RemoveTimer(Ident);
  gTimerSlots[static_cast<size_t>(Ident - kAppTimerBase - 1)] = false;
}

TTimerItem* TApplication::GetTimer(uint16_t Ident) const { return FTimerPool->GetTimer(Ident); }

// ---- stopwatch

void TApplication::STWStart() { FStartTime = fw::QueryPerformanceCounter(); }

double TApplication::STWStopExt() {
  // Without a counter frequency the reading is 0 rather than a division by zero.
  if (FTimerFrequency == 0) return 0;
  return static_cast<double>(fw::QueryPerformanceCounter() - FStartTime) /
         static_cast<double>(FTimerFrequency);
}

// Milliseconds truncated toward zero, e.g. 1.2345 s gives 1234.
int32_t TApplication::STWStop() { return static_cast<int32_t>(std::trunc(STWStopExt() * 1000)); }

// ---- session and computer

void TApplication::SetPowerControl(std::shared_ptr<platform::IPowerControl> Value) {
  FPower = std::move(Value);
}

bool TApplication::QuitWindows(TExitCode aValue) {
  const std::shared_ptr<platform::IPowerControl> power =
      FPower ? FPower : platform::SystemPowerControl();
  bool accepted = false;
  // Logging off needs no privilege; power-off and reboot first request the shutdown privilege and
  // return false if it is refused. Only an accepted request terminates the application.
  if (aValue == ecRestart) {
    accepted = power->LogOff();
  } else {
    if (!power->EnableShutdownPrivilege()) return false;
    accepted = aValue == ecQuit ? power->PowerOff() : power->Reboot();
  }
  if (accepted) Terminate();
  return accepted;
}

// ---- identity

String TApplication::GetDefaultRegPath() const {
  // Company and Version appear only when not blank, and a blank title falls back to the program
  // file path. Company "Co", title "Tool" and no version give Software\Co\Tool\.
  String path = u"Software\\";
  if (!IsBlank(FCompany)) path += WithRegistryBackslash(FCompany);
  path += WithRegistryBackslash(IsBlank(FTitle) ? platform::ProgramFile() : FTitle);
  if (!IsBlank(FVersion)) path += WithRegistryBackslash(FVersion);
  return path;
}

void TApplication::SetEditMode(TEditModes Value) {
  if (Value == FEditMode) return;
  FEditMode = Value;
  if (FOnEditModeChange) FOnEditModeChange(this);
}

// ---- pictures

TBitmap* TApplication::GetBrushBitmap(fw::TColor aColor) {
  if (!FPatternBitmap) FPatternBitmap = std::make_unique<TBitmap>();
  // Rebuilt on a colour change or when empty; (0,0) stays white and (1,0) takes the colour, a
  // checkerboard.
  if (aColor != FLastColor || FPatternBitmap->Empty()) {
    FPatternBitmap->SetSize(8, 8, fw::clWhite);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        if ((x % 2) != (y % 2)) FPatternBitmap->SetPixel(x, y, aColor);
      }
    }
    FLastColor = aColor;
  }
  return FPatternBitmap.get();
}

TBitmap* TApplication::PatternBitmap() {
  if (!FMonoPattern) {
    FMonoPattern = std::make_unique<TBitmap>(8, 8, fw::clWhite);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        if ((x % 2) != (y % 2)) FMonoPattern->SetPixel(x, y, fw::clBlack);
      }
    }
  }
  return FMonoPattern.get();
}

void TApplication::SetCheckBitmap(const TBitmap* Value) {
  // Value is copied into an owned bitmap, so the caller keeps ownership of it.
  if (Value == nullptr || Value->Empty()) {
    FCheckBitmap.reset();
    return;
  }
  if (!FCheckBitmap) FCheckBitmap = std::make_unique<TBitmap>();
  FCheckBitmap->Assign(*Value);
}

// ---- themes

namespace {
// This platform's windows have no switchable visual styles.
constexpr bool kPlatformStylesAvailable = false;
}  // namespace

bool TApplication::UseXPThemes() const { return FUseXPThemes && kPlatformStylesAvailable; }

void TApplication::SetUseXPThemes(bool Value) {
  // Turning styles on is ignored where none exist; turning them off is recorded.
  if (Value && !kPlatformStylesAvailable) return;
  if (Value == FUseXPThemes) return;
  FUseXPThemes = Value;
  if (kPlatformStylesAvailable && !ComponentState().Contains(fw::csDesigning)) DoThemeChange();
}

bool TApplication::XPThemesSupported() const { return kPlatformStylesAvailable && FUseXPThemes; }

void TApplication::SetThemeGlobalMode(TThemeMode Value) {
  if (Value == FGlobalThemeMode) return;
  FGlobalThemeMode = Value;
  DoThemeChange();
}

// ttmNone is always supported, ttmPlatform only with platform styles, ttmNative never.
bool TApplication::GetThemeModeSupported(TThemeMode Index) const {
  switch (Index) {
    case ttmNone:
      return true;
    case ttmPlatform:
      return kPlatformStylesAvailable;
    case ttmNative:
      return false;
  }
  return false;
}

void TApplication::DoThemeChange() {
  // Nothing happens until the window layer installs a hook.
  if (FThemeHook) FThemeHook(FOwnOnly);
}

}  // namespace kal
