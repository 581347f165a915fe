// Named file mappings in the session's own namespace ("Local\"), so one user's running program is
// seen by that user's later starts only. A mapping lives as long as a process holds it, so an
// owner that ended takes its block with it; a block that outlived its owner (a later instance
// still holds it) is taken over in place. Creating is serialised by a named mutex.
#include "platform/instance/SharedMemory.h"

#include <cstring>

#include "framework/Exceptions.h"
#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

HANDLE AsHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

// The system keeps handle values within 32 bits (they pass between 32- and 64-bit processes).
int AsFd(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

std::wstring Wide(const String& text) { return std::wstring(text.begin(), text.end()); }

// Object names allow no "\" after the namespace.
std::wstring SystemBlockName(const String& name) {
  std::wstring base = Wide(name);
  for (wchar_t& c : base) {
    if (c == L'\\') c = L'_';
  }
  return L"Local\\kalvenka-" + base;
}

class TCreationLock {
 public:
  explicit TCreationLock(const std::wstring& name) {
    FMutex = CreateMutexW(nullptr, FALSE, (name + L".lock").c_str());
    if (!FMutex) throw fw::EOutOfResources(u"Cannot create the instance lock");
    // An owner that ended while holding it leaves it abandoned, which still hands it over.
    const DWORD waited = WaitForSingleObject(FMutex, 0xFFFFFFFFu);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(FMutex);
      throw fw::EOutOfResources(u"Cannot take the instance lock");
    }
  }
  ~TCreationLock() {
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
  }
  TCreationLock(const TCreationLock&) = delete;
  TCreationLock& operator=(const TCreationLock&) = delete;

 private:
  HANDLE FMutex = nullptr;
};

}  // namespace

bool ProcessExists(uint32_t Pid) {
  if (Pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, Pid);
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's process
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

String InstanceDirectory() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                              SHGFP_TYPE_CURRENT, path))) {
    throw fw::EOutOfResources(u"No local application data directory for the instance files");
  }
  const std::wstring own = std::wstring(path) + L"\\kalvenka";
  if (!CreateDirectoryW(own.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    throw fw::EOutOfResources(u"Cannot create the instance directory " +
                              String(own.begin(), own.end()));
  }
  return String(own.begin(), own.end());
}

std::unique_ptr<TSharedMemory> TSharedMemory::CreateOrOpen(const String& Name, size_t Size,
                                                           const TLivenessCheck& IsAlive,
                                                           const TInitializer& Initialize) {
  std::unique_ptr<TSharedMemory> block(new TSharedMemory());
  const std::wstring name = SystemBlockName(Name);
  block->FSystemName = fw::ToUtf8(String(name.begin(), name.end()));
  TCreationLock lock(name);

  const uint64_t size64 = Size;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(size64 >> 32), static_cast<DWORD>(size64),
                                      name.c_str());
  if (!mapping) {
    throw fw::EOutOfResources(u"Cannot create the shared memory block " + Name);
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, Size);
  if (!view) {
    CloseHandle(mapping);
    throw fw::EOutOfResources(u"Cannot map the shared memory block " + Name);
  }
  auto* bytes = static_cast<uint8_t*>(view);
  if (existed) {
    std::vector<uint8_t> current(bytes, bytes + Size);
    if (!IsAlive || IsAlive(current)) {
      UnmapViewOfFile(view);
      block->FHandle = AsFd(mapping);
      block->FExisted = true;
      block->FBytes = std::move(current);
      return block;
    }
    // Held open by a later instance after its owner ended: this process takes it over.
  }
  std::vector<uint8_t> fresh(Size, 0);
  try {
    if (Initialize) Initialize(fresh);
  } catch (...) {
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    throw;
  }
  std::memcpy(bytes, fresh.data(), Size);
  UnmapViewOfFile(view);
  block->FHandle = AsFd(mapping);
  block->FExisted = false;
  block->FBytes = std::move(fresh);
  return block;
}

TSharedMemory::~TSharedMemory() {
  // The name goes with the last handle: the owner's close removes it unless a later instance
  // still holds the block.
  if (FHandle >= 0) CloseHandle(AsHandle(FHandle));
}

}  // namespace kal::platform
