// The platform's Windows files against the real system (under Wine in the build): the registry,
// profile and atomic files, special folders, and a shared block seen from a second process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WindowsApi.h"
#include "platform/environment/KnownFolders.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/PartFile.h"
#include "platform/files/ProfileFile.h"
#include "platform/instance/SharedMemory.h"
#include "platform/registry/Registry.h"

namespace kal::platform {
namespace {

// A name no other run and no other test uses.
fw::String UniqueName(const char* what) {
  // The process id keeps parallel runs apart and the test name keeps tests apart, as in
  // "kal-files-1234-ProfileFileRoundTrip…".
  return fw::FromUtf8(std::string("kal-") + what + "-" + std::to_string(GetCurrentProcessId()) +
                      "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::filesystem::path ScratchDirectory() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fw::ToPath(UniqueName("files"));
  // Clears leftovers from an earlier run that had the same process id and test name, so each test
  // starts from an empty directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SystemRegistry, ValuesOfEveryTypeComeBackAsWritten) {
  const fw::String path = u"Software\\" + UniqueName("registry");
  HKEY key = 0;
  bool created = false;
  ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, path + u"\\Inner", KEY_ALL_ACCESS, key, &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);

  // sizeof counts the terminating zero: 13 characters plus the zero make 14 units, which is 28
  // bytes, and that is the size that must come back.
  const char16_t text[] = u"Žluťoučký kůň";
  const uint32_t number = 0xDEADBEEF;
  const uint64_t wide = 0x0123456789ABCDEFull;
  const uint8_t binary[] = {0, 1, 2, 0xFF, 0};
  struct TCase {
    const char16_t* Name;
    uint32_t Type;
    const void* Data;
    size_t Size;
  } cases[] = {
      {u"Text", REG_SZ, text, sizeof text},
      {u"Expand", REG_EXPAND_SZ, u"%TEMP%\\x", sizeof u"%TEMP%\\x"},
      {u"Number", REG_DWORD, &number, sizeof number},
      {u"Wide", REG_QWORD, &wide, sizeof wide},
      {u"Bytes", REG_BINARY, binary, sizeof binary},
      {u"Empty", REG_BINARY, nullptr, 0},
  };
  for (const TCase& c : cases) {
    ASSERT_EQ(RegistrySetValue(key, c.Name, c.Type, c.Data, c.Size), ERROR_SUCCESS) << fw::ToUtf8(c.Name);
  }
  for (const TCase& c : cases) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(RegistryQueryValue(key, c.Name, type, data), ERROR_SUCCESS) << fw::ToUtf8(c.Name);
    EXPECT_EQ(type, c.Type) << fw::ToUtf8(c.Name);
    ASSERT_EQ(data.size(), c.Size) << fw::ToUtf8(c.Name);
    if (c.Size) EXPECT_EQ(std::memcmp(data.data(), c.Data, c.Size), 0) << fw::ToUtf8(c.Name);
  }
  std::vector<fw::String> names;
  ASSERT_EQ(RegistryEnumValues(key, names), ERROR_SUCCESS);
  // Six values, one for each case, and nothing else in the key.
  EXPECT_EQ(names.size(), std::size(cases));

