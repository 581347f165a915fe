// A result that is still arriving. Its bytes go into a part file beside the final name
// ("NAME.part") and reach the final name only whole: flushed to the disk, then renamed over it in
// one step, so that whatever stood under the final name stays until the new file is complete,
// and a full disk, a refused write or a cut transfer never leaves a piece under the final name.
//
// One object owns one open part file. It is not shared between threads at once; it may be
// handed from one thread to another (the download worker writes, the main thread commits) when
// the hand-over itself orders the accesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Text.h"

namespace kal::platform {

class TPartFile {
 public:
  TPartFile() = default;
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  ~TPartFile();

  // Opens `partName` for writing, creating it when it does not exist, and keeps only its first
  // `keep` bytes (a longer file is cut there; a shorter one is not extended). False with the
  // reason in Error()/ErrorText() when the file cannot be opened or cut.
  bool Open(const fw::String& partName, uint64_t keep);
  bool IsOpen() const { return FFd >= 0; }

  // Writes all `size` bytes at `offset`. False with the reason when the disk does not take them
  // (a full disk, a file-size limit, an input/output error).
  bool WriteAt(uint64_t offset, const void* data, size_t size);

  // Flushes the bytes written so far to stable storage. False with the reason on failure.
  bool Sync();

  // The part file's current size in bytes, or -1 when it cannot be told.
  int64_t Size() const;

  // Flushes the bytes to stable storage, closes the file and renames it over `finalName`, then
  // makes the rename itself durable. On failure the part file is closed and stays, the final
  // name is untouched, and the reason is kept.
  bool Commit(const fw::String& finalName);

  // Closes the file without handing it over; the part file stays on the disk.
  void Close();

  // The last failure: the system's error number and its text ("No space left on device").
  int Error() const { return FError; }
  fw::String ErrorText() const;

  // Copies the first `count` bytes of `source` into `target` (created or emptied). False with
  // the system's reason text in `why` when either file fails.
  static bool CopyPrefix(const fw::String& source, const fw::String& target, uint64_t count,
                         fw::String& why);

 private:
  bool Fail(int err);

  int FFd = -1;
  int FError = 0;
  // Nothing was written since the last Sync: Commit need not flush again.
  bool FSynced = false;
  std::string FPath;
};

// The system's text for an error number, as the user should read it.
fw::String SystemErrorText(int err);

}  // namespace kal::platform
