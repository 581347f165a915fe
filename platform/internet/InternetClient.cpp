/*
 * Keeps the process's internet client and the default limits, the client behind one lock and the
 * limits and proxy switch in atomics. An installed client wins; otherwise the system client is
 * made on first use and kept.
 */
#include "platform/internet/InternetClient.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kal::platform {

// Made by the system's implementation file (the libcurl client on POSIX).
std::shared_ptr<TInternetClient> CreateSystemInternetClient();

namespace {

std::mutex gClientLock;
std::shared_ptr<TInternetClient> gInstalled;
std::shared_ptr<TInternetClient> gSystem;

std::atomic<uint32_t> gDefaultConnectMs{InternetClientDefaultLimits().ConnectMs};
std::atomic<uint32_t> gDefaultStallMs{InternetClientDefaultLimits().StallMs};
std::atomic<bool> gUsesSystemProxy{true};

}  // namespace

TInternetClient& GetInternetClient() {
  std::lock_guard<std::mutex> lock(gClientLock);
  if (gInstalled) return *gInstalled;
  // Made at most once, under the lock, and never replaced afterwards.
  if (!gSystem) gSystem = CreateSystemInternetClient();
  return *gSystem;
}

std::shared_ptr<TInternetClient> SetInternetClient(std::shared_ptr<TInternetClient> client) {
  std::lock_guard<std::mutex> lock(gClientLock);
  // A null `client` leaves nothing installed, so later calls fall back to the system client.
  std::shared_ptr<TInternetClient> previous = std::move(gInstalled);
  gInstalled = std::move(client);
  return previous;
}

InternetClientDefaultLimits GetInternetClientDefaultLimits() {
  InternetClientDefaultLimits limits;
  limits.ConnectMs = gDefaultConnectMs.load();
  limits.StallMs = gDefaultStallMs.load();
  return limits;
}

void SetInternetClientDefaultLimits(const InternetClientDefaultLimits& limits) {
  // A 0 is stored as 1 ms, so {0, 5000} becomes {1, 5000}; no limit ever means "none".
  gDefaultConnectMs.store(std::max<uint32_t>(limits.ConnectMs, 1));
  gDefaultStallMs.store(std::max<uint32_t>(limits.StallMs, 1));
}

void SetInternetClientUsesSystemProxy(bool use) { gUsesSystemProxy.store(use); }
bool InternetClientUsesSystemProxy() { return gUsesSystemProxy.load(); }

}  // namespace kal::platform
