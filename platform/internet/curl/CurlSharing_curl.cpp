#include "platform/internet/curl/CurlSharing.h"

#include <mutex>
#include <vector>

namespace kal::platform::curlclient {

namespace {

// More idle multi handles than the queue has workers at most (30) is never needed.
constexpr size_t kMaxIdleMultis = 32;
// Kept connections per multi handle; the oldest is closed when another one would be kept.
constexpr long kMaxConnectionsPerMulti = 4;

class TMultiPool {
 public:
  std::shared_ptr<TCurlMulti> Borrow() {
    std::unique_ptr<TCurlMulti> multi;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FIdle.empty()) {
        multi = std::move(FIdle.back());
        FIdle.pop_back();
      }
    }
    if (!multi) {
      multi = std::make_unique<TCurlMulti>();
      if (multi->Multi()) curl_multi_setopt(multi->Multi(), CURLMOPT_MAXCONNECTS, kMaxConnectionsPerMulti);
    }
    return std::shared_ptr<TCurlMulti>(multi.release(), [this](TCurlMulti* returned) { Return(returned); });
  }

 private:
  // Runs when the last owner lets go, so no transfer is in the multi any more.
  void Return(TCurlMulti* returned) {
    std::unique_ptr<TCurlMulti> multi(returned);
    if (!multi->Multi()) return;
    std::lock_guard<std::mutex> lock(FLock);
    if (FIdle.size() < kMaxIdleMultis) FIdle.push_back(std::move(multi));
  }

  std::mutex FLock;
  std::vector<std::unique_ptr<TCurlMulti>> FIdle;  // the most recently returned last
};

TMultiPool& Pool() {
  static TMultiPool* pool = new TMultiPool();  // outlives every connection, also at exit
  return *pool;
}

// One lock per kind of shared data, so a DNS lookup never waits for a TLS session store.
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

CURLSH* Share() {
  static CURLSH* share = [] {
    CURLSH* s = curl_share_init();
    if (!s) return s;
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share;
}

}  // namespace

std::shared_ptr<TCurlMulti> BorrowMulti() { return Pool().Borrow(); }

void UseSharedCaches(CURL* easy) {
  if (CURLSH* share = Share()) curl_easy_setopt(easy, CURLOPT_SHARE, share);
}

}  // namespace kal::platform::curlclient
