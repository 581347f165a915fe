/*
 * Checks the profile (INI) functions for writing, reading, listing sections, deleting keys and
 * sections, the two encodings, refusal of names and values that would corrupt the file, and atomic
 * replacement of the file. Each test gets a fresh directory and the path of a.ini inside it. Put
 * writes raw bytes there, Bytes reads them back unchanged, and EntriesInDir counts the directory's
 * entries so that a leftover temporary file shows up.
 */
#include "platform/files/ProfileFile.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/TestFiles.h"
#include "platform/files/AtomicFile.h"
#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"

namespace kal::platform {
namespace {

namespace fs = std::filesystem;

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = test::FreshTestDirectory("profile_file_test");
    FFile = fw::FromPath(FDir / "a.ini");
  }
  void TearDown() override { test::RemoveTree(FDir); }

  void Put(const std::string& bytes) { std::ofstream(FDir / "a.ini", std::ios::binary) << bytes; }
  std::string Bytes() const {
    std::ifstream in(FDir / "a.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t EntriesInDir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()));
  }

  fs::path FDir;
  String FFile;
};

TEST_F(ProfileFileTest, WritesKeepOtherLinesAndProduceTheExpectedBytes) {
  Put("; settings\n[Main]\nName=old\n\n[Other]\nX=1\n");
  // The section and key match without regard to case, and the line keeps its stored spelling
  // "Name=".
  ASSERT_TRUE(WriteProfileString(FFile, u"main", u"NAME", u"new", peAnsi));
  ASSERT_TRUE(WriteProfileString(FFile, u"Main", u"Size", u"10", peAnsi));
  // A section that does not exist is appended at the end, and a value with outer spaces is written
  // in quotes so they survive.
  ASSERT_TRUE(WriteProfileString(FFile, u"Third", u"Pad", u" x ", peAnsi));
  // The input used bare LF line ends, but the rewrite ends every line with CRLF.
  EXPECT_EQ(Bytes(),
            "; settings\r\n[Main]\r\nName=new\r\nSize=10\r\n\r\n[Other]\r\nX=1\r\n"
            "[Third]\r\nPad=\" x \"\r\n");

  String value;
  ASSERT_TRUE(ReadProfileString(FFile, u"THIRD", u"pad", value, peAnsi));
  EXPECT_EQ(value, u" x ");
  EXPECT_FALSE(ReadProfileString(FFile, u"Main", u"Missing", value, peAnsi));
  // A file that does not exist reads as false, not as an empty value.
  EXPECT_FALSE(ReadProfileString(FFile + u".none", u"Main", u"Name", value, peAnsi));

  std::vector<String> names;
  ASSERT_TRUE(ReadProfileSectionNames(FFile, names, peAnsi));
  EXPECT_EQ(names, (std::vector<String>{u"Main", u"Other", u"Third"}));

  ASSERT_TRUE(DeleteProfileKey(FFile, u"MAIN", u"name", peAnsi));
  // Erasing a section drops its header and keys; the blank line above it belonged to [Main] and
  // stays.
  ASSERT_TRUE(EraseProfileSection(FFile, u"other", peAnsi));
  EXPECT_EQ(Bytes(), "; settings\r\n[Main]\r\nSize=10\r\n\r\n[Third]\r\nPad=\" x \"\r\n");
}

TEST_F(ProfileFileTest, ValuesReadBackAsWrittenInBothEncodings) {
  const String values[] = {u"", u"plain", u"  lead", u"trail\t", u"\"quoted\"", u"a=b;c",
                           u"Žluťoučký kůň"};
  for (TProfileEncoding enc : {peAnsi, peUtf8}) {
    for (const String& v : values) {
      ASSERT_TRUE(WriteProfileString(FFile, u"S", u"K", v, enc));
      String back;
      ASSERT_TRUE(ReadProfileString(FFile, u"S", u"K", back, enc));
      // ANSI holds only the first 256 characters; the rest become "?".
      EXPECT_EQ(back, enc == peAnsi ? fw::FromAnsi(fw::ToAnsi(v)) : v) << fw::ToUtf8(v);
    }
  }
  WriteProfileString(FFile, u"S", u"K", u"é", peUtf8);
  // After the loop only [S] remains, and UTF-8 stores é as its two bytes with no byte order mark
  // in front.
  EXPECT_EQ(Bytes(), "[S]\r\nK=\xC3\xA9\r\n");
}

TEST_F(ProfileFileTest, RefusesNamesAndValuesThatWouldBreakTheFile) {
  Put("[S]\r\nK=1\r\n");
  struct Case {
    String section, key, value;
  };
  // Each case smuggles in a line break or a character that starts or closes a section, separates a
  // key from its value, or starts a comment.
  const Case cases[] = {
      {u"S", u"K", u"1\r\n[Evil]"}, {u"S]x", u"K", u"1"}, {u"S", u"K=2", u"1"},
      {u"S", u";K", u"1"},          {u"S\n", u"K", u"1"}, {u"S", u"[K", u"1"},
  };
  for (const Case& c : cases) {
    // Clearing the code first means the expected error can only come from this call.
    SetLastError(0);
    EXPECT_FALSE(WriteProfileString(FFile, c.section, c.key, c.value, peAnsi));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(Bytes(), "[S]\r\nK=1\r\n");
}

TEST_F(ProfileFileTest, AFailedWriteLeavesTheOldFileWhole) {
  EXPECT_FALSE(WriteFileAtomically(fw::FromPath(FDir / "no" / "such" / "dir.ini"), "x"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // The directory was empty before, so zero entries proves no temporary file was left.
  EXPECT_EQ(EntriesInDir(), 0u);

  // A write that fails halfway: the file-size limit that makes it fail is POSIX's.
#if !defined(_WIN32)
  const std::string old = "[S]\r\nK=" + std::string(64, 'o') + "\r\n";
  Put(old);
  // A file-size limit makes the write of the new, longer contents fail halfway, as a full disk
  // would.
  signal(SIGXFSZ, SIG_IGN);
  // The old file is 73 bytes and fits under the 100-byte limit; the new 500-character value does
  // not.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const bool written = WriteProfileString(FFile, u"S", u"K", String(500, u'n'), peAnsi);
  // The error is taken before the limit is restored, so no later call can overwrite it.
  const uint32_t error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_FALSE(written);
  EXPECT_NE(error, 0u);
  EXPECT_EQ(Bytes(), old);
  // The only entry left is a.ini itself.
  EXPECT_EQ(EntriesInDir(), 1u) << "the temporary file was left behind";
#endif
}

// File modes and symbolic links as POSIX has them.
#if !defined(_WIN32)
TEST_F(ProfileFileTest, AtomicWriteKeepsPermissionsAndFollowsLinks) {
  Put("[S]\r\n");
  fs::permissions(FDir / "a.ini", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(FDir / "a.ini", FDir / "link.ini");
  // The write goes through the link: the link stays a link, the target gets the new bytes, and its
  // 0600 mode is kept.
  ASSERT_TRUE(WriteProfileString(fw::FromUtf8((FDir / "link.ini").string()), u"S", u"K", u"v", peAnsi));
  EXPECT_TRUE(fs::is_symlink(FDir / "link.ini"));
  EXPECT_EQ(Bytes(), "[S]\r\nK=v\r\n");
  EXPECT_EQ(fs::status(FDir / "a.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
}  // namespace kal::platform
