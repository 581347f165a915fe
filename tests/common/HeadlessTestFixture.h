#pragma once

// A fixture for suites that show forms without a window system.

#include <gtest/gtest.h>

#include <memory>

#include "framework/MessageLoop.h"
#include "framework/WindowBackend.h"
#include "platform/windowing/HeadlessBackend.h"

namespace kal::test {

// Each test runs on the headless window backend with the test thread as the main thread (it owns
// the forms and serves their messages); the backend installed before comes back afterwards.
// A fixture with set-up of its own calls SetUp first and TearDown last.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::SetMainThread();
    auto backend = std::make_unique<platform::THeadlessBackend>();
    Backend = backend.get();
    FPrevious = fw::SetWindowBackend(std::move(backend));
  }
  void TearDown() override { fw::SetWindowBackend(std::move(FPrevious)); }

  platform::THeadlessBackend* Backend = nullptr;

 private:
  std::unique_ptr<fw::TWindowBackend> FPrevious;
};

}  // namespace kal::test
