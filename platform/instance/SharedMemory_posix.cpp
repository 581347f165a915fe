#include "platform/instance/SharedMemory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/Exceptions.h"

namespace kal::platform {

namespace {

bool IsOwnPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool IsUsableDirectory(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// Holds an exclusive lock on a file for as long as it lives.
class TLockFile {
 public:
  explicit TLockFile(const std::string& path) {
    FFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) {
      throw fw::EOutOfResources(u"Cannot open the instance lock file " + fw::FromUtf8(path));
    }
    while (flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TLockFile() {
    flock(FFd, LOCK_UN);
    close(FFd);
  }
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

 private:
  int FFd = -1;
};

// Shared-memory names allow no '/' after the leading one. A block is seen machine-wide, while the
// instances it points at answer on sockets in the instance directory, so the name carries that
// directory too: a program of another session (another runtime directory) cannot be reached and
// must neither be taken for the running one nor have its block replaced as stale.
std::string SystemBlockName(const String& name) {
  std::string base = fw::ToUtf8(name);
  for (char& c : base) {
    if (c == '/') c = '_';
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a of the directory's name
  for (const unsigned char c : fw::ToUtf8(InstanceDirectory())) hash = (hash ^ c) * 1099511628211ull;
  char scope[17];
  std::snprintf(scope, sizeof(scope), "%016llx", static_cast<unsigned long long>(hash));
  return "/" + base + "." + std::to_string(geteuid()) + "." + scope;
}

bool ReadBlock(int fd, size_t size, std::vector<uint8_t>& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) return false;
  void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;
  out.assign(static_cast<const uint8_t*>(view), static_cast<const uint8_t*>(view) + size);
  munmap(view, size);
  return true;
}

}  // namespace

bool ProcessExists(uint32_t Pid) {
  if (Pid == 0 || Pid > static_cast<uint32_t>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

String InstanceDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsUsableDirectory(runtime)) return fw::FromUtf8(runtime);

  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  const std::string own = (temp / ("kalvenka-" + std::to_string(geteuid()))).string();
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fw::EOutOfResources(u"Cannot create the instance directory " + fw::FromUtf8(own));
  }
  // A directory planted by someone else (or a symbolic link) would let them see or replace our
  // sockets, so it is refused rather than used.
  if (!IsOwnPrivateDirectory(own)) {
    throw fw::EOutOfResources(u"The instance directory " + fw::FromUtf8(own) +
                              u" is not a private directory of this user");
  }
  return fw::FromUtf8(own);
}

std::unique_ptr<TSharedMemory> TSharedMemory::CreateOrOpen(const String& Name, size_t Size,
                                                           const TLivenessCheck& IsAlive,
                                                           const TInitializer& Initialize) {
  std::unique_ptr<TSharedMemory> block(new TSharedMemory());
  block->FSystemName = SystemBlockName(Name);
  const std::string lockPath =
      fw::ToUtf8(InstanceDirectory()) + "/" + block->FSystemName.substr(1) + ".lock";
  TLockFile lock(lockPath);

  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = shm_open(block->FSystemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(Size)) != 0) {
        close(fd);
        shm_unlink(block->FSystemName.c_str());
        throw fw::EOutOfResources(u"Cannot size the shared memory block");
      }
      std::vector<uint8_t> bytes(Size, 0);
      try {
        if (Initialize) Initialize(bytes);
      } catch (...) {
        close(fd);
        shm_unlink(block->FSystemName.c_str());
        throw;
      }
      void* view = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) {
        close(fd);
        shm_unlink(block->FSystemName.c_str());
        throw fw::EOutOfResources(u"Cannot map the shared memory block");
      }
      std::memcpy(view, bytes.data(), Size);
      munmap(view, Size);
      block->FHandle = fd;
      block->FExisted = false;
      block->FBytes = std::move(bytes);
      return block;
    }
    if (errno != EEXIST) {
      throw fw::EOutOfResources(u"Cannot create the shared memory block " +
                                fw::FromUtf8(block->FSystemName));
    }
    fd = shm_open(block->FSystemName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    std::vector<uint8_t> bytes;
    if (fd >= 0 && ReadBlock(fd, Size, bytes) && (!IsAlive || IsAlive(bytes))) {
      block->FHandle = fd;
      block->FExisted = true;
      block->FBytes = std::move(bytes);
      return block;
    }
    // The block was left behind by an instance that ended without closing it (or cannot be
    // read at all): it no longer marks a running program, so it is replaced.
    if (fd >= 0) close(fd);
    shm_unlink(block->FSystemName.c_str());
  }
  throw fw::EOutOfResources(u"Cannot create the shared memory block " +
                            fw::FromUtf8(block->FSystemName));
}

TSharedMemory::~TSharedMemory() {
  if (FHandle < 0) return;
  close(FHandle);
  // Only the owner removes the name; a later instance that closes its view leaves the owner's
  // mark in place.
  if (!FExisted) shm_unlink(FSystemName.c_str());
}

}  // namespace kal::platform
