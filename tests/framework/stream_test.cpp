#include "framework/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/TestFiles.h"
#include "framework/Exceptions.h"

using namespace kal::fw;

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Seek(-2, soEnd), 3);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  EXPECT_EQ(s.Seek(-1, soBeginning), -1);
  s.SetPosition(7);  // past the end: the gap is zero-filled on write
  s.WriteBuffer("!", 1);
  ASSERT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Memory()[5], 0);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  TMemoryBlock taken = s.TakeData();
  EXPECT_EQ(taken.Size(), 2u);
  EXPECT_EQ(s.Size(), 0);
  TMemoryStream other;
  other.AdoptData(std::move(taken));
  EXPECT_EQ(other.Size(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.Memory()), 2), "he");
}

TEST(MemoryStream, CapacityAndLargeBlocksKeepContentsAndReadZerosWhereUnwritten) {
  // Sizes on both sides of the switch from heap to page-mapped blocks.
  for (const int64_t big : {int64_t{1} << 20, int64_t{40} << 20}) {
    TMemoryStream s;
    s.SetCapacity(big);
    EXPECT_GE(s.Capacity(), big);
    EXPECT_EQ(s.Size(), 0);
    std::vector<uint8_t> block(4096);
    for (int64_t at = 0; at < big; at += 4096) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>((at + i) * 7);
      s.WriteBuffer(block.data(), 4096);
    }
    ASSERT_EQ(s.Size(), big);
    EXPECT_EQ(s.Memory()[big - 1], static_cast<uint8_t>((big - 1) * 7));
    // Shrink and grow again: the bytes that come back must be zeros, not the old data.
    s.SetSize(10);
    s.SetSize(big + 100);
    EXPECT_EQ(s.Memory()[9], static_cast<uint8_t>(9 * 7));
    EXPECT_EQ(s.Memory()[10], 0);
    EXPECT_EQ(s.Memory()[big - 1], 0);
    EXPECT_EQ(s.Memory()[big + 99], 0);
    // Growing past the capacity moves the bytes along.
    s.SetPosition(big + 100);
    s.WriteBuffer("x", 1);
    s.SetCapacity(big * 2);
    EXPECT_EQ(s.Memory()[big + 100], 'x');
    EXPECT_EQ(s.Memory()[9], static_cast<uint8_t>(9 * 7));
    EXPECT_THROW(s.SetCapacity(1), EStreamError);
    s.Clear();
    EXPECT_EQ(s.Capacity(), 0);
  }
}

TEST(MemoryStream, FilledInPlaceLikeAWrite) {
  // Bytes filled in through WriteRoom must count exactly as written ones: a gap before them reads
  // as zeros, the gap clearing leaves them alone, and stale bytes never come back on growth.
  struct Case {
    const char* name;
    int64_t before;     // bytes written first
    int64_t shrinkTo;   // size cut back to before the fill (-1: no cut)
    int64_t position;   // where the fill starts
    int64_t count;
    int64_t reserve = 0;  // room set aside first
  };
  const int64_t kMapped = int64_t{40} << 20;
  const Case cases[] = {
      {"empty stream", 0, -1, 0, 5000},
      {"appended", 3000, -1, 3000, 5000},
      {"over the middle", 9000, -1, 2000, 3000},
      {"after a gap", 100, -1, 7000, 64},
      {"after a gap in a large block", kMapped, 10, kMapped / 2, 1 << 20},
      {"over stale bytes of a large block", kMapped, 10, 10, 4096},
      {"a fresh large block", 0, -1, 0, 1 << 20, kMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    if (c.reserve > 0) s.SetCapacity(c.reserve);
    std::vector<uint8_t> old(static_cast<size_t>(c.before), 0xEE);
    s.WriteBuffer(old.data(), c.before);
    if (c.shrinkTo >= 0) s.SetSize(c.shrinkTo);
    const int64_t size = s.Size();
    s.SetPosition(c.position);
    uint8_t* room = s.WriteRoom(c.count);
    ASSERT_GE(s.Capacity(), c.position + c.count);
    for (int64_t i = 0; i < c.count; ++i) room[i] = static_cast<uint8_t>(i % 251 + 1);
    s.CommitWrite(c.count);
    EXPECT_EQ(s.Position(), c.position + c.count);
    ASSERT_EQ(s.Size(), std::max(size, c.position + c.count));
    const uint8_t* m = s.Memory();
    for (int64_t i = 0; i < s.Size(); ++i) {
      uint8_t expected = i < size ? 0xEE : 0;
      if (i >= c.position && i < c.position + c.count) expected = static_cast<uint8_t>((i - c.position) % 251 + 1);
      if (m[i] != expected) {
        ADD_FAILURE() << "byte " << i << " is " << int(m[i]) << ", not " << int(expected);
        break;
      }
    }
    // Cut back and grown again: everything past the cut reads as zeros.
    s.SetSize(1);
    s.SetSize(c.position + c.count);
    for (int64_t i = 1; i < s.Size(); i += 509) ASSERT_EQ(s.Memory()[i], 0) << "byte " << i;
  }
  TMemoryStream s;
  s.SetCapacity(100);
  s.SetPosition(s.Capacity());
  EXPECT_THROW(s.CommitWrite(1), EStreamError) << "bytes beyond the room were never filled in";
}

TEST(FileStream, CreateReopenAndResize) {
  const auto dir = kal::test::FreshTestDirectory("kal_stream");
  const auto path = dir / "stream.bin";
  const String name = FromPath(path);
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    f.Close();
  }
  {
    TFileStream f(name, fmOpenReadWrite);
    EXPECT_EQ(f.Size(), 10);
    f.SetPosition(4);
    f.WriteBuffer("xy", 2);
    f.SetSize(8);
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), m.Size()), "0123xy67");
  kal::test::RemoveTree(dir);
}

TEST(FileStream, MissingFileRaisesOpenErrorNamingIt) {
  try {
    TFileStream f(u"/nonexistent-dir/none.bin", fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(u"/nonexistent-dir/none.bin"), String::npos);
  }
}
