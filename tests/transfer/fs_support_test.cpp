#include "transfer/FSSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <unistd.h>

namespace kal {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

class FSSupportTest : public testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("kal_fs_support_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // The file's name in the platform's own form ("/" becomes "\\" on Windows, where the helpers
  // split paths at backslashes).
  String Path(const std::string& relative) const {
    return fw::FromPath(FDir / fs::path(relative).make_preferred());
  }

  std::string Contents(const std::string& relative) const {
    std::ifstream in(FDir / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Put(const std::string& relative, const std::string& bytes) const {
    std::ofstream(FDir / relative, std::ios::binary) << bytes;
  }

  fs::path FDir;
};

TEST_F(FSSupportTest, ForceDirectoriesCreatesEveryLevel) {
  ForceDirectories(Path("a/b/"));
  EXPECT_TRUE(fs::is_directory(FDir / "a/b"));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "a/b"), fs::directory_iterator()), 0);

  ForceDirectories(Path("c/d"));
  EXPECT_TRUE(fs::is_directory(FDir / "c/d"));

  // A relative chain is created from its first level on.
  const fs::path previous = fs::current_path();
  fs::current_path(FDir);
  ForceDirectories(fw::FromPath(fs::path("e/f/g").make_preferred()));
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_directory(FDir / "e/f/g"));

  // A file in the way stops nothing but creates nothing below it either.
  Put("file", "x");
  ForceDirectories(Path("file/sub/"));
  EXPECT_TRUE(fs::is_regular_file(FDir / "file"));
  ForceDirectories(u"");
}

TEST_F(FSSupportTest, WriteTextFileReplacesOrResumes) {
  const struct {
    const char* Name;
    const char* Existing;  // nullptr: no file beforehand
    int64_t Start;
    std::string_view Expected;
  } cases[] = {
      {"replace", "0123456789", 0, "abc"},
      {"negative", "0123456789", -5, "abc"},
      {"resume", "0123456789", 3, "012abc6789"},
      {"extend", "0123", 2, "01abc"},
      {"past_end", "01", 4, "01\0\0abc"sv},
      {"missing", nullptr, 5, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Existing) Put(c.Name, c.Existing);
    EXPECT_TRUE(WriteTextFile(Path(c.Name), u"abc", c.Start, 0));
    EXPECT_EQ(Contents(c.Name), c.Expected);
  }

  // Text goes out in the 8-bit code page.
  EXPECT_TRUE(WriteTextFile(Path("latin"), u"caf\u00E9 \u4E2D", 0, 0));
  EXPECT_EQ(Contents("latin"), "caf\xE9 ?");
}

TEST_F(FSSupportTest, WriteTextFileReportsFailures) {
  EXPECT_FALSE(WriteTextFile(Path("no/such/dir/f.htm"), u"abc", 0, 0));
  fs::create_directory(FDir / "dir");
  EXPECT_FALSE(WriteTextFile(Path("dir"), u"abc", 0, 0));
  EXPECT_FALSE(WriteTextFile(Path("dir"), u"abc", 4, 0));

  // A device that refuses every byte: neither a large write nor a small one that fails only when
  // the buffer is flushed may pass for a success.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(WriteTextFile(u"/dev/full", String(100000, u'x'), 0, 0));
  EXPECT_FALSE(WriteTextFile(u"/dev/full", u"abc", 0, 0));
}

TEST_F(FSSupportTest, FileDatesAndSizes) {
  const fw::TDateTime date = fw::EncodeDate(2004, 2, 29) + fw::EncodeTime(13, 45, 30, 0);
  ASSERT_TRUE(WriteTextFile(Path("dated"), u"12345", 0, date));
  EXPECT_EQ(fw::FileTimeToDateTime(fs::last_write_time(FDir / "dated")), date);
  EXPECT_EQ(GetFileSize(Path("dated")), 5);

  // Resuming keeps the bytes before the start position, so the size counts them.
  ASSERT_TRUE(WriteTextFile(Path("dated"), u"xy", 4, 0));
  EXPECT_EQ(GetFileSize(Path("dated")), 6);

  // Invalid dates leave the file's time alone.
  const auto stamp = fs::last_write_time(FDir / "dated");
  for (fw::TDateTime bad : {0.0, -1.0, 1e300, 3000000.0}) {
    EXPECT_FALSE(SetFileDate(Path("dated"), bad)) << bad;
  }
  EXPECT_EQ(fs::last_write_time(FDir / "dated"), stamp);
  EXPECT_FALSE(SetFileDate(Path("missing"), date));
  EXPECT_FALSE(WriteTextFile(Path("dated"), u"x", 0, -2.0));

  Put("empty", "");
  EXPECT_EQ(GetFileSize(Path("empty")), 0);
  EXPECT_EQ(GetFileSize(Path("missing")), -1);
}

// A stream that takes or gives at most `Limit` bytes per call, like a full medium.
class ShortStream : public fw::TMemoryStream {
 public:
  explicit ShortStream(int64_t limit) : FLimit(limit) {}
  int64_t Read(void* buffer, int64_t count) override {
    return TMemoryStream::Read(buffer, std::min(count, FLimit));
  }
  int64_t Write(const void* buffer, int64_t count) override {
    return TMemoryStream::Write(buffer, std::min(count, FLimit));
  }

 private:
  int64_t FLimit;
};

TEST(StreamStrings, WriteStoresUtf16LittleEndian) {
  fw::TMemoryStream stream;
  ASSERT_TRUE(StreamWriteString(&stream, u"A\u00E9\u4E2D", -1));
  ASSERT_EQ(stream.Size(), 6);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + 6),
            (std::vector<uint8_t>{0x41, 0x00, 0xE9, 0x00, 0x2D, 0x4E}));

  // A count limits the bytes, odd counts included; writing goes on at the position.
  stream.SetPosition(2);
  ASSERT_TRUE(StreamWriteString(&stream, u"BC", 3));
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + 6),
            (std::vector<uint8_t>{0x41, 0x00, 0x42, 0x00, 0x43, 0x4E}));
  EXPECT_TRUE(StreamWriteString(&stream, u"", -1));

  ShortStream full(3);
  EXPECT_FALSE(StreamWriteString(&full, u"abcd", -1));
  EXPECT_FALSE(StreamWriteString(nullptr, u"abcd", -1));
}

TEST(StreamStrings, ReadDecodesEightBitTextFromThePosition) {
  fw::TMemoryStream stream;
  stream.Write("h\xE9llo", 5);
  String text = u"stale";

  stream.SetPosition(1);
  ASSERT_TRUE(StreamReadString(&stream, text, -1));
  EXPECT_EQ(text, u"\u00E9llo");

  stream.SetPosition(1);
  ASSERT_TRUE(StreamReadString(&stream, text, 2));
  EXPECT_EQ(text, u"\u00E9l");
  ASSERT_TRUE(StreamReadString(&stream, text, 100));
  EXPECT_EQ(text, u"lo");

  // At the end, or without a stream: an empty text and success.
  text = u"stale";
  EXPECT_TRUE(StreamReadString(&stream, text, -1));
  EXPECT_EQ(text, u"");
  text = u"stale";
  EXPECT_TRUE(StreamReadString(nullptr, text, -1));
  EXPECT_EQ(text, u"");

  ShortStream slow(2);
  slow.TMemoryStream::Write("abcd", 4);
  slow.SetPosition(0);
  EXPECT_FALSE(StreamReadString(&slow, text, -1));
  EXPECT_EQ(text, u"ab");
}

}  // namespace
}  // namespace kal
