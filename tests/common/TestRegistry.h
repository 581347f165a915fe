#pragma once

// A registry store of the running test's own, the same way on every system. On Windows this
// header brings in the system's headers (through the platform's wrapper).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TestEnvironment.h"
#include "common/TestFiles.h"

#if defined(_WIN32)
#include <process.h>

#include "platform/base/WindowsApi.h"
#include "platform/registry/Registry.h"
#endif

namespace kal::test {

// A registry of the running test's own for as long as the object lives. On POSIX the store is a
// database file in a fresh directory (KALVENKA_REGISTRY_FILE). On Windows the store is the
// system's registry: the process's roots (the current user, the machine, the classes, the users
// and the current configuration) are turned to scratch keys below the current user's
// Software\kalvenka-tests, which go when the test ends, so a case neither sees nor changes the
// settings of the machine it runs on.
class ScratchRegistry {
 public:
  ScratchRegistry() {
#if defined(_WIN32)
    FPath = L"Software\\kalvenka-tests\\" + std::to_wstring(::_getpid()) + L"-" +
            Wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    RegDeleteTreeW(System(platform::HKEY_CURRENT_USER), FPath.c_str());
    // Every scratch key is made before the first root is turned, while the current user's root
    // is still the real one.
    for (Root& root : FRoots) {
      DWORD disposition = 0;
      const std::wstring path = FPath + L"\\" + root.Name;
      EXPECT_EQ(RegCreateKeyExW(System(platform::HKEY_CURRENT_USER), path.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, platform::KEY_ALL_ACCESS, nullptr,
                                &root.Scratch, &disposition),
                platform::ERROR_SUCCESS);
    }
    for (Root& root : FRoots) {
      EXPECT_EQ(RegOverridePredefKey(System(root.Key), root.Scratch), platform::ERROR_SUCCESS);
    }
#else
    FDir = FreshTestDirectory("registry");
    FDatabase = FDir / "registry.sqlite3";
    SetEnv("KALVENKA_REGISTRY_FILE", FDatabase.string());
#endif
  }

  ~ScratchRegistry() {
#if defined(_WIN32)
    for (Root& root : FRoots) {
      RegOverridePredefKey(System(root.Key), nullptr);
      if (root.Scratch) RegCloseKey(root.Scratch);
    }
    RegDeleteTreeW(System(platform::HKEY_CURRENT_USER), FPath.c_str());
    // The shared parent goes with the last case (it stays while another suite has its key).
    RegDeleteKeyW(System(platform::HKEY_CURRENT_USER), L"Software\\kalvenka-tests");
#else
    UnsetEnv("KALVENKA_REGISTRY_FILE");
    RemoveTree(FDir);
#endif
  }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

#if !defined(_WIN32)
  // The database file of the store (not made until the first change).
  const std::filesystem::path& DatabaseFile() const { return FDatabase; }
#endif

 private:
#if defined(_WIN32)
  struct Root {
    platform::HKEY Key;
    const wchar_t* Name;
    ::HKEY Scratch = nullptr;
  };
  // The system's roots are our numbers sign-extended into a pointer.
  static ::HKEY System(platform::HKEY Root) {
    return reinterpret_cast<::HKEY>(static_cast<intptr_t>(static_cast<int32_t>(Root)));
  }
  static std::wstring Wide(const std::string& Ascii) { return std::wstring(Ascii.begin(), Ascii.end()); }

  std::wstring FPath;
  Root FRoots[5] = {{platform::HKEY_CURRENT_USER, L"CurrentUser"},
                    {platform::HKEY_LOCAL_MACHINE, L"LocalMachine"},
                    {platform::HKEY_CLASSES_ROOT, L"ClassesRoot"},
                    {platform::HKEY_USERS, L"Users"},
                    {platform::HKEY_CURRENT_CONFIG, L"CurrentConfig"}};
#else
  std::filesystem::path FDir;
  std::filesystem::path FDatabase;
#endif
};

}  // namespace kal::test
