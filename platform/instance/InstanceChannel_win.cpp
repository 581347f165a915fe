// The instance channel on a named pipe ("\\.\pipe\kalvenka-USER-TOKEN"), served by one thread
// with overlapped I/O, so that a stop or a stalled client never keeps it waiting. Deliveries
// reach the owner thread through its message window exactly as on POSIX; the wire format is the
// same.
#include "platform/instance/InstanceChannel.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/MessageWindow.h"
#include "platform/base/WindowsApi.h"
#include "platform/environment/KnownFolders.h"

namespace kal::platform {

namespace {

// Every message starts with these four bytes, then the ident and the payload size as little-endian
// 32-bit values, then the payload; ServeClient drops a connection whose first four bytes differ.
constexpr uint8_t kMagic[4] = {'K', 'A', 'L', 'D'};
// A client that stops sending for this long is dropped.
constexpr DWORD kReadTimeoutMs = 5000;
// The server thread posts this message with the delivery's serial as wParam, and the window
// callback passes that serial to Deliver on the owner thread.
const uint32_t kDeliverMessage = fw::RegisterWindowMessage(u"KalInstanceDelivery");

// Lives on the server thread's stack in ServeClient while Current points at it; Done is written
// under Lock and announced through Handled.
struct TDelivery {
  uint32_t Ident = 0;
  const void* Data = nullptr;
  int32_t Size = 0;
  bool Done = false;
};

// Reads four bytes, lowest first: 01 02 00 00 gives 0x0201 = 513.
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A backslash in the user name is written as '_', and when CurrentUserName fails the user part is
// left out; token 0x2a then gives a name ending in "-0000002a".
std::wstring PipeName(uint32_t Token) {
  // Pipe names are seen by every session: the user's name keeps one user's instances apart from
  // another's.
  fw::Char user[257] = {};
  uint32_t room = 0;
  std::wstring name = L"\\\\.\\pipe\\kalvenka-";
  if (CurrentUserName(user, room) == unOk) {
    for (size_t i = 0; user[i]; ++i) name += user[i] == u'\\' ? L'_' : static_cast<wchar_t>(user[i]);
  }
  // Room for '-', eight hex digits and the terminator.
  wchar_t token[16];
  swprintf(token, 16, L"-%08x", Token);
  return name + token;
}

// One overlapped transfer that ends with its bytes, a stop, or the time-out.
bool Transfer(HANDLE pipe, HANDLE stop, void* buffer, DWORD size, bool write) {
  // A pipe may move fewer bytes than asked, so each round continues from where the last one ended,
  // with a fresh OVERLAPPED and the shared manual-reset event reset first.
  auto* bytes = static_cast<uint8_t*>(buffer);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return false;
  bool ok = true;
  while (size > 0 && ok) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD done = 0;
    const BOOL started = write ? WriteFile(pipe, bytes, size, &done, &overlapped)
                               : ReadFile(pipe, bytes, size, &done, &overlapped);
    // An immediate completion and ERROR_IO_PENDING both go on to the same wait and
    // GetOverlappedResult.
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
      ok = false;
      break;
    }
    HANDLE waits[2] = {event, stop};
    // With no stop event only the transfer is awaited; WAIT_OBJECT_0 + 1 means a stop and
    // WAIT_TIMEOUT means 5000 ms went by.
    const DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, kReadTimeoutMs);
    if (waited != WAIT_OBJECT_0) {
      // The cancelled operation is waited for so that the system is done with the stack OVERLAPPED
      // and the buffer before they go out of scope.
      CancelIo(pipe);
      GetOverlappedResult(pipe, &overlapped, &done, TRUE);
      ok = false;
      break;
    }
    // A round that moved zero bytes counts as failure, so a closed peer cannot keep the loop
    // spinning.
    if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE) || done == 0) {
      ok = false;
      break;
    }
    bytes += done;
    size -= done;
  }
  CloseHandle(event);
  return ok;
}

// The receiver never picks token 0, so 0 names nothing; only ERROR_PIPE_BUSY is retried, waiting
// up to 2000 ms each time, for at most ten attempts.
HANDLE ConnectTo(uint32_t Token) {
  if (Token == 0) return INVALID_HANDLE_VALUE;
  const std::wstring name = PipeName(Token);
  for (int attempt = 0; attempt < 10; ++attempt) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    // The server is between two clients: wait for its next instance.
    if (::GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 2000)) break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// The pipe name is copied character by character into a String.
