#pragma once

// A fixture for suites that show real windows through the FLTK backend on an X display.

#include <gtest/gtest.h>

#include <memory>

#include "framework/MessageLoop.h"
#include "framework/WindowBackend.h"
#include "platform/windowing/fltk/FltkBackend.h"
#include "platform/windowing/fltk/FltkDisplay.h"

namespace kal::test {

// Each test runs on the FLTK backend with the test thread as the main thread, and is skipped when
// no display can be reached. Afterwards the backend installed before comes back and the backend's
// wake hook is taken off the message loop, so later suites in the process start clean.
// A fixture with set-up of its own calls SetUp first (and returns when the test was skipped) and
// TearDown last.
class FltkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::FltkDisplayReachable(nullptr)) {
      GTEST_SKIP() << "no X display can be reached (run under xvfb-run, as scripts/test.sh does)";
    }
    fw::SetMainThread();
    auto backend = platform::CreateFltkBackend();
    ASSERT_NE(backend, nullptr);
    FPrevious = fw::SetWindowBackend(std::move(backend));
  }
  void TearDown() override {
    if (fw::HasWindowBackend()) fw::SetWindowBackend(std::move(FPrevious));
    fw::SetMessageWakeHook({});
  }

 private:
  std::unique_ptr<fw::TWindowBackend> FPrevious;
};

}  // namespace kal::test
