// A PNG writer small enough to carry along: RGB pixels in stored (uncompressed) deflate blocks,
// with the checksums the format asks for. Screenshots of windows are its only use, so size does
// not matter and no compression library is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kal::platform {

// The PNG file of an image of Width x Height pixels, Rgb holding 3 bytes a pixel, rows from the
// top. Empty for a size below 1 or above 65535 in either direction.
std::vector<uint8_t> EncodePngRgb(int32_t Width, int32_t Height, const uint8_t* Rgb);

// CRC-32 (as in PNG chunks and zip) and Adler-32 (as in zlib streams) of a run of bytes,
// continuing from a previous value.
uint32_t Crc32(const uint8_t* Data, size_t Size, uint32_t Previous = 0);
uint32_t Adler32(const uint8_t* Data, size_t Size, uint32_t Previous = 1);

// Writes an image as a PNG file; false (nothing left behind) when the file cannot be written.
bool WritePngRgb(const std::filesystem::path& Path, int32_t Width, int32_t Height,
                 const uint8_t* Rgb);

}  // namespace kal::platform