String InstanceSocketPath(uint32_t Token) {
  const std::wstring name = PipeName(Token);
  return String(name.begin(), name.end());
}

struct TInstanceReceiver::TImpl {
  THandler Handler;
  uint32_t Token = 0;
  std::wstring Name;
  // Created with a single instance, so clients are served one at a time and the others see
  // ERROR_PIPE_BUSY.
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  // Manual-reset event set by the destructor; it stays set, so every wait that follows sees it.
  HANDLE Stop = nullptr;
  std::unique_ptr<fw::TMessageWindow> Window;
  std::thread Server;

  // Guards Current, CurrentSerial, Stopping and the Done flag of the delivery that Current points
  // at.
  std::mutex Lock;
  std::condition_variable Handled;
  TDelivery* Current = nullptr;
  // Bumped for each delivery, so a posted message that arrives after its delivery ended no longer
  // matches and Deliver ignores it.
  uintptr_t CurrentSerial = 0;
  bool Stopping = false;

  void Deliver(uintptr_t serial);
  void Serve();
  void ServeClient();
};

// Connects one client, serves it, disconnects and repeats, until Stop is set or a connect fails.
void TInstanceReceiver::TImpl::Serve() {
  HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (;;) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = connected;
    ResetEvent(connected);
    bool client = false;
    if (ConnectNamedPipe(Pipe, &overlapped)) {
      client = true;
    } else if (::GetLastError() == ERROR_PIPE_CONNECTED) {
      client = true;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
      HANDLE waits[2] = {connected, Stop};
      const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, fw::INFINITE);
      if (waited != WAIT_OBJECT_0) {
        CancelIo(Pipe);
        DWORD ignored = 0;
        GetOverlappedResult(Pipe, &overlapped, &ignored, TRUE);
        break;
      }
      DWORD ignored = 0;
      client = GetOverlappedResult(Pipe, &overlapped, &ignored, FALSE) != 0;
    } else {
      break;
    }
    if (client) ServeClient();
    // Runs after both served and failed clients, freeing the single instance for the next one.
    DisconnectNamedPipe(Pipe);
    if (WaitForSingleObject(Stop, 0) == WAIT_OBJECT_0) break;
  }
  CloseHandle(connected);
}

// Reads the header and payload, hands them to the owner thread, waits for the handler and answers
// with one byte.
void TInstanceReceiver::TImpl::ServeClient() {
  uint8_t header[12];
  // A client that only checks whether we answer closes without sending anything.
  if (!Transfer(Pipe, Stop, header, sizeof header, false)) return;
  if (std::memcmp(header, kMagic, 4) != 0) return;
  const uint32_t ident = GetLE32(header + 4);
  const uint32_t size = GetLE32(header + 8);
  // An oversized size is refused before anything is allocated for it.
  if (size > static_cast<uint32_t>(kMaxInstanceData)) return;
  std::vector<uint8_t> data(size);
  if (size > 0 && !Transfer(Pipe, Stop, data.data(), size, false)) return;

  TDelivery delivery{ident, data.data(), static_cast<int32_t>(size)};
  uintptr_t serial = 0;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // The destructor has begun, so nothing is posted to a window that is about to go.
    if (Stopping) return;
    Current = &delivery;
    serial = ++CurrentSerial;
  }
  bool handled = false;
  // If the post fails, handled stays false and the client gets 0. Otherwise this waits until
  // Deliver sets Done or the destructor sets Stopping.
  if (Window->Post(kDeliverMessage, serial, 0)) {
    std::unique_lock<std::mutex> guard(Lock);
    Handled.wait(guard, [&] { return delivery.Done || Stopping; });
    handled = delivery.Done;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Cleared before delivery leaves scope, so a late Deliver with this serial finds nothing.
    Current = nullptr;
  }
  // Deliver also sets Done when the handler throws, so 1 means only that the handler ran.
  uint8_t answer = handled ? 1 : 0;
  Transfer(Pipe, Stop, &answer, 1, true);
  // Waits until the client has read the answer, so the disconnect that follows does not discard
  // it.
  FlushFileBuffers(Pipe);
}

