/*
 * Manages the CA file setting, the per-thread last reply, and the life cycle of handle objects.
 * Calls bracket their work with Enter and Leave, and CloseTree marks a handle and its whole
 * subtree cancelled. Each handle's Release runs exactly once, either in CloseTree when no call is
 * inside, or in the Leave of the last call otherwise. The handle table gives out ids from a
 * counter that only grows. Register links a new handle to its parent, or undoes the registration
 * when the parent is already closed.
 */
#include "platform/internet/curl/CurlHandles.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/internet/curl/CurlSharing.h"
#include "platform/internet/curl/CurlTransfer.h"

namespace kal::platform {

namespace {

std::mutex gCaLock;
// Once set, the environment variable is not read again. A path set explicitly before the first
// CaFile call wins over the environment, and a path set later replaces whatever was cached.
bool gCaLoaded = false;
std::string gCaFile;

thread_local curlclient::TLastResponse tLastResponse;

}  // namespace

void SetInternetClientCaFile(const fw::String& path) {
  std::lock_guard<std::mutex> lock(gCaLock);
  gCaFile = fw::ToPath(path).string();
  gCaLoaded = true;
}

namespace curlclient {

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

std::nullptr_t FailNull(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

std::string CaFile() {
  std::lock_guard<std::mutex> lock(gCaLock);
  // Only the first read looks at the environment. When the variable is unset, gCaFile stays empty,
  // which means the system store.
  if (!gCaLoaded) {
    const char* env = std::getenv("KALVENKA_CA_FILE");
    if (env) gCaFile = env;
    gCaLoaded = true;
  }
  return gCaFile;
}

TLastResponse& LastResponse() { return tLastResponse; }

// ---------------------------------------------------------------------------------------------

TCurlMulti::TCurlMulti() : FMulti(curl_multi_init()) {}

TCurlMulti::~TCurlMulti() {
  if (FMulti) curl_multi_cleanup(FMulti);
}

void TCurlMulti::Wake() {
  if (FMulti) curl_multi_wakeup(FMulti);
}

// ---------------------------------------------------------------------------------------------

THandle::THandle(uint32_t type, std::shared_ptr<THandle> parent) : FType(type), FParent(std::move(parent)) {
  // The parent's options are copied once, at construction, so later changes on the parent do not
  // reach this handle.
  if (FParent) FOptions = FParent->Options();
}

TOptions THandle::Options() {
  std::lock_guard<std::mutex> lock(FOptionsLock);
  return FOptions;
}

bool THandle::Enter() {
  std::lock_guard<std::mutex> lock(FStateLock);
  // A closed handle refuses new calls, so a TCall created after a close converts to false.
  if (FClosed) return false;
  ++FInCall;
  return true;
}

void THandle::Leave() {
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    // The last call to leave after a close does the release. FReleased keeps Release from running
    // twice when CloseTree and Leave race.
    release = --FInCall == 0 && FClosed && !FReleased;
    if (release) FReleased = true;
  }
  // Release runs outside the state lock, so it can take the multi lock or close other handles
  // without holding this one.
  if (release) Release();
}

bool THandle::AddChild(const std::shared_ptr<THandle>& child) {
  std::lock_guard<std::mutex> lock(FStateLock);
  if (FClosed) return false;
  // Expired entries are pruned on each add, so children already freed do not pile up.
  std::erase_if(FChildren, [](const std::weak_ptr<THandle>& w) { return w.expired(); });
  FChildren.push_back(child);
  return true;
}

void THandle::CloseTree() {
  std::vector<std::weak_ptr<THandle>> children;
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FClosed) return;
    FClosed = true;
    FCancelled.store(true, std::memory_order_release);
    // The children are moved out under the lock and closed after it is dropped.
    children.swap(FChildren);
    release = FInCall == 0;
    if (release) FReleased = true;
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) {
      // Each child leaves the table as well, so its id stops resolving. Its own CloseTree recurses
      // into its subtree.
      if (child->Id()) Handles().Remove(child->Id());
      child->CloseTree();
    }
  }
  if (release) Release();
  else Wake();
}

