#include "resources/CopyAnimation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/Controls.h"

namespace kal {
namespace {

// Where the white of the sheet lies in a frame: the mean column and the topmost row.
struct TSheetSpot {
  double MeanX = 0;
  int Top = -1;
  int Pixels = 0;
};

TSheetSpot FindSheet(const std::vector<uint32_t>& frame, int width) {
  TSheetSpot spot;
  double sumX = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != 0xFFFFFF) continue;
    const int x = static_cast<int>(i % width);
    const int y = static_cast<int>(i / width);
    if (spot.Top < 0) spot.Top = y;
    sumX += x;
    ++spot.Pixels;
  }
  if (spot.Pixels > 0) spot.MeanX = sumX / spot.Pixels;
  return spot;
}

TEST(CopyAnimation, ClipHasTheSizeLengthAndRateOfTheWindowsAnimation) {
  const auto clip = CopyFileClip();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip, CopyFileClip());
  EXPECT_EQ(clip->Width, 272);
  EXPECT_EQ(clip->Height, 60);
  EXPECT_EQ(clip->FramesPerSecond, 10);
  ASSERT_EQ(clip->Frames.size(), 31u);
  for (const auto& frame : clip->Frames) EXPECT_EQ(frame.size(), 272u * 60u);

  // The animation control accepts it as it is.
  fw::TAnimate animate(nullptr);
  animate.SetClip(clip);
  EXPECT_EQ(animate.StartFrame(), 1);
  EXPECT_EQ(animate.StopFrame(), 31);
}

TEST(CopyAnimation, SheetFliesInAnArcFromTheLeftFolderToTheRight) {
  const auto clip = CopyFileClip();
  const TSheetSpot first = FindSheet(clip->Frames.front(), clip->Width);
  const TSheetSpot middle = FindSheet(clip->Frames[15], clip->Width);
  const TSheetSpot last = FindSheet(clip->Frames.back(), clip->Width);
  ASSERT_GT(first.Pixels, 0);
  ASSERT_GT(middle.Pixels, 0);
  ASSERT_GT(last.Pixels, 0);
  EXPECT_LT(first.MeanX, 80);
  EXPECT_GT(last.MeanX, 192);
  EXPECT_LT(middle.Top + 15, first.Top);
  EXPECT_LT(middle.Top + 15, last.Top);

  // Every frame moves the sheet on: no two neighbours are alike and the sheet never goes back.
  double previousX = 0;
  for (size_t i = 0; i < clip->Frames.size(); ++i) {
    if (i > 0) {
      EXPECT_NE(clip->Frames[i], clip->Frames[i - 1]) << "frame " << i + 1;
    }
    const TSheetSpot spot = FindSheet(clip->Frames[i], clip->Width);
    EXPECT_GE(spot.MeanX, previousX) << "frame " << i + 1;
    previousX = spot.MeanX;
  }
}

}  // namespace
}  // namespace kal
