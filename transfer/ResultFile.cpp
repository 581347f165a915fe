#include "transfer/ResultFile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "framework/Exceptions.h"
#include "platform/files/AtomicFile.h"
#include "transfer/FSSupport.h"

namespace kal {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kPartSuffix[] = u".part";
constexpr char16_t kMetaSuffix[] = u".meta";

// The record is three lines of 8-bit header text: "etag VALUE", "last-modified VALUE",
// "length N"; an empty value is written as an empty rest of line.
std::string RecordOf(const TResultValidator& v) {
  return "etag " + fw::ToAnsi(v.ETag) + "\nlast-modified " + fw::ToAnsi(v.LastModified) +
         "\nlength " + std::to_string(v.Length) + "\n";
}

bool ParseRecord(const std::string& text, TResultValidator& v) {
  size_t start = 0;
  bool sawLength = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "etag") {
      v.ETag = fw::FromAnsi(value);
    } else if (key == "last-modified") {
      v.LastModified = fw::FromAnsi(value);
    } else if (key == "length") {
      try {
        size_t used = 0;
        v.Length = std::stoll(value, &used);
        sawLength = used == value.size();
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  return sawLength;
}

void RemoveQuietly(const fw::String& name) {
  std::error_code ec;
  fs::remove(fw::ToPath(name), ec);
}

}  // namespace

TResultFile::TResultFile(const fw::String& FinalName)
    : FFinalName(FinalName),
      FPartName(FinalName + kPartSuffix),
      FMetaName(FinalName + kPartSuffix + kMetaSuffix) {}

TResultFile::~TResultFile() = default;

bool TResultFile::ReadPart(const fw::String& FinalName, TResultValidator& Validator, int64_t& Size) {
  const fw::String part = FinalName + kPartSuffix;
  std::string record;
  if (!platform::ReadWholeFile(part + kMetaSuffix, record)) return false;
  TResultValidator v;
  if (!ParseRecord(record, v) || !v.Known()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fw::ToPath(part), ec)) return false;
  const auto size = fs::file_size(fw::ToPath(part), ec);
  if (ec) return false;
  Validator = v;
  Size = static_cast<int64_t>(size);
  return true;
}

void TResultFile::RemovePart(const fw::String& FinalName) {
  RemoveQuietly(FinalName + kPartSuffix);
  RemoveQuietly(FinalName + kPartSuffix + kMetaSuffix);
}

bool TResultFile::Begin(uint64_t Offset, const TResultValidator& Validator) {
  FErrorText.clear();
  FFile.Close();
  FPosition = 0;
  FEnd = 0;
  FBase = Offset;
  FValidator = Validator;
  // The record goes first and the old one is gone before any byte of another version lands in
  // the part file, so a crash in between can never pair the record with foreign bytes.
  RemoveQuietly(FMetaName);

  std::error_code ec;
  const fs::path part = fw::ToPath(FPartName);
  const uint64_t present = fs::is_regular_file(part, ec) ? fs::file_size(part, ec) : 0;
  if (Offset > 0 && (ec || present < Offset)) {
    // A resumed plain file: its first bytes are the start of this result.
    fw::String why;
    if (!platform::TPartFile::CopyPrefix(FFinalName, FPartName, Offset, why)) {
      FErrorText = why;
      return false;
    }
  }
  if (!FFile.Open(FPartName, Offset)) {
    FErrorText = FFile.ErrorText();
    return false;
  }
  // The record is written plainly, not flushed: a torn record is refused when read, and then the
  // part file is simply started again, never continued with the wrong version.
  if (Validator.Known()) {
    std::ofstream record(fw::ToPath(FMetaName), std::ios::binary | std::ios::trunc);
    record << RecordOf(Validator);
    record.close();
    // Without its record the part file can still be finished in this run; it just cannot be
    // continued by a later one.
    if (!record) RemoveQuietly(FMetaName);
  }
  return true;
}

bool TResultFile::Commit(int64_t ExpectedSize, fw::TDateTime FileDate) {
  FErrorText.clear();
  if (!FFile.IsOpen()) {
    FErrorText = u"The result file is not open";
    return false;
  }
  const uint64_t whole = Written();
  if (ExpectedSize >= 0 && whole != static_cast<uint64_t>(ExpectedSize)) {
    FErrorText = u"The transfer ended after " + fw::FromAnsi(std::to_string(whole)) + u" of " +
                 fw::FromAnsi(std::to_string(ExpectedSize)) + u" bytes";
    FFile.Close();
    return false;
  }
  if (!FFile.Commit(FFinalName)) {
    FErrorText = FFile.ErrorText();
    return false;
  }
  RemoveQuietly(FMetaName);
  if (FileDate > 0) SetFileDate(FFinalName, FileDate);
  return true;
}

void TResultFile::Abandon(bool KeepForResume) {
  FFile.Close();
  if (!KeepForResume || !FValidator.Known()) RemovePart(FFinalName);
}

int64_t TResultFile::Read(void*, int64_t) { return 0; }

int64_t TResultFile::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (!FFile.WriteAt(FBase + static_cast<uint64_t>(FPosition), Buffer, static_cast<size_t>(Count))) {
    FErrorText = FFile.ErrorText();
    throw fw::EWriteError(FErrorText);
  }
  FPosition += Count;
  if (FPosition > FEnd) FEnd = FPosition;
  return Count;
}

int64_t TResultFile::Seek(int64_t Offset, fw::TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == fw::soCurrent) target = FPosition + Offset;
  if (Origin == fw::soEnd) target = FEnd + Offset;
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TResultFile::Flush() {
  if (!FFile.IsOpen()) return;
  if (!FFile.Sync()) {
    FErrorText = FFile.ErrorText();
    throw fw::EWriteError(FErrorText);
  }
}

void TResultFile::SetSize(int64_t) {
  throw fw::EWriteError(u"A result file grows only by what arrives");
}

}  // namespace kal