// ---------------------------------------------------------------------------------------------

HINTERNET THandleTable::Add(const std::shared_ptr<THandle>& handle) {
  std::lock_guard<std::mutex> lock(FLock);
  // The first id is 0x10004 and each next one is 4 higher. The counter never goes down, so no id
  // is reused.
  FNext += 4;
  HINTERNET id = reinterpret_cast<HINTERNET>(FNext);
  handle->SetId(id);
  FHandles.emplace(FNext, handle);
  return id;
}

std::shared_ptr<THandle> THandleTable::Find(HINTERNET id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(id));
  return it == FHandles.end() ? nullptr : it->second;
}

std::shared_ptr<THandle> THandleTable::Remove(HINTERNET id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FHandles.find(reinterpret_cast<uintptr_t>(id));
  if (it == FHandles.end()) return nullptr;
  // The table's reference moves to the caller, whose copy may be the last one.
  std::shared_ptr<THandle> handle = std::move(it->second);
  FHandles.erase(it);
  return handle;
}

THandleTable& Handles() {
  static THandleTable* table = new THandleTable();  // outlives every static destructor
  return *table;
}

HINTERNET Register(const std::shared_ptr<THandle>& handle, const std::shared_ptr<THandle>& parent) {
  // The handle is added to the table first. If the parent was closed meanwhile, the entry is
  // removed and the handle's resources are released at once.
  HINTERNET id = Handles().Add(handle);
  if (parent && !parent->AddChild(handle)) {
    Handles().Remove(id);
    handle->CloseTree();
    return FailNull(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  return id;
}

// ---------------------------------------------------------------------------------------------

TConnection::TConnection(std::shared_ptr<THandle> root, uint32_t service, std::string host, uint16_t port,
                         std::string user, std::string password, uint32_t flags)
    : THandle(service == INTERNET_SERVICE_FTP ? INTERNET_HANDLE_TYPE_CONNECT_FTP : INTERNET_HANDLE_TYPE_CONNECT_HTTP,
              std::move(root)),
      Host(std::move(host)), Port(port), User(std::move(user)), Password(std::move(password)), Flags(flags),
      FMulti(BorrowMulti()) {}

std::shared_ptr<TCurlMulti> TConnection::SharedMulti() {
  std::lock_guard<std::mutex> lock(FMultiLock);
  return FMulti;
}

void TConnection::Release() {
  std::shared_ptr<TCurlMulti> multi;
  std::lock_guard<std::mutex> lock(FMultiLock);
  // multi is destroyed after the lock guard, so a final multi cleanup runs with FMultiLock already
  // released.
  multi.swap(FMulti);  // the last owner (a request, or this) frees it
}

void TConnection::Wake() {
  // Yields nothing after Release has dropped the multi.
  if (auto multi = SharedMulti()) multi->Wake();
}

// ---------------------------------------------------------------------------------------------

TRequest::TRequest(uint32_t type, std::shared_ptr<THandle> connection, std::shared_ptr<TCurlMulti> multi,
                   TTransferKind kind)
    : THandle(type, std::move(connection)), Transfer(std::make_unique<TTransfer>(kind, multi)),
      Multi(std::move(multi)) {}

// Also frees the transfer of a request whose Release never ran.
TRequest::~TRequest() { FreeTransfer(); }

void TRequest::Release() {
  FreeTransfer();
  if (OwnedConnection) OwnedConnection->CloseTree();
}

void TRequest::Wake() { Multi->Wake(); }

void TRequest::FreeTransfer() {
  if (!Transfer) return;
  // The multi's lock covers every curl call on easy handles in it, so the transfer is freed under
  // that lock.
  std::lock_guard<std::mutex> lock(Multi->Lock());
  Transfer.reset();
}

void TFileRequest::CloseFd() {
  if (Fd >= 0) ::close(Fd);
  // Setting -1 keeps the destructor from closing the descriptor again after Release did.
  Fd = -1;
}

}  // namespace curlclient
}  // namespace kal::platform
