// The last stage of Process: the header notification, then the body block by block into the
// item's stream, with DataSize, Progress, the queue's rate counters and spaced progress
// notifications kept current, and a failed read or a stop recorded at the end.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "framework/TickCount.h"
#include "transfer/DownloadItem.h"

namespace kal {

using namespace platform;

namespace {

// Every read asks for one block of this size; callers see notifications and rate accounting per
// block, whether the block lands in our buffer or directly in the memory stream.
constexpr uint32_t kReadBlockSize = 16384;
// Body notifications are spaced by more than this many milliseconds.
constexpr uint32_t kNotifyInterval = 500;

}  // namespace

void TDownloadItem::ReceiveBody(HINTERNET Request, int32_t ExpectedSize) {
  FDataSize = static_cast<uint32_t>(ExpectedSize);
  // The driver looks at the announced size and date here and may stop the item or fail it.
  FHeaderLoaded = true;
  QueueNotifyProgress(false);
  FHeaderLoaded = false;
  if (!FCheckOnly) FDataSize = 0;
  FBytesReceived = 0;
  if (FCheckOnly || Terminated) return;

  TInternetClient& client = GetInternetClient();
  std::vector<uint8_t> buffer(kReadBlockSize);
  fw::TStream& target = PersistStream ? *PersistStream : *DataStream;

  // The memory stream gets room for the announced length once the first block is there, so the
  // body is written in place and never copied while it grows; the size follows what arrives.
  const bool sizeInMemory = PersistStream == nullptr && ExpectedSize > 0;
  bool sized = false;
  // The write position is kept in 64 bits: DataSize wraps at 4 GiB, the stream must not.
  uint64_t received = 0;

  uint32_t lastBlockTick = fw::GetTickCount();
  uint32_t lastNotifyTick = 0;
  bool readOk = false;
  uint32_t bytesRead = 0;
  do {
    bytesRead = 0;
    // After the first block (which reserves the announced length) the memory stream is filled
    // in place while it has room: one copy less per byte. A read that finds the room used up
    // goes through the buffer, so the end of the body does not grow the stream.
    const int64_t room =
        PersistStream == nullptr && received > 0 ? DataStream->Capacity() - static_cast<int64_t>(received) : 0;
    const bool inPlace = room > 0;
    uint8_t* into = buffer.data();
    uint32_t want = kReadBlockSize;
    if (inPlace) {
      want = static_cast<uint32_t>(std::min<int64_t>(room, kReadBlockSize));
      DataStream->SetPosition(static_cast<int64_t>(received));
      into = DataStream->WriteRoom(want);
    }
    SetLastError(ERROR_SUCCESS);
    readOk = client.InternetReadFile(Request, into, want, bytesRead);
    if (!readOk || bytesRead == 0) break;

    const uint64_t offset = received;
    const uint32_t now = fw::GetTickCount();
    QueueAddTransferred(now - lastBlockTick, bytesRead);
    lastBlockTick = now;
    received += bytesRead;
    FBytesReceived = received;
    FDataSize = FDataSize.load() + bytesRead;
    if (ExpectedSize != 0) {
      // nearbyint follows the default rounding mode: to nearest, halves to the even neighbour.
      FProgress = static_cast<int32_t>(
          std::nearbyint(static_cast<double>(FDataSize.load()) / ExpectedSize * 100.0));
    }

    if (inPlace) {
      DataStream->CommitWrite(bytesRead);
    } else {
      if (sizeInMemory && !sized) {
        sized = true;
        if (DataStream->Capacity() < ExpectedSize) {
          try {
            DataStream->SetCapacity(ExpectedSize);
          } catch (const fw::EOutOfResources&) {
            // An announced length the memory cannot hold in one piece: grow with the data instead.
          }
        }
      }
      target.SetPosition(static_cast<int64_t>(offset));
      target.WriteBuffer(buffer.data(), bytesRead);
    }

    if (!Terminated && now - lastNotifyTick > kNotifyInterval) {
      lastNotifyTick = now;
      QueueNotifyProgress(true);
    }
  } while (!Terminated);

  // A body that reached its end is put on the disk here, on the worker, so that handing the
  // result over on the main thread costs only a rename.
  if (readOk && bytesRead == 0 && !Terminated && PersistStream) PersistStream->Flush();

  if (!readOk) {
    CaptureError();
    if (FError != 0) SetState(DS_ERROR);
  }
  if (Terminated && FError == 0) CaptureError();
}

}  // namespace kal
