/*
 * Holds the process's choice of dial-up service and system version: a test installs its own with
 * the setters, and the getters otherwise fall back to the platform file's. One mutex guards both
 * slots and the first creation of the system service. That service is made once, on first need,
 * and kept for the life of the process. An installed service lives as long as some shared_ptr to
 * it does.
 */
#include "platform/dialup/DialUpService.h"

#include <mutex>
#include <optional>

namespace kal::platform {

// Supplied by the platform file (DialUpService_<platform>.cpp).
std::shared_ptr<TDialUpService> SystemDialUpService();
TDialUpSystemVersion SystemDialUpVersion();

namespace {

std::mutex& ServiceLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TDialUpService>& InstalledService() {
  static std::shared_ptr<TDialUpService> service;
  return service;
}

std::optional<TDialUpSystemVersion>& InstalledVersion() {
  static std::optional<TDialUpSystemVersion> version;
  return version;
}

}  // namespace

TDialUpService& GetDialUpService() {
  std::lock_guard<std::mutex> guard(ServiceLock());
  if (InstalledService()) return *InstalledService();
  // A function-local static, so the system service is built only when nothing was installed at the
  // first call, and later calls reuse it.
  static const std::shared_ptr<TDialUpService> system = SystemDialUpService();
  return *system;
}

std::shared_ptr<TDialUpService> SetDialUpService(std::shared_ptr<TDialUpService> service) {
  std::lock_guard<std::mutex> guard(ServiceLock());
  // Moving out leaves the slot empty, so the old service goes back to the caller and is not kept
  // alive here.
  std::shared_ptr<TDialUpService> previous = std::move(InstalledService());
  InstalledService() = std::move(service);
  return previous;
}

TDialUpSystemVersion GetDialUpSystemVersion() {
  std::lock_guard<std::mutex> guard(ServiceLock());
  // The system's version is asked anew on each call while none is installed.
  return InstalledVersion() ? *InstalledVersion() : SystemDialUpVersion();
}

void SetDialUpSystemVersion(const TDialUpSystemVersion* version) {
  std::lock_guard<std::mutex> guard(ServiceLock());
  if (version != nullptr) {
    InstalledVersion() = *version;
  } else {
    // Restores the system's version for later queries.
    InstalledVersion().reset();
  }
}

}  // namespace kal::platform
