// The copying animation of the download window: a sheet of paper flies in an arc out of one
// folder and into another. The frames are drawn here in code, so the program carries no video
// file of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Controls.h"

namespace kal {

inline constexpr int32_t kCopyClipWidth = 272;
inline constexpr int32_t kCopyClipHeight = 60;
inline constexpr int32_t kCopyClipFrames = 31;
inline constexpr int32_t kCopyClipFramesPerSecond = 10;

// The clip, drawn on first use and shared afterwards (it is never changed). Safe to call from
// any thread.
std::shared_ptr<const fw::TAnimationClip> CopyFileClip();

}  // namespace kal
