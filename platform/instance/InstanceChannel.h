// The channel through which later starts of a program hand data blocks to its first instance.
//
// The first instance runs a TInstanceReceiver: a local socket in the instance directory
// (SharedMemory.h) served by a background thread. Each block that arrives is handed to the thread
// that created the receiver through a message window, and the sending process is answered only
// after the handler has returned, so a sender knows its data has been dealt with. Handlers
// therefore run on the receiver's owner thread, while it serves its messages.
//
// Wire format of one delivery: the four bytes "KALD", the identifier and the byte count as
// 32-bit little-endian numbers, then the bytes. The receiver answers with one byte (1: handled).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/Text.h"

namespace kal::platform {

using fw::String;

// A block larger than this is refused by the receiver; nothing a program hands to its earlier
// instance comes near it, and a stray client must not make it allocate without bound.
inline constexpr int32_t kMaxInstanceData = 64 * 1024 * 1024;

// The socket path that belongs to a receiver token.
String InstanceSocketPath(uint32_t Token);

class TInstanceReceiver {
 public:
  using THandler = std::function<void(uint32_t Ident, const void* Data, int32_t Size)>;

  // Listens on a socket with a fresh token; the handler runs on the calling thread. Raises
  // EOutOfResources when the socket cannot be set up.
  explicit TInstanceReceiver(THandler Handler);
  // Stops listening and removes the socket. Call on the owner thread.
  ~TInstanceReceiver();
  TInstanceReceiver(const TInstanceReceiver&) = delete;
  TInstanceReceiver& operator=(const TInstanceReceiver&) = delete;

  // Nonzero; names the socket (InstanceSocketPath) for later instances.
  uint32_t Token() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Delivers Size bytes at Data to the receiver with this token and waits until its handler has
// run. False when no receiver answers or the connection breaks before the answer.
bool SendToInstance(uint32_t Token, uint32_t Ident, const void* Data, int32_t Size);

// True when a receiver listens under this token (a connection is accepted).
bool InstanceAnswers(uint32_t Token);

// Removes the socket file of a receiver that ended without closing it (a crash); a socket that
// still answers is left alone.
void RemoveStaleInstanceSocket(uint32_t Token);

}  // namespace kal::platform