  // A read-only handle refuses changes; a missing value is reported as missing.
  HKEY reader = 0;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, path + u"\\Inner", KEY_READ, reader), ERROR_SUCCESS);
  // A write through a KEY_READ handle is refused even though it names an existing value and a
  // different type.
  EXPECT_EQ(RegistrySetValue(reader, u"Text", REG_DWORD, &number, 4), ERROR_ACCESS_DENIED);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(RegistryQueryValue(reader, u"Missing", type, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryCloseKey(reader), ERROR_SUCCESS);
  EXPECT_EQ(RegistryCloseKey(key), ERROR_SUCCESS);

  // Deleting takes the subtree; roots are not handles of ours to close; an empty path deletes nothing.
  EXPECT_EQ(RegistryCloseKey(HKEY_CURRENT_USER), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegistryDeleteKey(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER);
  HKEY parent = 0;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, parent), ERROR_SUCCESS);
  ASSERT_EQ(RegistryEnumKeys(parent, names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<fw::String>{u"Inner"});
  EXPECT_EQ(RegistryCloseKey(parent), ERROR_SUCCESS);
  // The parent still holds Inner, so the delete must take the whole subtree; the failed open of
  // Inner below proves it.
  EXPECT_EQ(RegistryDeleteKey(HKEY_CURRENT_USER, path), ERROR_SUCCESS);
  EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, path + u"\\Inner", KEY_READ, reader), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsFiles, ProfileFileRoundTripWithCrLfAndBareNameInTheWindowsDirectory) {
  const std::filesystem::path dir = ScratchDirectory();
  const fw::String file = fw::FromPath(dir / "settings.ini");
  // The section and the key are written with one letter case and read back below with another, so
  // lookup ignores case; the value keeps its leading and trailing spaces.
  ASSERT_TRUE(WriteProfileString(file, u"Okno", u"Název", u"  mezery  ", peUtf8));
  ASSERT_TRUE(WriteProfileString(file, u"Okno", u"Second", u"2", peUtf8));
  fw::String value;
  ASSERT_TRUE(ReadProfileString(file, u"OKNO", u"název", value, peUtf8));
  EXPECT_EQ(value, u"  mezery  ");
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(file, bytes));
  // Lines are written with CR LF endings.
  EXPECT_NE(bytes.find("Second=2\r\n"), std::string::npos) << bytes;
  // Nothing but the file itself is left in the directory: the temporary file went into it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);

  // A bare file name with no directory resolves into the Windows directory.
  EXPECT_EQ(ResolveProfileFileName(u"plain.ini"), WindowsDirectory() + u"\\plain.ini");
  std::filesystem::remove_all(dir);
}

TEST(WindowsFiles, AtomicAndPartFilesReplaceWholeAndReportMissingFiles) {
  const std::filesystem::path dir = ScratchDirectory();
  const fw::String target = fw::FromPath(dir / "result.bin");
  ASSERT_TRUE(WriteFileAtomically(target, std::string("old contents")));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, "old contents");

  // A part file reaches the final name only on commit, replacing what stood there.
  TPartFile part;
  const fw::String partName = target + u".part";
  ASSERT_TRUE(part.Open(partName, 0));
  // The bytes are written out of order, 4–8 first and then 0–4, and the size is still the furthest
  // end, 8.
  ASSERT_TRUE(part.WriteAt(4, "5678", 4));
  ASSERT_TRUE(part.WriteAt(0, "1234", 4));
  EXPECT_EQ(part.Size(), 8);
  // Before Commit the target still holds its old bytes.
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, "old contents");
  ASSERT_TRUE(part.Commit(target));
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, "12345678");
  EXPECT_FALSE(std::filesystem::exists(fw::ToPath(partName)));

  // Reopening keeps only the first bytes asked for.
  fw::String why;
  // Copies the first 6 bytes, "123456", to the part name; opening with 3 then leaves a size of 3.
  ASSERT_TRUE(TPartFile::CopyPrefix(target, partName, 6, why)) << fw::ToUtf8(why);
  ASSERT_TRUE(part.Open(partName, 3));
  EXPECT_EQ(part.Size(), 3);
  part.Close();

  // Clearing the last error makes sure the code checked next was set by the failing read and is
  // not a leftover.
  SetLastError(0);
  EXPECT_FALSE(ReadWholeFile(fw::FromPath(dir / "missing" / "x.bin"), bytes));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(WriteFileAtomically(fw::FromPath(dir / "missing" / "x.bin"), "x"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(part.Open(fw::FromPath(dir / "missing" / "x.part"), 0));
  EXPECT_FALSE(part.ErrorText().empty());
  std::filesystem::remove_all(dir);
}

TEST(WindowsFolders, FoldersExistWithoutTrailingDelimiterAndTheUserHasAName) {
  for (const fw::String& dir : {WindowsDirectory(), SystemDirectory(), AppDataDirectory(),
                                LocalAppDataDirectory(), ProgramDirectory()}) {
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), u'\\') << fw::ToUtf8(dir);
    EXPECT_TRUE(std::filesystem::is_directory(fw::ToPath(dir))) << fw::ToUtf8(dir);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(fw::ToPath(ProgramFile())));

  // A one-character buffer cannot hold a name and its terminator, so the call reports unMoreRoom
  // and sets room to the count needed, terminator included.
  fw::Char small[1];
  uint32_t room = 0;
  ASSERT_EQ(CurrentUserName(small, room), unMoreRoom);
  std::vector<fw::Char> buffer(room);
  ASSERT_EQ(CurrentUserName(buffer, room), unOk);
  EXPECT_EQ(room, buffer.size());
  EXPECT_EQ(buffer.back(), u'\0');
}

