#include "framework/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/Exceptions.h"

namespace kal::fw {

// ---- TStream

int64_t TStream::Size() {
  const int64_t here = Seek(0, soCurrent);
  const int64_t end = Seek(0, soEnd);
  Seek(here, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(u"Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(count, 64 * 1024)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  if (end > Size()) {
    // Grow geometrically so a body written block by block is not copied for every block.
    if (static_cast<size_t>(end) > FData.capacity()) {
      FData.reserve(std::max(static_cast<size_t>(end), FData.capacity() * 2));
    }
    FData.resize(static_cast<size_t>(end));
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target += FPosition;
  if (origin == soEnd) target += Size();
  // Positions past the end are allowed, as for files; a write there fills the gap with zeros.
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError(u"Stream size cannot be negative");
  FData.resize(static_cast<size_t>(size));
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t n = source.Size();
  SetSize(n);
  FPosition = 0;
  source.ReadBuffer(FData.data(), n);
}

void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const String& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
  file.Close();
}

std::vector<uint8_t> TMemoryStream::TakeData() {
  std::vector<uint8_t> out = std::move(FData);
  FData = {};
  FPosition = 0;
  return out;
}

// ---- TFileStream

namespace {

std::FILE* OpenFile(const String& fileName, uint16_t mode) {
  const char* how = "rb";
  if (mode == fmCreate) how = "w+b";
  else if ((mode & 0x3) == fmOpenWrite || (mode & 0x3) == fmOpenReadWrite) how = "r+b";
#if defined(_WIN32)
  std::wstring wideHow(how, how + std::strlen(how));
  return _wfopen(ToPath(fileName).c_str(), wideHow.c_str());
#else
  return std::fopen(ToPath(fileName).c_str(), how);
#endif
}

int SeekFile(std::FILE* f, int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(f, offset, whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

int64_t TellFile(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : FFileName(fileName) {
  FHandle = OpenFile(fileName, mode);
  if (FHandle == nullptr) {
    const int err = errno;
    throw EFOpenError(u"Cannot " + String(mode == fmCreate ? u"create" : u"open") + u" file \"" +
                      fileName + u"\". " + FromUtf8(std::strerror(err)));
  }
}

TFileStream::~TFileStream() {
  if (FHandle != nullptr) std::fclose(FHandle);
}

void TFileStream::Close() {
  if (FHandle == nullptr) return;
  std::FILE* f = FHandle;
  FHandle = nullptr;
  if (std::fclose(f) != 0) throw EWriteError(u"Cannot write file \"" + FFileName + u"\"");
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (FHandle == nullptr || count <= 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), FHandle));
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (FHandle == nullptr || count <= 0) return 0;
  return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), FHandle));
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FHandle == nullptr) return -1;
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  if (SeekFile(FHandle, offset, whence) != 0) return -1;
  return TellFile(FHandle);
}

void TFileStream::SetSize(int64_t size) {
  if (FHandle == nullptr || size < 0) throw EStreamError(u"Cannot set the size of \"" + FFileName + u"\"");
  std::fflush(FHandle);
  std::error_code ec;
  std::filesystem::resize_file(ToPath(FFileName), static_cast<uintmax_t>(size), ec);
  if (ec) throw EStreamError(u"Cannot set the size of \"" + FFileName + u"\": " + FromUtf8(ec.message()));
  if (Position() > size) Seek(size, soBeginning);
}

}  // namespace kal::fw
