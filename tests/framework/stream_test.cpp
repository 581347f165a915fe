#include "framework/Stream.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(s.TakeData().size(), 2u);
  EXPECT_EQ(s.Size(), 0);
}

TEST(FileStream, CreateReopenAndResize) {
  const auto path = std::filesystem::temp_directory_path() / "kal_stream_test.bin";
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
  std::filesystem::remove(path);
}

TEST(FileStream, MissingFileRaisesOpenErrorNamingIt) {
  try {
    TFileStream f(u"/nonexistent-dir/none.bin", fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(u"/nonexistent-dir/none.bin"), String::npos);
  }
}