// Runs on the owner thread; the handler is called without Lock held, and Done is set and announced
// whether the handler returns or throws, after which the exception goes on to the caller.
void TInstanceReceiver::TImpl::Deliver(uintptr_t serial) {
  TDelivery* delivery = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (Current == nullptr || serial != CurrentSerial || Stopping) return;
    delivery = Current;
  }
  try {
    if (Handler) Handler(delivery->Ident, delivery->Data, delivery->Size);
  } catch (...) {
    std::lock_guard<std::mutex> guard(Lock);
    delivery->Done = true;
    Handled.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> guard(Lock);
  delivery->Done = true;
  Handled.notify_all();
}

// The window is made first, on the constructing thread, so deliveries run there; then a random
// nonzero token is tried up to eight times.
TInstanceReceiver::TInstanceReceiver(THandler Handler) : FImpl(std::make_unique<TImpl>()) {
  TImpl& impl = *FImpl;
  impl.Handler = std::move(Handler);
  impl.Window = std::make_unique<fw::TMessageWindow>(
      [&impl](uint32_t Msg, fw::WPARAM wParam, fw::LPARAM) -> fw::LRESULT {
        if (Msg == kDeliverMessage) impl.Deliver(wParam);
        return 0;
      });
  std::random_device random;
  for (int attempt = 0; attempt < 8 && impl.Pipe == INVALID_HANDLE_VALUE; ++attempt) {
    uint32_t token = 0;
    while (token == 0) token = random();
    const std::wstring name = PipeName(token);
    // The first instance flag refuses a name someone else already serves.
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      impl.Pipe = pipe;
      impl.Token = token;
      impl.Name = name;
    }
  }
  impl.Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl.Pipe == INVALID_HANDLE_VALUE || !impl.Stop) {
    if (impl.Pipe != INVALID_HANDLE_VALUE) CloseHandle(impl.Pipe);
    if (impl.Stop) CloseHandle(impl.Stop);
    throw fw::EOutOfResources(u"Cannot set up the instance receiver pipe");
  }
  // Started last; it holds impl by reference, which the destructor keeps alive until it has
  // joined.
  impl.Server = std::thread([&impl] { impl.Serve(); });
}

// Stopping and the notify free a ServeClient waiting on Handled, and the event ends the pending
// waits; the join comes before the window and handles the thread uses are released.
TInstanceReceiver::~TInstanceReceiver() {
  TImpl& impl = *FImpl;
  {
    std::lock_guard<std::mutex> guard(impl.Lock);
    impl.Stopping = true;
    impl.Handled.notify_all();
  }
  SetEvent(impl.Stop);
  impl.Server.join();
  impl.Window.reset();
  CloseHandle(impl.Pipe);
  CloseHandle(impl.Stop);
}

uint32_t TInstanceReceiver::Token() const { return FImpl->Token; }

// A 5-byte payload makes a 17-byte message, written with no stop event under the per-round limit;
// true only when the receiver answers 1.
bool SendToInstance(uint32_t Token, uint32_t Ident, const void* Data, int32_t Size) {
  if (Size < 0 || Size > kMaxInstanceData || (Size > 0 && Data == nullptr)) return false;
  HANDLE pipe = ConnectTo(Token);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> message(12 + static_cast<size_t>(Size));
  std::memcpy(message.data(), kMagic, 4);
  PutLE32(message.data() + 4, Ident);
  PutLE32(message.data() + 8, static_cast<uint32_t>(Size));
  if (Size > 0) std::memcpy(message.data() + 12, Data, static_cast<size_t>(Size));
  bool ok = Transfer(pipe, nullptr, message.data(), static_cast<DWORD>(message.size()), true);
  uint8_t answer = 0;
  // The answer comes once the handler ran, which may take longer than a stalled client's limit.
  if (ok) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    DWORD done = 0;
    if (ReadFile(pipe, &answer, 1, &done, &overlapped) ||
        (::GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(pipe, &overlapped, &done, TRUE))) {
      ok = done == 1;
    } else {
      ok = false;
    }
    CloseHandle(event);
  }
  CloseHandle(pipe);
  return ok && answer == 1;
}

// Only connects and closes; the receiver's header read then fails and it moves on to the next
// client.
bool InstanceAnswers(uint32_t Token) {
  HANDLE pipe = ConnectTo(Token);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(pipe);
  return true;
}

// A pipe ends with the process that served it: nothing is left behind to remove.
void RemoveStaleInstanceSocket(uint32_t) {}

}  // namespace kal::platform
