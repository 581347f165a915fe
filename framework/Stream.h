// Byte streams: the abstract stream, a growable memory stream and a file stream. Read and Write
// move as many bytes as they can and say how many; ReadBuffer and WriteBuffer demand all of them
// and raise EReadError / EWriteError otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/Object.h"

namespace kal::fw {

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
 public:
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position, or -1 when the stream cannot move there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;
  // Puts what was written on stable storage, where the stream has one; raises EWriteError when
  // it cannot. Streams in memory have nothing to do.
  virtual void Flush() {}

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (count 0: the whole source from its start).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A block of bytes with one owner, handed between memory streams without a copy.
class TMemoryBlock {
 public:
  TMemoryBlock() = default;
  TMemoryBlock(TMemoryBlock&& other) noexcept;
  TMemoryBlock& operator=(TMemoryBlock&& other) noexcept;
  TMemoryBlock(const TMemoryBlock&) = delete;
  TMemoryBlock& operator=(const TMemoryBlock&) = delete;
  ~TMemoryBlock();

  uint8_t* Data() { return FData; }
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  size_t Capacity() const { return FCapacity; }

  // Grows or shrinks the room without touching the bytes in use. Large blocks are page-mapped
  // (backed by huge pages where the system offers them) so that filling half a gigabyte does not
  // cost a page fault per 4 KiB; raises EOutOfResources when the system refuses the memory.
  void Reallocate(size_t capacity);
  void SetSize(size_t size) { FSize = size; }

 private:
  friend class TMemoryStream;
  uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  bool FMapped = false;
  // Bytes of a mapped block beyond this mark have never been written: the system hands them out
  // zero-filled, so growing into them needs no clearing.
  size_t FTouched = 0;
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.Size()); }
  // Growing fills the new bytes with zeros; the room beyond is kept for later writes.
  void SetSize(int64_t size) override;
  // Room for this many bytes without changing the size, so a body of announced length is
  // written in place; nothing is cleared or copied.
  int64_t Capacity() const { return static_cast<int64_t>(FData.Capacity()); }
  void SetCapacity(int64_t capacity);
  // Room for count bytes at the position, for a producer that fills the stream directly (a
  // network read) instead of through a buffer of its own; grows as Write would. The pointer
  // stays valid until the stream next changes. Nothing counts until CommitWrite.
  uint8_t* WriteRoom(int64_t count);
  // Takes count bytes filled in at the position into the stream, as Write would have written them.
  void CommitWrite(int64_t count);

  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName);

  uint8_t* Memory() { return FData.Data(); }
  const uint8_t* Memory() const { return FData.Data(); }
  // Hands the bytes over without a copy; the stream is empty afterwards.
  TMemoryBlock TakeData();
  // Takes over a block as the stream's contents, positioned at the start.
  void AdoptData(TMemoryBlock data);

 private:
  void Grow(size_t needed);

  TMemoryBlock FData;
  int64_t FPosition = 0;
};

// Open modes of a file stream.
enum TFileMode : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,  // create, or empty an existing file; open for reading and writing
};

class TFileStream : public TStream {
 public:
  // Raises EFOpenError naming the file and the system's reason when it cannot be opened.
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const String& FileName() const { return FFileName; }
  // Flushes and closes; raises EWriteError when buffered data cannot be written.
  void Close();

 private:
  String FFileName;
  std::FILE* FHandle = nullptr;
};

}  // namespace kal::fw
