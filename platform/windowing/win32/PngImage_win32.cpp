/*
 * Turns RGB pixels into a PNG without a compression library. Each row gets a leading filter byte
 * 0, the rows go into a zlib stream of stored deflate blocks closed by Adler-32, and that stream
 * is wrapped in IHDR, IDAT and IEND chunks, each ending in a CRC-32. EncodePngRgb builds the bytes
 * in memory, and WritePngRgb writes them and removes the file on failure.
 */
#include "platform/windowing/win32/PngImage.h"

#include <array>
#include <fstream>
#include <system_error>

namespace kal::platform {

namespace {

// Built once, on the first call, as a local static.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Each entry is its byte after eight shift-and-xor steps, so Crc32 handles a whole byte with
      // one lookup.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBE32(std::vector<uint8_t>& Out, uint32_t V) {
  Out.push_back(static_cast<uint8_t>(V >> 24));
  Out.push_back(static_cast<uint8_t>(V >> 16));
  Out.push_back(static_cast<uint8_t>(V >> 8));
  Out.push_back(static_cast<uint8_t>(V));
}

void PutChunk(std::vector<uint8_t>& Out, const char* Type, const std::vector<uint8_t>& Data) {
  PutBE32(Out, static_cast<uint32_t>(Data.size()));
  const size_t start = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  // start sits after the length field, so the CRC covers the chunk type and data only, as PNG
  // requires.
  PutBE32(Out, Crc32(Out.data() + start, Out.size() - start));
}

}  // namespace

uint32_t Crc32(const uint8_t* Data, size_t Size, uint32_t Previous) {
  const auto& table = CrcTable();
  // Inverting on the way in and out lets calls chain: passing the CRC of a first run as Previous
  // for a second run gives the CRC of both together.
  uint32_t c = Previous ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < Size; ++i) c = table[(c ^ Data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(const uint8_t* Data, size_t Size, uint32_t Previous) {
  constexpr uint32_t kMod = 65521;
  // The sum a lives in the low 16 bits and b in the high ones; the default Previous of 1 starts
  // with a = 1 and b = 0.
  uint32_t a = Previous & 0xFFFF, b = Previous >> 16;
  while (Size > 0) {
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the reduction.
    const size_t run = Size < 5552 ? Size : 5552;
    for (size_t i = 0; i < run; ++i) {
      a += Data[i];
      b += a;
    }
    a %= kMod;
    b %= kMod;
    Data += run;
    Size -= run;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> EncodePngRgb(int32_t Width, int32_t Height, const uint8_t* Rgb) {
  if (Width < 1 || Height < 1 || Width > 65535 || Height > 65535 || Rgb == nullptr) return {};
  // Scanlines, each after its filter byte 0 (none).
  const size_t row = static_cast<size_t>(Width) * 3;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * static_cast<size_t>(Height));
  for (int32_t y = 0; y < Height; ++y) {
    raw.push_back(0);
    const uint8_t* src = Rgb + row * static_cast<size_t>(y);
    raw.insert(raw.end(), src, src + row);
  }
  // A zlib stream of stored blocks: header (deflate, 32 KiB window, no preset dictionary, the
  // check bits making it a multiple of 31), blocks of at most 65535 bytes, Adler-32 of the data.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, and a stored block's 16-bit length caps each block at 65535 bytes: a 200 x
  // 200 image gives 200 * 601 = 120200 raw bytes, split into blocks of 65535 and 54665.
  do {
    const size_t len = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    const bool last = pos + len == raw.size();
    // Bit 0 marks the final block; block type 00 (stored) fills the rest of the byte.
    z.push_back(last ? 1 : 0);
    // LEN little-endian, then its ones' complement NLEN.
    z.push_back(static_cast<uint8_t>(len));
    z.push_back(static_cast<uint8_t>(len >> 8));
    z.push_back(static_cast<uint8_t>(~len));
    z.push_back(static_cast<uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos),
             raw.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  // The checksum is over the uncompressed bytes, stored big-endian after the last block.
  PutBE32(z, Adler32(raw.data(), raw.size()));

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBE32(header, static_cast<uint32_t>(Width));
  PutBE32(header, static_cast<uint32_t>(Height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePngRgb(const std::filesystem::path& Path, int32_t Width, int32_t Height,
                 const uint8_t* Rgb) {
  const std::vector<uint8_t> png = EncodePngRgb(Width, Height, Rgb);
  if (png.empty()) return false;
  bool ok = false;
  {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    // Checked after close, so a failed write or a failed flush both count.
    ok = !out.fail();
  }
  if (!ok) {
    std::error_code ec;
    // The error_code overload does not throw, and the result stays false even when removal fails.
    std::filesystem::remove(Path, ec);
  }
  return ok;
}

}  // namespace kal::platform
