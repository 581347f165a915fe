// The stream writer and reader of persistent objects: a sequence of tagged values (list markers,
// booleans, strings) mixed with raw bytes that the object writes and reads in the same order.
//
// Each value is a one-byte tag followed by its data; lengths and raw integers are little-endian.
// Strings take the smallest faithful form: 8-bit (tags 6 and 12) when the text is plain ASCII,
// UTF-8 (tag 20) when that is shorter than UTF-16, otherwise UTF-16 code units (tag 18). The
// reader accepts every string tag, so data written by an older writer reads back too.
//
// The reader trusts nothing it reads: a tag it does not expect, a value cut short, or a length
// larger than what is left in the stream raises EReadError before anything is allocated, so a
// damaged file costs an error and never a crash or a huge allocation.
#pragma once

#include <cstdint>

#include "framework/Object.h"
#include "framework/Stream.h"

namespace kal::fw {

// The tags of the values that objects of this system store.
enum TValueType : uint8_t {
  vaNull = 0,          // end of a list
  vaList = 1,          // start of a list
  vaString = 6,        // 8-bit text, one-byte length
  vaFalse = 8,
  vaTrue = 9,
  vaLString = 12,      // 8-bit text, four-byte length
  vaWString = 18,      // UTF-16 code units, four-byte length in units
  vaUTF8String = 20,   // UTF-8 bytes, four-byte length in bytes
};

class TWriter : public TObject {
 public:
  explicit TWriter(TStream& stream) : FStream(stream) {}

  void WriteListBegin();
  void WriteListEnd();
  void WriteBoolean(bool value);
  void WriteString(std::u16string_view value);
  // Raw bytes without a tag, for fixed-size fields.
  void Write(const void* buffer, int64_t count);
  void WriteUInt8(uint8_t value) { Write(&value, 1); }
  void WriteInt32(int32_t value);

 private:
  void WriteValue(TValueType value);
  void WriteLength(uint32_t length);

  TStream& FStream;
};

class TReader : public TObject {
 public:
  explicit TReader(TStream& stream) : FStream(stream) {}

  // The tag of the next value, without consuming it.
  TValueType NextValue();
  // True (without consuming) when the next value is the end of a list.
  bool EndOfList();
  void ReadListBegin();
  void ReadListEnd();
  bool ReadBoolean();
  String ReadString();
  // Raw bytes without a tag; EReadError when the stream holds fewer.
  void Read(void* buffer, int64_t count);
  uint8_t ReadUInt8();
  int32_t ReadInt32();

  // True when the last EReadError was raised because the data ended early, as opposed to a
  // value of the wrong kind.
  bool RanShort() const { return FRanShort; }

  // True when no byte is left to read.
  bool AtEnd() { return FStream.Position() >= FStream.Size(); }

  // Where the reader stands, so that a caller can look ahead and come back.
  int64_t Position() { return FStream.Position(); }
  void SetPosition(int64_t position) { FStream.SetPosition(position); }

 private:
  TValueType ReadValue();
  uint32_t ReadLength32();
  // Raises EReadError unless at least `count` bytes are left in the stream.
  void CheckAvailable(uint64_t count);

  TStream& FStream;
  bool FRanShort = false;
};

}  // namespace kal::fw
