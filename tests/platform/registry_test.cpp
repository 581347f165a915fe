/*
 * Checks the registry store's contract: key paths found without regard to case, typed values kept
 * byte for byte, access rights, subtree deletion, and on POSIX the database file and concurrent
 * writers. On Windows every test runs in scratch roots of the system's registry. On POSIX every
 * test runs in a fresh temporary directory, and an environment variable names the database inside
 * it. InListOrder and ParentRightsChecked cover the ways the two stores may differ, and Create
 * makes a key below HKEY_CURRENT_USER.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/TestRegistry.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The store's contract on every system; on Windows the store is the system's registry, which the
// suite reaches through scratch roots of its own. The cases of the database file are POSIX's.
namespace kal::platform {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// The system's registry lists names in an order of its own (Wine's sorts them), not in the order
// of creation as the database does: on Windows the names are compared sorted.
std::vector<fw::String> InListOrder(std::vector<fw::String> names) {
  // Both sides of a comparison pass through here, so the order the system lists in never matters.
  std::sort(names.begin(), names.end());
  return names;
}
// Wine does not check a parent handle's rights when a key is made or deleted below it; Windows
// and the database do.
bool ParentRightsChecked() {
  // Only Wine's ntdll exports this function, so finding it identifies Wine.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}
#else
// The database lists names in creation order, so no sorting is needed.
std::vector<fw::String> InListOrder(std::vector<fw::String> names) { return names; }
bool ParentRightsChecked() { return true; }
#endif

class RegistryTest : public ::testing::Test {
 protected:
#if defined(_WIN32)
  void SetUp() override { FRegistry = std::make_unique<test::ScratchRegistry>(); }
  void TearDown() override { FRegistry.reset(); }
#else
  void SetUp() override {
    char tmpl[] = "/tmp/registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    // The "sub" folder does not exist yet, so a test can tell whether anything created the
    // database.
    FDb = FDir / "sub" / "registry.sqlite3";
    // The third argument 1 replaces any value left in the environment.
    setenv("KALVENKA_REGISTRY_FILE", FDb.c_str(), 1);
  }
  void TearDown() override {
    // Unset so that nothing later in the process points at the removed directory.
    unsetenv("KALVENKA_REGISTRY_FILE");
    fs::remove_all(FDir);
  }
#endif

  // EXPECT rather than ASSERT because gtest's ASSERT works only in void functions; on failure the
  // key that is returned is unusable.
  HKEY Create(const fw::String& path, uint32_t access = KEY_ALL_ACCESS) {
    HKEY key = 0;
    EXPECT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, path, access, key), ERROR_SUCCESS);
    return key;
  }

  fs::path FDir, FDb;
  std::unique_ptr<test::ScratchRegistry> FRegistry;
};

TEST_F(RegistryTest, ReadingAMissingStoreCreatesNothing) {
  HKEY key = 0;
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"Software\\App", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  // The vector starts non-empty to prove the enumeration clears it.
  std::vector<fw::String> names{u"stale"};
  EXPECT_EQ(RegistryEnumKeys(HKEY_CURRENT_USER, names), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
#if !defined(_WIN32)
  // Reads alone must not create the database file.
  EXPECT_FALSE(fs::exists(FDb));
#endif
}

TEST_F(RegistryTest, KeysArePathsFoundWithoutRegardToCase) {
  bool created = false;
  HKEY a = 0;
  ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, u"Software\\Maker\\App", KEY_ALL_ACCESS, a, &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);
  HKEY b = 0;
#if defined(_WIN32)
  // The system's registry refuses a path that starts with a delimiter (the database accepts it).
  const fw::String again = u"SOFTWARE\\maker\\app\\";
#else
  // Leading and trailing delimiters and a different case still resolve to the key already made.
  const fw::String again = u"\\SOFTWARE\\maker\\app\\";
#endif
  ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, again, KEY_ALL_ACCESS, b, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  // Four bytes are u"x" and its terminating zero, two bytes each.
  ASSERT_EQ(RegistrySetValue(a, u"Name", REG_SZ, u"x", 4), ERROR_SUCCESS);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The value set through one handle is found through the other, by a name in another case.
  ASSERT_EQ(RegistryQueryValue(b, u"NAME", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The same path below another root is another key.
  HKEY other = 0;
  EXPECT_EQ(RegistryOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Maker\\App", KEY_READ, other),
            ERROR_FILE_NOT_FOUND);

  // Subkeys and values list in creation order, spelled as first written.
  HKEY soft = 0;
  // Opened before the two subkeys exist, yet the enumeration below still sees them.
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"Software", KEY_READ, soft), ERROR_SUCCESS);
  Create(u"Software\\Zeta");
  Create(u"Software\\alpha");
  std::vector<fw::String> names;
  ASSERT_EQ(RegistryEnumKeys(soft, names), ERROR_SUCCESS);
  // Creation order here equals code-unit order (M < Z < a), so the same list holds when the names
  // are sorted.
  EXPECT_EQ(InListOrder(names), (std::vector<fw::String>{u"Maker", u"Zeta", u"alpha"}));
  // Sorted, this list would be {B, Name}, so on Windows both sides are sorted before comparing.
  RegistrySetValue(a, u"B", REG_DWORD, "\1\0\0\0", 4);
  RegistrySetValue(a, u"name", REG_SZ, u"y", 4);  // replaces, keeps place and spelling
  ASSERT_EQ(RegistryEnumValues(a, names), ERROR_SUCCESS);
  EXPECT_EQ(InListOrder(names), InListOrder({u"Name", u"B"}));
  for (HKEY k : {a, b, soft}) EXPECT_EQ(RegistryCloseKey(k), ERROR_SUCCESS);
  // A handle that is already closed is refused on a second close.
  EXPECT_EQ(RegistryCloseKey(a), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, TypedValuesKeepTheirBytes) {
  HKEY key = Create(u"T");
  const double pi = 3.25;
  const uint64_t q = 0x0102030405060708ull;
  struct Case {
    const char16_t* name;
    uint32_t type;
    const void* data;
    size_t size;
  };
  // The string sizes include the terminator: 7 characters plus 1, times 2 bytes, is 16; 6 plus 1,
  // times 2, is 14.
  const Case cases[] = {
      {u"", REG_SZ, u"default", 16},  {u"E", REG_EXPAND_SZ, u"%HOME%", 14},
      {u"D", REG_DWORD, "\x2A\0\0\0", 4}, {u"Q", REG_QWORD, &q, 8},
      {u"B", REG_BINARY, &pi, 8},        {u"Empty", REG_BINARY, nullptr, 0},
  };
  for (const Case& c : cases) ASSERT_EQ(RegistrySetValue(key, c.name, c.type, c.data, c.size), ERROR_SUCCESS);
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(RegistryQueryValue(key, c.name, type, data), ERROR_SUCCESS) << fw::ToUtf8(c.name);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(data.size(), c.size);
    // The empty case has null data, so memcmp is skipped when the size is zero.
    if (c.size) {
      EXPECT_EQ(std::memcmp(data.data(), c.data, c.size), 0);
    }
  }
  // "d" removes "D"; the second delete finds nothing.
  EXPECT_EQ(RegistryDeleteValue(key, u"d"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryDeleteValue(key, u"d"), ERROR_FILE_NOT_FOUND);
  RegistryCloseKey(key);
}

TEST_F(RegistryTest, ReadOnlyHandlesAndDeletedKeysRefuseChanges) {
  HKEY writable = Create(u"App\\Sub\\Deep");
  RegistrySetValue(writable, u"v", REG_DWORD, "\1\0\0\0", 4);
  HKEY ro = 0;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"App", KEY_READ, ro), ERROR_SUCCESS);
  // A KEY_READ handle is refused writes.
  EXPECT_EQ(RegistrySetValue(ro, u"v", REG_DWORD, "\1\0\0\0", 4), ERROR_ACCESS_DENIED);
  HKEY child = 0;
  if (ParentRightsChecked()) {
    EXPECT_EQ(RegistryCreateKey(ro, u"New", KEY_ALL_ACCESS, child), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegistryDeleteKey(ro, u"Sub"), ERROR_ACCESS_DENIED);
  }
  // An empty path below a root would name the root itself, and is refused as a parameter error.
  EXPECT_EQ(RegistryDeleteKey(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER);

  // Deleting takes the whole subtree; handles on it then report the key as deleted.
  EXPECT_EQ(RegistryDeleteKey(HKEY_CURRENT_USER, u"app\\SUB"), ERROR_SUCCESS);
  uint32_t type;
  std::vector<uint8_t> data;
  // The handle outlives its key; it reports the key as deleted rather than as missing.
  EXPECT_EQ(RegistryQueryValue(writable, u"v", type, data), ERROR_KEY_DELETED);
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"App\\Sub\\Deep", KEY_READ, child), ERROR_FILE_NOT_FOUND);
  std::vector<fw::String> names;
  // The read-only handle on App is still valid, and App now has no subkeys.
  ASSERT_EQ(RegistryEnumKeys(ro, names), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
  RegistryCloseKey(ro);
  RegistryCloseKey(writable);
}

#if !defined(_WIN32)
TEST_F(RegistryTest, AnotherDatabaseFileIsAnotherTree) {
  HKEY key = Create(u"Only\\Here");
  RegistryCloseKey(key);
  const fs::path second = FDir / "second.sqlite3";
  // Switching the variable mid-process points the store at a new, empty file.
  setenv("KALVENKA_REGISTRY_FILE", second.c_str(), 1);
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"Only\\Here", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryDatabaseFile(), fw::FromUtf8(second.string()));
}

TEST_F(RegistryTest, ProcessesWritingAtOnceAllSucceed) {
  // The key exists before the fork, so every writer only opens it.
  RegistryCloseKey(Create(u"Shared"));
  constexpr int kWriters = 3;
  constexpr int kValues = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit in the child skips the exit handlers and test machinery copied from the parent.
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = 0;
        failures += RegistryCreateKey(HKEY_CURRENT_USER, u"Shared", KEY_ALL_ACCESS, key) != ERROR_SUCCESS;
        // Names like "2_59" are unique per writer and step, so no write overwrites another.
        const fw::String name = fw::IntToStr(w) + u"_" + fw::IntToStr(i);
        failures += RegistrySetValue(key, name, REG_DWORD, &i, 4) != ERROR_SUCCESS;
        RegistryCloseKey(key);
      }
      _exit(failures > 0 ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failure";
  }
  HKEY key = 0;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, u"Shared", KEY_READ, key), ERROR_SUCCESS);
  std::vector<fw::String> names;
  ASSERT_EQ(RegistryEnumValues(key, names), ERROR_SUCCESS);
  // Three writers times 60 values is 180; any lost write shows as a shortfall.
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kValues));
  RegistryCloseKey(key);
}
#endif

}  // namespace
}  // namespace kal::platform
