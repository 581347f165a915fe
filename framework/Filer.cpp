/*
 * Encodes tagged values and raw little-endian fields into a TStream and decodes them back. TWriter
 * picks a string tag from the text's content. TReader accepts any string tag and checks every
 * length against the bytes left in the stream before it allocates. A reader must ask for values in
 * the order the writer wrote them. NextValue and EndOfList peek by reading one tag byte and
 * stepping the stream back.
 */
#include "framework/Filer.h"

#include <string>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal::fw {

namespace {

// True when every surrogate in the text is part of a proper pair. UTF-8 cannot carry a lone
// surrogate, so such a text is kept as UTF-16 to read back exactly as it was written.
bool HasOnlyPairedSurrogates(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate counts only when a low surrogate follows at once; the pair is then
      // skipped as one character.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A low surrogate reached here has no high surrogate before it.
      return false;
    }
  }
  return true;
}

void PutLE32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

// ---- TWriter

void TWriter::WriteValue(TValueType value) {
  const uint8_t tag = value;
  FStream.WriteBuffer(&tag, 1);
}

void TWriter::WriteLength(uint32_t length) {
  uint8_t bytes[4];
  PutLE32(bytes, length);
  FStream.WriteBuffer(bytes, 4);
}

void TWriter::Write(const void* buffer, int64_t count) { FStream.WriteBuffer(buffer, count); }

void TWriter::WriteInt32(int32_t value) {
  uint8_t bytes[4];
  PutLE32(bytes, static_cast<uint32_t>(value));
  FStream.WriteBuffer(bytes, 4);
}

void TWriter::WriteListBegin() { WriteValue(vaList); }
void TWriter::WriteListEnd() { WriteValue(vaNull); }
void TWriter::WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }

void TWriter::WriteString(std::u16string_view value) {
  // A length field holds 32 bits; a longer text would be stored cut and read back wrong.
  if (value.size() > 0x7FFFFFFFu / 2) throw EWriteError(u"String too long to be stored");
  if (!value.empty() && HasOnlyPairedSurrogates(value)) {
    const std::string utf8 = ToUtf8(value);
    // UTF-8 is chosen only when it takes fewer bytes than UTF-16. "abc" is 3 bytes against 6, but
    // a single CJK character is 3 bytes against 2 and so goes to the UTF-16 branch.
    if (utf8.size() < 2 * value.size()) {
      bool plain = true;
      for (const char c : utf8) {
        if (static_cast<uint8_t>(c) >= 0x80) {
          plain = false;
          break;
        }
      }
      // Any byte of 0x80 or above makes the text non-ASCII, so it is stored as UTF-8; only pure
      // ASCII uses the 8-bit tags.
      if (!plain) {
        WriteValue(vaUTF8String);
        WriteLength(static_cast<uint32_t>(utf8.size()));
      } else if (utf8.size() <= 255) {
        WriteValue(vaString);
        const uint8_t length = static_cast<uint8_t>(utf8.size());
        FStream.WriteBuffer(&length, 1);
      } else {
        WriteValue(vaLString);
        WriteLength(static_cast<uint32_t>(utf8.size()));
      }
      FStream.WriteBuffer(utf8.data(), static_cast<int64_t>(utf8.size()));
      return;
    }
  }
  // Empty texts and texts with lone surrogates end up here. An empty text is just the tag and a
  // zero length.
  WriteValue(vaWString);
  WriteLength(static_cast<uint32_t>(value.size()));
  if (value.empty()) return;
  // Code units go out little-endian whatever the host's byte order.
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    bytes[2 * i] = static_cast<char>(value[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(value[i] >> 8);
  }
  FStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- TReader

void TReader::CheckAvailable(uint64_t count) {
  const int64_t position = FStream.Position();
  const int64_t size = FStream.Size();
  // A negative position, or one at or past the end, counts as nothing left.
  const uint64_t left = (position >= 0 && size > position) ? static_cast<uint64_t>(size - position) : 0;
  // Every check overwrites the flag, so a later successful read clears an earlier short read.
  FRanShort = count > left;
  if (FRanShort) throw EReadError(u"Stream read error: the data ends early");
}

void TReader::Read(void* buffer, int64_t count) {
  if (count <= 0) return;
  CheckAvailable(static_cast<uint64_t>(count));
  FStream.ReadBuffer(buffer, count);
}

uint8_t TReader::ReadUInt8() {
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

int32_t TReader::ReadInt32() {
  uint8_t bytes[4];
  Read(bytes, 4);
  return static_cast<int32_t>(GetLE32(bytes));
}

uint32_t TReader::ReadLength32() {
  uint8_t bytes[4];
  Read(bytes, 4);
  return GetLE32(bytes);
}

TValueType TReader::ReadValue() { return static_cast<TValueType>(ReadUInt8()); }

TValueType TReader::NextValue() {
  const TValueType value = ReadValue();
  // The stream steps back one byte only after a successful read; at the end, ReadValue raises
  // first and the position stays put.
  FStream.Seek(-1, soCurrent);
  return value;
}

bool TReader::EndOfList() { return NextValue() == vaNull; }

void TReader::ReadListBegin() {
  const TValueType value = ReadValue();
  if (value != vaList) throw EReadError(Format(u"Invalid stream format: list expected, tag %d", {int32_t{value}}));
}

void TReader::ReadListEnd() {
  const TValueType value = ReadValue();
  if (value != vaNull) throw EReadError(Format(u"Invalid stream format: list end expected, tag %d", {int32_t{value}}));
}

bool TReader::ReadBoolean() {
  const TValueType value = ReadValue();
  if (value == vaTrue) return true;
  if (value == vaFalse) return false;
  throw EReadError(Format(u"Invalid stream format: boolean expected, tag %d", {int32_t{value}}));
}

String TReader::ReadString() {
  const TValueType value = ReadValue();
  switch (value) {
    case vaString:
    case vaLString: {
      // vaString carries a one-byte length and vaLString a four-byte one; both are decoded with
      // FromAnsi.
      const uint32_t length = value == vaString ? ReadUInt8() : ReadLength32();
      CheckAvailable(length);
      std::string bytes(length, '\0');
      FStream.ReadBuffer(bytes.data(), length);
      return FromAnsi(bytes);
    }
    case vaUTF8String: {
      const uint32_t length = ReadLength32();
      CheckAvailable(length);
      std::string bytes(length, '\0');
      FStream.ReadBuffer(bytes.data(), length);
      return FromUtf8(bytes);
    }
    case vaWString: {
      const uint32_t length = ReadLength32();
      // The length is widened to 64 bits before doubling, so a length near 2^32 cannot wrap around
      // and pass the check.
      CheckAvailable(uint64_t{length} * 2);
      std::string bytes(size_t{length} * 2, '\0');
      FStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      String text(length, u'\0');
      for (size_t i = 0; i < length; ++i) {
        // Each code unit is rebuilt from a low and a high byte, so the result does not depend on
        // the host's byte order.
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
      }
      return text;
    }
    default:
      throw EReadError(Format(u"Invalid stream format: string expected, tag %d", {int32_t{value}}));
  }
}

}  // namespace kal::fw
