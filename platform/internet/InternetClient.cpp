#include "platform/internet/InternetClient.h"

#include <mutex>

namespace kal::platform {

// Made by the system's implementation file (the libcurl client on POSIX).
std::shared_ptr<TInternetClient> CreateSystemInternetClient();

namespace {

std::mutex gClientLock;
std::shared_ptr<TInternetClient> gInstalled;
std::shared_ptr<TInternetClient> gSystem;

}  // namespace

TInternetClient& GetInternetClient() {
  std::lock_guard<std::mutex> lock(gClientLock);
  if (gInstalled) return *gInstalled;
  if (!gSystem) gSystem = CreateSystemInternetClient();
  return *gSystem;
}

std::shared_ptr<TInternetClient> SetInternetClient(std::shared_ptr<TInternetClient> client) {
  std::lock_guard<std::mutex> lock(gClientLock);
  std::shared_ptr<TInternetClient> previous = std::move(gInstalled);
  gInstalled = std::move(client);
  return previous;
}

}  // namespace kal::platform
