/*
 * Memory streams keep their bytes in a TMemoryBlock, which lives on the heap below 16 MiB and in
 * an anonymous huge-page-aligned mapping from there up. TMemoryStream keeps its position apart
 * from its size, grows its room geometrically and lets positions pass the end, filling the gap
 * with zeros on the next write. WriteRoom then CommitWrite lets a producer fill the block in
 * place. The file stream wraps stdio with 64-bit seeks.
 */
#include "framework/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "framework/Exceptions.h"

namespace kal::fw {

// ---- TStream

int64_t TStream::Size() {
  // Measures by seeking to the end and back, so the position is unchanged afterwards.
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
  // Count 0 copies the whole source from its start: a 100-byte source at position 40 still copies
  // all 100 bytes.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is capped at 64 KiB, so a 200 KiB copy runs as 64, 64, 64 and 8 KiB; a short source
  // raises EReadError from ReadBuffer.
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

// ---- TMemoryBlock

namespace {

// Above this size a block is page-mapped instead of taken from the heap.
constexpr size_t kMappedBlockSize = size_t{16} << 20;
// Used both to align the start of a mapping and to round mapped capacities.
constexpr size_t kHugePageSize = size_t{2} << 20;

// Example: RoundUp(17 MiB, 2 MiB) is (17 + 1) / 2 * 2 = 18 MiB.
size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

#if defined(__linux__)
// A page-mapped block whose start is aligned to a huge page, so that the system can back it with
// huge pages: one fault per 2 MiB instead of one per 4 KiB while a large body arrives.
uint8_t* MapBlock(size_t capacity) {
  // One extra huge page of mapping leaves room to slide the start to a 2 MiB boundary. For 16 MiB
  // the span is 18 MiB; if base sits 0.5 MiB past a boundary, 1.5 MiB is cut from the head and 0.5
  // MiB from the tail.
  const size_t span = capacity + kHugePageSize;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(raw);
  auto* aligned = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(base), kHugePageSize));
  if (aligned > base) ::munmap(base, static_cast<size_t>(aligned - base));
  const size_t tail = static_cast<size_t>(base + span - (aligned + capacity));
  if (tail > 0) ::munmap(aligned + capacity, tail);
  ::madvise(aligned, capacity, MADV_HUGEPAGE);
  return aligned;
}
#endif

}  // namespace

TMemoryBlock::TMemoryBlock(TMemoryBlock&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)),
      FMapped(std::exchange(other.FMapped, false)),
      FTouched(std::exchange(other.FTouched, 0)) {}

TMemoryBlock& TMemoryBlock::operator=(TMemoryBlock&& other) noexcept {
  if (this != &other) {
    // The current contents move into a local, which frees them on leaving scope after other's
    // fields are taken.
    TMemoryBlock old(std::move(*this));
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FCapacity = std::exchange(other.FCapacity, 0);
    FMapped = std::exchange(other.FMapped, false);
    FTouched = std::exchange(other.FTouched, 0);
  }
  return *this;
}

// Reallocate(0) releases by munmap or free depending on FMapped, and resets every field.
TMemoryBlock::~TMemoryBlock() { Reallocate(0); }

void TMemoryBlock::Reallocate(size_t capacity) {
  if (capacity == FCapacity) return;
  if (capacity == 0) {
#if defined(__linux__)
    // A mapped block must be returned with munmap for its full mapped length, which is FCapacity.
    if (FMapped) ::munmap(FData, FCapacity);
    else std::free(FData);
#else
    std::free(FData);
#endif
    FData = nullptr;
    FSize = FCapacity = FTouched = 0;
    FMapped = false;
    return;
  }
  // Bytes in use survive a resize; shrinking below the size cuts the size to the new capacity.
  const size_t used = std::min(FSize, capacity);
#if defined(__linux__)
  if (capacity >= kMappedBlockSize) {
    // Mapped capacities are multiples of 2 MiB. A 17 MiB request becomes 18 MiB, and a later 17.5
    // MiB request rounds to the same 18 MiB and returns early.
    capacity = RoundUp(capacity, kHugePageSize);
    if (capacity == FCapacity) return;
    uint8_t* block = MapBlock(capacity);
    if (block == nullptr) throw EOutOfResources(u"Out of memory for a stream of " + UIntToStr(capacity) + u" bytes");
    // A mapped block is never resized in place: a new mapping takes the used bytes, the old one is
    // freed, and FTouched starts at used because everything past it is fresh zero pages.
    if (used > 0) std::memcpy(block, FData, used);
    Reallocate(0);
    FData = block;
    FCapacity = capacity;
    FSize = used;
    FTouched = used;
    FMapped = true;
    return;
  }
  if (FMapped) {
    // Shrinking a mapped block below the mapping size: move the bytes back to the heap.
    auto* heap = static_cast<uint8_t*>(std::malloc(capacity));
    if (heap == nullptr) throw EOutOfResources(u"Out of memory for a stream of " + UIntToStr(capacity) + u" bytes");
    std::memcpy(heap, FData, used);
    Reallocate(0);
    FData = heap;
    FCapacity = capacity;
    FSize = used;
    return;
  }
#endif
  // On failure realloc leaves the old block in place, so the stream keeps its contents when the
  // exception is raised.
  auto* block = static_cast<uint8_t*>(std::realloc(FData, capacity));
  if (block == nullptr) throw EOutOfResources(u"Out of memory for a stream of " + UIntToStr(capacity) + u" bytes");
  FData = block;
  FCapacity = capacity;
  FSize = used;
}

