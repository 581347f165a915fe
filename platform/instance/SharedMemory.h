// A small named memory block shared between the processes of one user. The first process to
// create a name owns the block and removes the name again when it closes it; later processes
// open the same block and read what the owner wrote.
//
// On POSIX the name lives in the system-wide shared-memory namespace, so the user id is added to
// it: one user's running program must not look like another user's earlier instance. Creating is
// serialised through a lock file in the instance directory (InstanceDirectory()), so two starts
// racing each other cannot both become the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/Text.h"

namespace kal::platform {

using fw::String;

class TSharedMemory {
 public:
  // Tells whether the owner recorded in an existing block still runs. Called with the lock held
  // and the block's current bytes; a block whose owner is gone is removed and created anew.
  using TLivenessCheck = std::function<bool(std::span<const uint8_t> Bytes)>;
  // Fills a block that this process has just created, before any other process can see it.
  using TInitializer = std::function<void(std::span<uint8_t> Bytes)>;

  // Creates the block `Name` of `Size` bytes, or opens it when a live owner holds it. Raises
  // EOutOfResources when the system refuses the block.
  static std::unique_ptr<TSharedMemory> CreateOrOpen(const String& Name, size_t Size,
                                                      const TLivenessCheck& IsAlive,
                                                      const TInitializer& Initialize);

  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  // True when the block existed before (another process owns it).
  bool Existed() const { return FExisted; }
  // The block's bytes as read when it was opened (or as this process initialised them).
  std::span<const uint8_t> Bytes() const { return FBytes; }
  // The system name of the block (for diagnostics and tests).
  const std::string& SystemName() const { return FSystemName; }

 private:
  TSharedMemory() = default;

  std::string FSystemName;
  int FHandle = -1;
  bool FExisted = false;
  std::vector<uint8_t> FBytes;
};

// Whether a process with this id exists (it may belong to another user).
bool ProcessExists(uint32_t Pid);
uint32_t CurrentProcessId();

// The directory for the program's instance sockets and lock files: $XDG_RUNTIME_DIR when it is
// set to an existing absolute directory, otherwise a directory of the user's own in the temp
// directory, created private (mode 0700) and refused when someone else owns it. Ends without a
// delimiter. Raises EOutOfResources when no such directory can be had.
String InstanceDirectory();

}  // namespace kal::platform