// The second process of the shared-block case: opens the block and reports what it saw through
// its exit code (1: existed with the owner's bytes).
constexpr char kChildVariable[] = "KAL_SHARED_BLOCK_CHILD";

// In the normal run this test is skipped; only the child process, started with the variable set,
// does the work and reports through its exit code.
TEST(SharedBlock, ChildSide) {
  char name[256] = {};
  if (GetEnvironmentVariableA(kChildVariable, name, sizeof name) == 0) {
    GTEST_SKIP() << "run by the two-process case only";
  }
  auto block = TSharedMemory::CreateOrOpen(fw::FromUtf8(name), 8, nullptr, nullptr);
  // Eight bytes are compared: the seven letters and the string's terminating zero.
  const bool seen = block->Existed() && std::memcmp(block->Bytes().data(), "OWNER!!", 8) == 0;
  // Flushes the C streams so the child's output is written before ExitProcess ends the process.
  std::fflush(nullptr);
  ExitProcess(seen ? 1 : 2);
}

TEST(SharedBlock, SecondProcessSeesTheOwnersBlockAndALaterOwnerAfterItIsGone) {
  const fw::String name = UniqueName("block");
  // The initializer is given the block's bytes and writes the marker; only the creating open is
  // expected to see it written.
  auto owner = TSharedMemory::CreateOrOpen(name, 8, nullptr,
                                           [](std::span<uint8_t> bytes) { std::memcpy(bytes.data(), "OWNER!!", 8); });
  ASSERT_FALSE(owner->Existed());

  // The variable is set only around CreateProcessW because the child copies the environment when
  // it is created; clearing it afterwards keeps it out of this process.
  auto runChild = [&]() -> DWORD {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=SharedBlock.ChildSide";
    SetEnvironmentVariableA(kChildVariable, fw::ToUtf8(name).c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    // A failed start returns a code that the check below rejects.
    if (!started) return 0xFFFFFFFFu;
    WaitForSingleObject(process.hProcess, 0xFFFFFFFFu);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  };
  EXPECT_EQ(runChild(), 1u);

  // Once the owner has closed it, the name is free: the next start becomes the owner.
  owner.reset();
  // After the owner is released, nobody holds the name, so this open creates the block anew.
  auto next = TSharedMemory::CreateOrOpen(name, 8, nullptr, nullptr);
  EXPECT_FALSE(next->Existed());

  // A block whose recorded owner is gone is taken over by the next start.
  auto stale = TSharedMemory::CreateOrOpen(name, 8, [](std::span<const uint8_t>) { return false; },
                                           [](std::span<uint8_t> bytes) { bytes[0] = 'N'; });
  EXPECT_FALSE(stale->Existed());
  EXPECT_EQ(stale->Bytes()[0], 'N');
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
}

}  // namespace
}  // namespace kal::platform
