/*
 * Keeps the pixels row by row in one vector, so pixel (X, Y) sits at index Y * width + X. SetSize
 * rebuilds the whole vector, and each read or write checks the bounds first.
 */
#include "support/Bitmap.h"

#include <algorithm>

namespace kal {

TBitmap::TBitmap(int32_t Width, int32_t Height, fw::TColor Fill) { SetSize(Width, Height, Fill); }

void TBitmap::SetSize(int32_t Width, int32_t Height, fw::TColor Fill) {
  FWidth = std::max(0, Width);
  FHeight = std::max(0, Height);
  // Both sizes are widened to size_t before multiplying, so the product cannot overflow int32. For
  // example, 3 x 2 gives 6 pixels, all set to Fill.
  FPixels.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), Fill);
}

fw::TColor TBitmap::Pixel(int32_t X, int32_t Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return fw::clNone;
  // The layout is row-major: in a 4-wide picture, (1, 2) is index 2 * 4 + 1 = 9.
  return FPixels[static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X)];
}

void TBitmap::SetPixel(int32_t X, int32_t Y, fw::TColor Color) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  FPixels[static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X)] = Color;
}

void TBitmap::Assign(const TBitmap& Source) {
  // Assigning a picture to itself returns at once and leaves it unchanged.
  if (&Source == this) return;
  FWidth = Source.FWidth;
  FHeight = Source.FHeight;
  FPixels = Source.FPixels;
}

}  // namespace kal
