/*
 * POSIX side of the dial-up service: a service that has no libraries and no connections, and a
 * system version that is the default one (not NT, 0.0). The shared code in DialUpService.cpp
 * builds the service once and hands it out until a test installs another.
 */
#include "platform/dialup/DialUpService.h"

#include "platform/base/LastError.h"

namespace kal::platform {

namespace {

// POSIX systems have no dial-up service: neither library loads, so callers never reach the
// operations. Should one be called anyway, it fails with "not supported" and changes nothing.
class TNoDialUpService : public TDialUpService {
 public:
  bool LoadLibrary(TDialUpLibrary) override { return false; }
  void FreeLibrary(TDialUpLibrary) override {}
  bool HasEntryPoint(TDialUpLibrary, std::string_view) override { return false; }
  // The list is emptied first, so a caller never sees entries left from before.
  uint32_t EnumEntries(std::vector<String>& Names) override {
    Names.clear();
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t EnumConnections(std::vector<TRasConnection>& Connections) override {
    Connections.clear();
    return ERROR_NOT_SUPPORTED;
  }
  uint32_t GetEntryDialParams(TRasDialParams&) override { return ERROR_NOT_SUPPORTED; }
  uint32_t Dial(const TRasDialParams&, uint32_t, fw::TMessageWindow&, uint32_t,
                HRASCONN& Handle) override {
    // 0 is the "no connection" handle, so a caller that ignores the result holds nothing to hang
    // up.
    Handle = 0;
    return ERROR_NOT_SUPPORTED;
  }
  // Answers as if the handle had been hung up and released, so a caller waiting for a hang-up to
  // finish stops at once.
  uint32_t GetConnectStatus(HRASCONN, TRasConnStatus&) override { return ERROR_RAS_INVALID_HANDLE; }
  uint32_t GetErrorString(uint32_t, String&) override { return ERROR_NOT_SUPPORTED; }
  // Also the "already released" answer, so no hang-up is ever waited for.
  uint32_t HangUp(HRASCONN) override { return ERROR_RAS_INVALID_HANDLE; }
  bool PhonebookDlg(const String&, const String&, uintptr_t) override { return false; }
  bool EntryDlg(const String&, const String&) override { return false; }
  bool DialDlg(const String&, const String&, const String&, uintptr_t) override { return false; }
  bool MonitorDlg(const String&) override { return false; }
};

}  // namespace

std::shared_ptr<TDialUpService> SystemDialUpService() { return std::make_shared<TNoDialUpService>(); }

// NT false and version 0.0, as the header gives for systems outside the NT family.
TDialUpSystemVersion SystemDialUpVersion() { return TDialUpSystemVersion{}; }

}  // namespace kal::platform
