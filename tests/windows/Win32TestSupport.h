#pragma once

// Suites that show real windows through the Win32 backend (under Wine: on an X display, Xvfb in
// the test runs), and a reader of the PNG files the backend writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/MessageLoop.h"
#include "framework/WindowBackend.h"
#include "platform/windowing/win32/PngImage.h"
#include "platform/windowing/win32/Win32Backend.h"

#include "platform/base/WindowsApi.h"

namespace kal::test {

// Under Wine, before the first window of the process: the test display has no window manager,
// so Wine is told to draw the windows' frames itself (its default leaves them to a window manager,
// and then hiding a window waits seconds for one and screenshots show no title bar); and Wine's
// own Tahoma, which it does not find by itself where Debian installs it, is made available, so
// the dialog font is the one a Windows desktop has. Both settings live in the Wine prefix and
// take effect for the processes started after them; this process gets the font directly.
inline void PrepareWineDesktop() {
  static bool done = false;
  if (done) return;
  done = true;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
  // HKEY_CURRENT_USER as the system's (sign-extended) handle value.
  const auto currentUser = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)));
  HKEY key = nullptr;
  if (RegCreateKeyExW(currentUser, L"Software\\Wine\\X11 Driver", 0, nullptr, 0,
                      static_cast<REGSAM>(platform::KEY_SET_VALUE), nullptr, &key, nullptr) == 0) {
    static const wchar_t kNo[] = L"N";
    RegSetValueExW(key, L"Managed", 0, static_cast<DWORD>(platform::REG_SZ),
                   reinterpret_cast<const BYTE*>(kNo), sizeof kNo);
    RegCloseKey(key);
  }
  // Into the prefix's font folder for the programs the suites start later (Wine reads the folder
  // when a process starts), and to this process directly.
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  for (const wchar_t* name : {L"tahoma.ttf", L"tahomabd.ttf"}) {
    const std::wstring source = std::wstring(L"Z:\\usr\\share\\wine\\fonts\\") + name;
    if (length > 0 && length < MAX_PATH) {
      CopyFileW(source.c_str(), (std::wstring(windows, length) + L"\\Fonts\\" + name).c_str(), TRUE);
    }
    AddFontResourceExW(source.c_str(), FR_PRIVATE, nullptr);
  }
}

// Each test runs on the Win32 backend with the test thread as the main thread, and is skipped
// when no window can be made (no display behind the desktop). Afterwards the backend installed
// before comes back and the wake hook is taken off the message loop.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::SetMainThread();
    PrepareWineDesktop();
    auto backend = platform::CreateWin32Backend();
    if (!backend) GTEST_SKIP() << "no window can be made (run with DISPLAY set, under Xvfb)";
    FPrevious = fw::SetWindowBackend(std::move(backend));
    FInstalled = true;
  }
  void TearDown() override {
    if (FInstalled) fw::SetWindowBackend(std::move(FPrevious));
    fw::SetMessageWakeHook({});
  }

 private:
  std::unique_ptr<fw::TWindowBackend> FPrevious;
  bool FInstalled = false;
};

// Serves the system's and the framework's messages until Done holds; false after the time-out.
inline bool PumpUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::Win32PumpOnce(20);
  }
  return true;
}

// A PNG file read back: checks the signature, every chunk's CRC, the zlib stream (stored blocks
// only, with their length checks) and its Adler-32, and undoes the "none" filter. Error names the
// first fault; Rgb is empty then.
struct TPngRead {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rgb;
  std::string Error;
};

inline uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline TPngRead DecodeStoredPng(const std::vector<uint8_t>& File) {
  TPngRead out;
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (File.size() < 8 || !std::equal(kSig, kSig + 8, File.begin())) {
    out.Error = "signature";
    return out;
  }
  std::vector<uint8_t> z;
  bool ended = false;
  for (size_t pos = 8; pos < File.size() && !ended;) {
    if (File.size() - pos < 12) {
      out.Error = "truncated chunk";
      return out;
    }
    const uint32_t len = ReadBE32(&File[pos]);
    if (File.size() - pos - 12 < len) {
      out.Error = "chunk length";
      return out;
    }
    const std::string type(File.begin() + static_cast<ptrdiff_t>(pos + 4),
                           File.begin() + static_cast<ptrdiff_t>(pos + 8));
    const uint8_t* data = &File[pos + 8];
    if (platform::Crc32(&File[pos + 4], len + 4) != ReadBE32(data + len)) {
      out.Error = "CRC of " + type;
      return out;
    }
    if (type == "IHDR") {
      out.Width = static_cast<int32_t>(ReadBE32(data));
      out.Height = static_cast<int32_t>(ReadBE32(data + 4));
      if (len != 13 || data[8] != 8 || data[9] != 2) {
        out.Error = "header";
        return out;
      }
    } else if (type == "IDAT") {
      z.insert(z.end(), data, data + len);
    } else if (type == "IEND") {
      ended = true;
    }
    pos += 12 + len;
  }
  if (!ended || z.size() < 6 || (z[0] * 256 + z[1]) % 31 != 0 || (z[0] & 0x0F) != 8) {
    out.Error = "zlib header";
    return out;
  }
  std::vector<uint8_t> raw;
  size_t pos = 2;
  for (bool last = false; !last;) {
    if (z.size() - pos < 5 || (z[pos] & 0x06) != 0) {
      out.Error = "not a stored block";
      return out;
    }
    last = (z[pos] & 1) != 0;
    const uint32_t len = z[pos + 1] | (uint32_t{z[pos + 2]} << 8);
    const uint32_t nlen = z[pos + 3] | (uint32_t{z[pos + 4]} << 8);
    if ((len ^ 0xFFFF) != nlen || z.size() - pos - 5 < len) {
      out.Error = "stored block length";
      return out;
    }
    raw.insert(raw.end(), z.begin() + static_cast<ptrdiff_t>(pos + 5),
               z.begin() + static_cast<ptrdiff_t>(pos + 5 + len));
    pos += 5 + len;
  }
  if (z.size() - pos != 4 || ReadBE32(&z[pos]) != platform::Adler32(raw.data(), raw.size())) {
    out.Error = "Adler-32";
    return out;
  }
  const size_t row = static_cast<size_t>(out.Width) * 3;
  if (out.Width <= 0 || out.Height <= 0 || raw.size() != (row + 1) * static_cast<size_t>(out.Height)) {
    out.Error = "image size";
    return out;
  }
  for (int32_t y = 0; y < out.Height; ++y) {
    const size_t start = (row + 1) * static_cast<size_t>(y);
    if (raw[start] != 0) {
      out.Error = "filter";
      out.Rgb.clear();
      return out;
    }
    out.Rgb.insert(out.Rgb.end(), raw.begin() + static_cast<ptrdiff_t>(start + 1),
                   raw.begin() + static_cast<ptrdiff_t>(start + 1 + row));
  }
  return out;
}

inline TPngRead ReadPngFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeStoredPng(bytes);
}

// How many different colours a picture has: a blank or one-coloured screenshot has one or two.
inline size_t DistinctColours(const std::vector<uint8_t>& Rgb) {
  std::vector<uint32_t> seen;
  for (size_t i = 0; i + 2 < Rgb.size(); i += 3) {
    const uint32_t c = (uint32_t{Rgb[i]} << 16) | (uint32_t{Rgb[i + 1]} << 8) | Rgb[i + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) {
      seen.push_back(c);
      if (seen.size() > 1000) break;
    }
  }
  return seen.size();
}

}  // namespace kal::test
