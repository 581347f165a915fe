/*
 * Checks the stream encoding that TWriter produces and TReader consumes. Each string case is
 * written, compared byte for byte, then read back from those same bytes. Damaged inputs must raise
 * EReadError rather than yield a partial value. A leading tag byte picks each string's form: a
 * one-byte or four-byte length, ASCII, UTF-16 or UTF-8. List markers and booleans are single tag
 * bytes, and raw integers carry no tag.
 */
#include "framework/Filer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Exceptions.h"

using namespace kal::fw;

namespace {

// Copies the stream's whole content, from the start of its memory up to Size, whatever the current
// position is.
std::vector<uint8_t> Bytes(TMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// A fresh writer and stream mean the result holds the tag, length and payload of this one string
// and nothing else.
std::vector<uint8_t> Encoded(std::u16string_view text) {
  TMemoryStream stream;
  TWriter(stream).WriteString(text);
  return Bytes(stream);
}

// Fills a fresh stream with the bytes and rewinds it.
void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Rewinding makes the reader start at the tag byte; without it the reader would begin past the
  // data.
  stream.SetPosition(0);
}

}  // namespace

TEST(FilerTest, StringTagsFollowTheShortestFaithfulForm) {
  const String long300(300, u'a');
  // 300 does not fit the one-byte length, so it is stored as four little-endian bytes: 300 =
  // 0x012C gives 0x2C, 0x01, 0, 0.
  std::vector<uint8_t> long300Bytes = {12, 0x2C, 0x01, 0, 0};
  long300Bytes.insert(long300Bytes.end(), 300, 'a');
  const String max255(255, u'b');
  std::vector<uint8_t> max255Bytes = {6, 255};
  max255Bytes.insert(max255Bytes.end(), 255, 'b');

  struct Case {
    const char* what;
    String text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty is UTF-16 of length 0", u"", {18, 0, 0, 0, 0}},
      {"ASCII, short length", u"ab", {6, 2, 'a', 'b'}},
      {"ASCII of 255 keeps the short length", max255, max255Bytes},
      {"ASCII over 255 takes four bytes", long300, long300Bytes},
      // "é" is two UTF-8 bytes; with one ASCII letter UTF-8 (3) is shorter than 2*2 bytes.
      {"Latin text with a high byte is UTF-8", u"a\u00E9", {20, 3, 0, 0, 0, 'a', 0xC3, 0xA9}},
      // One "é" alone: UTF-8 needs 2 bytes, not shorter than 2*1, so UTF-16.
      {"a lone two-byte letter is UTF-16", u"\u00E9", {18, 1, 0, 0, 0, 0xE9, 0x00}},
      {"CJK is UTF-16", u"\u4E2D", {18, 1, 0, 0, 0, 0x2D, 0x4E}},
      // A lone surrogate cannot pass through UTF-8 unchanged, so it stays UTF-16.
      {"lone surrogate stays UTF-16", u"abc\xD800", {18, 4, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0x00, 0xD8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Encoded(c.text), c.bytes);
    TMemoryStream stream;
    Fill(stream, c.bytes);
    EXPECT_EQ(TReader(stream).ReadString(), c.text);
    // Reading must consume exactly the encoded bytes, so a reader that misjudges a length fails
    // here even when the text matches.
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(FilerTest, MarkersBooleansAndRawValuesRoundTrip) {
  TMemoryStream stream;
  TWriter writer(stream);
  writer.WriteListBegin();
  writer.WriteBoolean(true);
  writer.WriteBoolean(false);
  writer.WriteUInt8(7);
  writer.WriteInt32(-2);
  writer.WriteListEnd();
  // Expected layout: list begin 1, true 9, false 8, the raw byte 7, then -2 as four little-endian
  // bytes, then list end 0.
  EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{1, 9, 8, 7, 0xFE, 0xFF, 0xFF, 0xFF, 0}));

  stream.SetPosition(0);
  TReader reader(stream);
  reader.ReadListBegin();
  // EndOfList only peeks: false before the first item, true at the 0 marker, which ReadListEnd
  // then consumes.
  EXPECT_FALSE(reader.EndOfList());
  EXPECT_TRUE(reader.ReadBoolean());
  EXPECT_FALSE(reader.ReadBoolean());
  EXPECT_EQ(reader.ReadUInt8(), 7);
  EXPECT_EQ(reader.ReadInt32(), -2);
  EXPECT_TRUE(reader.EndOfList());
  reader.ReadListEnd();
}

TEST(FilerTest, ReaderAcceptsEightBitStringsWithHighBytes) {
  // Another writer may store 8-bit text; its bytes are the system code page.
  TMemoryStream stream;
  Fill(stream, {12, 2, 0, 0, 0, 'x', 0xE9});
  EXPECT_EQ(TReader(stream).ReadString(), u"x\u00E9");
}

TEST(FilerTest, DamagedInputRaisesReadError) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case strings[] = {
      {"empty stream", {}},
      {"unknown tag", {7, 1, 'a'}},
      {"list marker where a string belongs", {1}},
      {"short length cut", {6}},
      {"four-byte length cut", {20, 1, 0}},
      {"bytes cut", {6, 3, 'a', 'b'}},
      {"UTF-16 units cut", {18, 2, 0, 0, 0, 'a', 0, 'b'}},
      // A declared length far beyond the data must fail before anything is allocated.
      {"huge UTF-16 length", {18, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"huge UTF-8 length", {20, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
  };
  for (const Case& c : strings) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream;
    Fill(stream, c.bytes);
    EXPECT_THROW(TReader(stream).ReadString(), EReadError);
  }

  TMemoryStream wrongBool;
  Fill(wrongBool, {6, 0});
  EXPECT_THROW(TReader(wrongBool).ReadBoolean(), EReadError);
  TMemoryStream wrongList;
  Fill(wrongList, {0});
  EXPECT_THROW(TReader(wrongList).ReadListBegin(), EReadError);
  TMemoryStream wrongEnd;
  Fill(wrongEnd, {1});
  EXPECT_THROW(TReader(wrongEnd).ReadListEnd(), EReadError);
  TMemoryStream shortInt;
  Fill(shortInt, {1, 2, 3});
  EXPECT_THROW(TReader(shortInt).ReadInt32(), EReadError);
  TMemoryStream atEnd;
  // Even peeking for the list end needs a byte, so an empty stream throws.
  EXPECT_THROW(TReader(atEnd).EndOfList(), EReadError);
}
