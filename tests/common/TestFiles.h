#pragma once

// Files, scratch directories and pictures for the suites.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "framework/Text.h"

namespace kal::test {

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes Bytes the whole content of the file.
inline void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Every byte value in turn, so a lossy conversion anywhere on the way shows.
inline std::string BinaryBody(std::size_t Size) {
  std::string body(Size, '\0');
  for (std::size_t i = 0; i < Size; ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return body;
}

// Removes a tree whatever a case did to it: directories it made read-only are opened up first,
// since their entries could not go otherwise. What cannot be removed stays; a clean-up has no
// one to report to.
inline void RemoveTree(const std::filesystem::path& Path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (Path.empty() || !fs::exists(fs::symlink_status(Path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(Path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec, ec);
    }
  }
  fs::remove_all(Path, ec);
}

// An empty directory of the running test under Base, named by Prefix, the process and the test,
// so that suites running side by side and the tests of one suite never share one.
inline std::filesystem::path FreshTestDirectory(const std::string& Prefix,
                                                const std::filesystem::path& Base =
                                                    std::filesystem::temp_directory_path()) {
  // A parameterised case's name carries "/" and its parameter: one level, not two, so that
  // removing the directory leaves nothing behind.
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir = Base / (Prefix + "_" + std::to_string(::getpid()) + "_" + test);
  RemoveTree(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Where a suite leaves a picture for people to look at: artifacts/ beside the tests' build
// directory (each suite runs in its own folder inside it). The folder is made and an older picture
// of the same name removed, so a picture that is there afterwards was saved by this run.
inline std::filesystem::path ArtifactPath(const std::string& Name) {
  const std::filesystem::path dir = std::filesystem::current_path().parent_path() / "artifacts";
  std::filesystem::create_directories(dir);
  std::error_code ec;
  std::filesystem::remove(dir / Name, ec);
  return dir / Name;
}

// A file: URL for a local path as written: "file:///tmp/..." on POSIX, "file:///C:/..." on
// Windows.
inline fw::String FileUrl(const std::filesystem::path& Path) {
  fw::String text = fw::FromPath(Path);
  for (char16_t& c : text) {
    if (c == u'\\') c = u'/';
  }
  return u"file://" + fw::String(Path.has_root_name() ? u"/" : u"") + text;
}

}  // namespace kal::test
