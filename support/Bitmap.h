// A small picture held in memory: a width, a height and one colour per pixel. The application
// services build their pattern and check-box pictures in it; a window backend copies it into
// whatever its toolkit draws with.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Graphics.h"
#include "framework/Object.h"

namespace kal {

class TBitmap : public fw::TObject {
 public:
  TBitmap() = default;
  TBitmap(int32_t Width, int32_t Height, fw::TColor Fill = fw::clWhite);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Resizes to Width x Height (negative counts as 0) with every pixel set to Fill.
  void SetSize(int32_t Width, int32_t Height, fw::TColor Fill = fw::clWhite);

  // Pixel colour; coordinates outside the picture read as clNone and are not written.
  fw::TColor Pixel(int32_t X, int32_t Y) const;
  void SetPixel(int32_t X, int32_t Y, fw::TColor Color);

  // Copies size and pixels of Source (an empty Source gives an empty picture).
  void Assign(const TBitmap& Source);

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<fw::TColor> FPixels;
};

}  // namespace kal
