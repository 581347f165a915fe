/*
 * Splits paths by scanning backwards for the last delimiter, and looks for an extension only
 * inside the final name part. Only FileExists asks the file system.
 */
#include "support/FilePaths.h"

#include <filesystem>
#include <system_error>

namespace kal {

bool IsFileDelimiter(fw::Char c) {
#if defined(_WIN32)
  // On Windows the drive colon also counts, so "C:name" splits into "C" and "name".
  return c == u'\\' || c == u'/' || c == u':';
#else
  return c == u'/';
#endif
}

namespace {

size_t LastDelimiter(const fw::String& path) {
  // The loop test i-- > 0 visits indices size-1 down to 0 and ends cleanly on an empty path
  // without wrapping the unsigned index.
  for (size_t i = path.size(); i-- > 0;) {
    if (IsFileDelimiter(path[i])) return i;
  }
  return fw::String::npos;
}

}  // namespace

fw::String ExtractFileName(const fw::String& Path) {
  const size_t last = LastDelimiter(Path);
  // For "a/b/c.txt" the last delimiter is at 3, giving "c.txt".
  return last == fw::String::npos ? Path : Path.substr(last + 1);
}

fw::String ExtractFileDir(const fw::String& Path) {
  const size_t last = LastDelimiter(Path);
  return last == fw::String::npos ? fw::String() : Path.substr(0, last);
}

size_t ExtensionDot(const fw::String& Path) {
  for (size_t i = Path.size(); i-- > 0;) {
    if (Path[i] == u'.') return i;
    // A dot before the last delimiter belongs to a directory, so "dir.d/name" has no extension.
    if (IsFileDelimiter(Path[i])) break;
  }
  return fw::String::npos;
}

fw::String ChangeFileExt(const fw::String& Path, std::u16string_view Extension) {
  const size_t dot = ExtensionDot(Path);
  // For "dir/name.txt" the dot is at 8, so u".ini" gives "dir/name.ini"; a path without an
  // extension just gets Extension appended.
  return (dot == fw::String::npos ? Path : Path.substr(0, dot)) + fw::String(Extension);
}

bool FileExists(const fw::String& Path) {
  std::error_code ec;
  // With the error_code overload, a missing path or a failed query gives false instead of
  // throwing.
  return std::filesystem::is_regular_file(fw::ToPath(Path), ec);
}

}  // namespace kal
