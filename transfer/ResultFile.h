// The one writer of a downloaded result. It owns the file from its part file ("NAME.part"
// beside the final name) to the final name: the body is written into the part file as it
// arrives (the writer is the item's PersistStream), at the offset where the transfer really
// started; a whole result is flushed and renamed over the final name in one step; anything else
// leaves the final name as it was. Beside the part file it keeps the server's validator of the
// version being received ("NAME.part.meta"), so that a later run continues the part file only
// with bytes of that same version.
//
// Threads: created and finished on one thread (the main thread of a run); between Begin and
// Commit/Abandon the download worker writes through the stream interface while the creating
// thread waits for it, so no two threads use it at once.
#pragma once

#include <cstdint>

#include "framework/DateTime.h"
#include "framework/Stream.h"
#include "framework/Text.h"
#include "platform/files/PartFile.h"

namespace kal {

// What identifies one version of a resource on its server.
struct TResultValidator {
  fw::String ETag;          // as the server sent it, quotes included
  fw::String LastModified;  // the Last-Modified header as the server sent it
  int64_t Length = -1;      // the whole resource's length; -1 when unknown

  bool Known() const { return !ETag.empty() || !LastModified.empty(); }
  // The value of an If-Range header that asks for the rest of this version only.
  const fw::String& IfRange() const { return ETag.empty() ? LastModified : ETag; }
};

class TResultFile : public fw::TStream {
 public:
  explicit TResultFile(const fw::String& FinalName);
  ~TResultFile() override;

  const fw::String& FinalName() const { return FFinalName; }
  const fw::String& PartName() const { return FPartName; }
  const fw::String& MetaName() const { return FMetaName; }

  // The validator recorded beside an existing part file, and the part file's size; false when
  // there is no part file with a known validator.
  static bool ReadPart(const fw::String& FinalName, TResultValidator& Validator, int64_t& Size);
  // Removes a part file and its validator record.
  static void RemovePart(const fw::String& FinalName);

  // Starts (or starts again) the body at byte `Offset` of the result: the part file keeps its
  // first Offset bytes. When the part file holds fewer, the missing start is copied from the file
  // under the final name (a resumed plain file); when neither holds them, Begin fails. Records
  // the validator beside the part file. False with ErrorText() on failure.
  bool Begin(uint64_t Offset, const TResultValidator& Validator);
  // Bytes of the result on the disk: the offset Begin started at plus what was written since.
  uint64_t Written() const { return FBase + static_cast<uint64_t>(FEnd); }

  // Hands the part file over: it must hold exactly ExpectedSize bytes when that is not negative;
  // it is flushed and renamed over the final name, which then gets FileDate (UTC) unless 0. The
  // validator record goes. False with ErrorText() when the result is not whole or the disk
  // refuses; the part file then stays for a later run.
  bool Commit(int64_t ExpectedSize, fw::TDateTime FileDate);
  // Ends without handing over. With KeepForResume (and a known validator) the part file and its
  // record stay for a later run; otherwise both are removed.
  void Abandon(bool KeepForResume);

  const fw::String& ErrorText() const { return FErrorText; }

  // ---- the stream the body is written through: position 0 is byte Offset of the result.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises EWriteError with the system's reason ("No space left on device") when the disk does
  // not take the bytes.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, fw::TSeekOrigin Origin) override;
  void SetSize(int64_t Size) override;
  // Puts the part file on the disk (the worker does it when the body ends); raises EWriteError
  // with the system's reason when the disk refuses.
  void Flush() override;

 private:
  fw::String FFinalName;
  fw::String FPartName;
  fw::String FMetaName;
  platform::TPartFile FFile;
  TResultValidator FValidator;
  uint64_t FBase = 0;
  int64_t FPosition = 0;
  int64_t FEnd = 0;
  fw::String FErrorText;
};

}  // namespace kal
