#include "platform/files/PartFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"

namespace kal::platform {

namespace {

std::string NativeName(const fw::String& name) { return fw::ToUtf8(name); }

int CloseKeepingError(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

fw::String SystemErrorText(int err) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text (which may not be the buffer); the portable one fills
  // the buffer. Both are handled by looking at what comes back.
  auto text = ::strerror_r(err, buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(text), char*>) {
    return fw::FromUtf8(text ? text : buffer);
  } else {
    return fw::FromUtf8(buffer);
  }
}

TPartFile::~TPartFile() { Close(); }

bool TPartFile::Fail(int err) {
  FError = err;
  SetLastError(ErrorFromErrno(err));
  return false;
}

fw::String TPartFile::ErrorText() const { return SystemErrorText(FError); }

bool TPartFile::Open(const fw::String& partName, uint64_t keep) {
  Close();
  FError = 0;
  FPath = NativeName(partName);
  // A file-size limit must come back as a failed write, not end the program.
  ::signal(SIGXFSZ, SIG_IGN);
  int fd;
  do {
    fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  struct stat st {};
  const int statErr = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
  if (statErr != 0) {
    ::close(fd);
    return Fail(statErr);
  }
  if (static_cast<uint64_t>(st.st_size) > keep && ::ftruncate(fd, static_cast<off_t>(keep)) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err);
  }
  FFd = fd;
  FSynced = false;
  return true;
}

bool TPartFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (FFd < 0) return Fail(EBADF);
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(FFd, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(ENOSPC);
    FSynced = false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool TPartFile::Sync() {
  if (FFd < 0) return Fail(EBADF);
  while (::fsync(FFd) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  FSynced = true;
  return true;
}

int64_t TPartFile::Size() const {
  struct stat st {};
  if (FFd < 0 || ::fstat(FFd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TPartFile::Commit(const fw::String& finalName) {
  if (FFd < 0) return Fail(EBADF);
  int err = 0;
  while (!FSynced && ::fsync(FFd) != 0) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  const int closeErr = CloseKeepingError(FFd);
  FFd = -1;
  if (err == 0) err = closeErr;
  if (err != 0) return Fail(err);
  const std::string target = NativeName(finalName);
  // The rename is atomic: after a crash the final name holds the old file or the whole new one.
  // The directory itself is not flushed: that would cost a second flush per result on pages with
  // hundreds of small ones, for nothing a reader could see.
  if (::rename(FPath.c_str(), target.c_str()) != 0) return Fail(errno);
  return true;
}

void TPartFile::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

bool TPartFile::CopyPrefix(const fw::String& source, const fw::String& target, uint64_t count,
                           fw::String& why) {
  const std::string from = NativeName(source);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    why = SystemErrorText(errno);
    return false;
  }
  TPartFile out;
  if (!out.Open(target, 0)) {
    why = out.ErrorText();
    ::close(in);
    return false;
  }
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - done));
    const ssize_t n = ::read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? SystemErrorText(errno) : fw::String(u"The file is shorter than expected");
      ::close(in);
      return false;
    }
    if (!out.WriteAt(done, buffer.data(), static_cast<size_t>(n))) {
      why = out.ErrorText();
      ::close(in);
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  ::close(in);
  return true;
}

}  // namespace kal::platform