// ---- TMemoryStream

void TMemoryStream::Grow(size_t needed) {
  if (needed <= FData.Capacity()) return;
  // Grow geometrically so a body written block by block is not copied for every block.
  FData.Reallocate(std::max(needed, FData.Capacity() + FData.Capacity() / 2));
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // The position may be past the end after Seek; reading there yields 0 bytes.
  if (count <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FData.Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  std::memcpy(WriteRoom(count), buffer, static_cast<size_t>(count));
  CommitWrite(count);
  return count;
}

uint8_t* TMemoryStream::WriteRoom(int64_t count) {
  // Room reaches from offset 0 to position + count, so a position past the end also gets room for
  // the gap.
  if (count > 0) Grow(static_cast<size_t>(FPosition + count));
  return FData.Data() + FPosition;
}

void TMemoryStream::CommitWrite(int64_t count) {
  if (count <= 0) return;
  const int64_t end = FPosition + count;
  // The caller must have taken at least count bytes with WriteRoom first; otherwise this raises.
  if (end > static_cast<int64_t>(FData.Capacity())) throw EStreamError(u"Stream write beyond its room");
  if (end > Size()) {
    // A write past the end leaves a gap that must read as zeros; the new bytes are left alone.
    if (FPosition > Size()) SetSize(FPosition);
    FData.SetSize(static_cast<size_t>(end));
  }
  FPosition = end;
  // Raising the mark makes later growth clear these bytes if they are cut off and grown over
  // again.
  if (FData.FMapped) FData.FTouched = std::max(FData.FTouched, static_cast<size_t>(end));
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target += FPosition;
  if (origin == soEnd) target += Size();
  // Positions past the end are allowed, as for files; a write there fills the gap with zeros.
  if (target < 0) return -1;
  // There is no upper bound; a negative target returns -1 and leaves the position where it was.
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError(u"Stream size cannot be negative");
  const auto newSize = static_cast<size_t>(size);
  const size_t oldSize = FData.Size();
  if (newSize > oldSize) {
    Grow(newSize);
    // Fresh pages of a mapped block are already zero; only bytes written before need clearing.
    const size_t clearEnd = FData.FMapped ? std::min(newSize, std::max(FData.FTouched, oldSize)) : newSize;
    if (clearEnd > oldSize) std::memset(FData.Data() + oldSize, 0, clearEnd - oldSize);
  }
  FData.SetSize(newSize);
  // Bytes below the old size may hold data, so the mark covers at least them; the new tail is zero
  // either way.
  if (FData.FMapped) FData.FTouched = std::max(FData.FTouched, std::min(newSize, oldSize));
  // Shrinking pulls a position past the new end back to it.
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::SetCapacity(int64_t capacity) {
  // Large capacities may be rounded up to a multiple of 2 MiB by Reallocate.
  if (capacity < Size()) throw EStreamError(u"Stream capacity cannot be less than its size");
  FData.Reallocate(static_cast<size_t>(capacity));
}

void TMemoryStream::Clear() {
  // Frees the block entirely instead of keeping its room.
  FData.Reallocate(0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t n = source.Size();
  // SetSize zero-fills, then ReadBuffer overwrites; a source that holds fewer bytes than its Size
  // raises EReadError.
  SetSize(n);
  FPosition = 0;
  source.ReadBuffer(FData.Data(), n);
}

void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(FData.Data(), Size()); }

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const String& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
  // Closing here raises EWriteError on a failed flush, which the destructor would silently drop.
  file.Close();
}

TMemoryBlock TMemoryStream::TakeData() {
  FPosition = 0;
  return std::move(FData);
}

void TMemoryStream::AdoptData(TMemoryBlock data) {
  FData = std::move(data);
  FPosition = 0;
}

// ---- TFileStream

namespace {

std::FILE* OpenFile(const String& fileName, uint16_t mode) {
  // fmCreate truncates or creates the file; write or read-write in the low two bits opens an
  // existing file for update; any other mode reads only.
  const char* how = "rb";
  if (mode == fmCreate) how = "w+b";
  else if ((mode & 0x3) == fmOpenWrite || (mode & 0x3) == fmOpenReadWrite) how = "r+b";
#if defined(_WIN32)
  // Mode strings are plain ASCII, so widening each char is enough.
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
    // errno is saved first because building the message may change it.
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
  // The handle is cleared before fclose so the destructor never closes it again, even when Close
  // raises.
  FHandle = nullptr;
  if (std::fclose(f) != 0) throw EWriteError(u"Cannot write file \"" + FFileName + u"\"");
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (FHandle == nullptr || count <= 0) return 0;
  // fread returns fewer bytes at end of file or on error.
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
  // Pending stdio output must reach the file before its length is changed through the path.
  std::fflush(FHandle);
  std::error_code ec;
  std::filesystem::resize_file(ToPath(FFileName), static_cast<uintmax_t>(size), ec);
  if (ec) throw EStreamError(u"Cannot set the size of \"" + FFileName + u"\": " + FromUtf8(ec.message()));
  // A position past the new end moves back to it.
  if (Position() > size) Seek(size, soBeginning);
}

}  // namespace kal::fw
