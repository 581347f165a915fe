/*
 * Replaces a file's contents by writing a mkstemp file beside the target, then setting its mode,
 * fsyncing it, closing it and renaming it over the target, and finally fsyncing the directory. On
 * any failure the temporary file is unlinked, and the first errno goes into the last error through
 * ErrorFromErrno. Reading loops until end of file, retrying on EINTR.
 */
#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"

namespace kal::platform {

namespace {

bool Fail(int err) {
  SetLastError(ErrorFromErrno(err));
  return false;
}

// write may take fewer bytes than asked, so the view advances by what was taken. On a failure
// other than EINTR, errno is left for the caller.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file that a write really replaces: a symbolic link is followed, so the link survives.
std::filesystem::path TargetOf(const std::filesystem::path& path) {
  std::error_code ec;
  // When the link cannot be resolved, the link path itself is used, and the rename then replaces
  // the link.
  if (std::filesystem::is_symlink(path, ec)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return resolved;
  }
  return path;
}

}  // namespace

bool WriteFileAtomically(const fw::String& fileName, std::string_view bytes) {
  const std::filesystem::path target = TargetOf(fw::ToPath(fileName));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // For /a/conf.ini the template is /a/.conf.ini.XXXXXX. mkstemp rewrites the Xs in place, so the
  // string must be mutable. Keeping the temporary file in the same directory keeps the rename
  // within one filesystem.
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(errno);

  // The new file takes the old one's permission bits; a new file gets what the umask allows.
  mode_t mode = 0666;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. With umask 022, 0666
    // becomes 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }

  int err = 0;
  if (!WriteAll(fd, bytes) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) err = errno;
  // A close error is recorded only when nothing failed before it, so the first errno wins.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    return Fail(err);
  }
  // The rename itself is durable only once the directory entry is on the disk.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool ReadWholeFile(const fw::String& fileName, std::string& bytes) {
  const int fd = ::open(fw::ToPath(fileName).c_str(), O_RDONLY);
  if (fd < 0) return Fail(errno);
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      // A directory is reported as access denied, and any other read error as a read fault.
      SetLastError(err == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  bytes = std::move(out);
  return true;
}

}  // namespace kal::platform
