#include "resources/CopyAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kal {

namespace {

// Colours as 0x00RRGGBB. Frames carry no transparency, so the background is the grey of the
// dialog face that the desktop backend paints windows with: the clip's edges do not show.
constexpr uint32_t kBackground = 0xC0C0C0;
constexpr uint32_t kFolderBack = 0xD9A83E;
constexpr uint32_t kFolderFront = 0xF4C95D;
constexpr uint32_t kFolderHighlight = 0xFBE3A0;
constexpr uint32_t kFolderEdge = 0x8C6418;
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kPaperEdge = 0x7A7A7A;
constexpr uint32_t kPaperFold = 0xD6D6D6;
constexpr uint32_t kPaperText = 0x8FA3B8;

// Where the two folders stand: left edge of each, and the rows of their parts.
constexpr int kLeftFolderX = 14;
constexpr int kRightFolderX = 194;
constexpr int kFolderWidth = 64;
constexpr int kTabWidth = 22;
constexpr int kTabTop = 16;
constexpr int kBackTop = 21;
constexpr int kFrontTop = 31;
constexpr int kFolderBottom = 53;

// The sheet: its size, the corner folded over, and the arc it flies along.
constexpr double kSheetWidth = 18;
constexpr double kSheetHeight = 22;
constexpr double kSheetFold = 5;
constexpr double kStartX = kLeftFolderX + kFolderWidth / 2.0;
constexpr double kEndX = kRightFolderX + kFolderWidth / 2.0;
// The sheet's centre sits this low inside a folder and climbs this high at the top of the arc.
constexpr double kRestY = 38;
constexpr double kArcHeight = 26;
// The sheet turns from leaning back to leaning forward over the flight (radians).
constexpr double kTurn = 1.1;

class TCanvas {
 public:
  explicit TCanvas(std::vector<uint32_t>& Pixels) : FPixels(Pixels) {}

  void Put(int X, int Y, uint32_t Colour) {
    if (X < 0 || Y < 0 || X >= kCopyClipWidth || Y >= kCopyClipHeight) return;
    FPixels[static_cast<size_t>(Y) * kCopyClipWidth + static_cast<size_t>(X)] = Colour;
  }

  // Fills Left..Right-1 x Top..Bottom-1.
  void Fill(int Left, int Top, int Right, int Bottom, uint32_t Colour) {
    for (int y = Top; y < Bottom; ++y)
      for (int x = Left; x < Right; ++x) Put(x, y, Colour);
  }

  // A filled box with a one-pixel edge.
  void Box(int Left, int Top, int Right, int Bottom, uint32_t Face, uint32_t Edge) {
    Fill(Left, Top, Right, Bottom, Edge);
    Fill(Left + 1, Top + 1, Right - 1, Bottom - 1, Face);
  }

 private:
  std::vector<uint32_t>& FPixels;
};

// The back of a folder (panel and tab), drawn before the sheet so that the sheet passes in front
// of it.
void DrawFolderBack(TCanvas& C, int Left) {
  C.Box(Left, kTabTop, Left + kTabWidth, kBackTop + 1, kFolderBack, kFolderEdge);
  C.Box(Left, kBackTop, Left + kFolderWidth, kFolderBottom, kFolderBack, kFolderEdge);
  // The tab joins the panel without an edge between them.
  C.Fill(Left + 1, kBackTop, Left + kTabWidth - 1, kBackTop + 1, kFolderBack);
}

// The front flap, drawn after the sheet: a sheet low in a folder is hidden behind it.
void DrawFolderFront(TCanvas& C, int Left) {
  C.Box(Left - 1, kFrontTop, Left + kFolderWidth + 1, kFolderBottom + 1, kFolderFront,
        kFolderEdge);
  C.Fill(Left, kFrontTop + 1, Left + kFolderWidth, kFrontTop + 2, kFolderHighlight);
}

// The sheet with its centre at (CX, CY), turned by Angle: every pixel of its bounding box is
// mapped back into the sheet's own coordinates and coloured by what it hits there.
void DrawSheet(TCanvas& C, double CX, double CY, double Angle) {
  const double cosA = std::cos(Angle);
  const double sinA = std::sin(Angle);
  const double reach = std::hypot(kSheetWidth, kSheetHeight) / 2 + 1;
  const int x0 = static_cast<int>(std::floor(CX - reach));
  const int x1 = static_cast<int>(std::ceil(CX + reach));
  const int y0 = static_cast<int>(std::floor(CY - reach));
  const int y1 = static_cast<int>(std::ceil(CY + reach));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - CX;
      const double dy = y + 0.5 - CY;
      const double u = cosA * dx + sinA * dy + kSheetWidth / 2;
      const double v = -sinA * dx + cosA * dy + kSheetHeight / 2;
      if (u < 0 || v < 0 || u >= kSheetWidth || v >= kSheetHeight) continue;
      // The folded top-right corner: cut off beyond its diagonal, greyed on this side of it.
      const double fromRight = kSheetWidth - u;
      if (fromRight < kSheetFold && v < kSheetFold) {
        const double diagonal = kSheetFold - fromRight;
        if (v < diagonal - 0.5) continue;
        C.Put(x, y, v < diagonal + 0.5 ? kPaperEdge : kPaperFold);
        continue;
      }
      uint32_t colour = kPaper;
      if (u < 1 || v < 1 || u >= kSheetWidth - 1 || v >= kSheetHeight - 1) {
        colour = kPaperEdge;
      } else {
        // Lines of writing, the last one shorter.
        const int row = static_cast<int>(v);
        const bool textRow = row >= 7 && row % 3 == 1 && row <= 17;
        const double lineEnd = row == 16 ? kSheetWidth / 2 : kSheetWidth - 3;
        if (textRow && u >= 3 && u < lineEnd) colour = kPaperText;
      }
      C.Put(x, y, colour);
    }
  }
}

std::vector<uint32_t> DrawFrame(int Index) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kCopyClipWidth) * kCopyClipHeight,
                               kBackground);
  TCanvas canvas(pixels);
  // One flight per loop of the clip: out of the left folder at the first frame, into the right
  // one at the last. The pace eases in and out a little, as a thrown sheet would.
  const double t = static_cast<double>(Index) / (kCopyClipFrames - 1);
  const double pace = 0.5 * t + 0.25 - 0.25 * std::cos(std::numbers::pi * t);
  const double cx = kStartX + (kEndX - kStartX) * pace;
  const double cy = kRestY - kArcHeight * std::sin(std::numbers::pi * pace);
  const double angle = (pace - 0.5) * kTurn;

  DrawFolderBack(canvas, kLeftFolderX);
  DrawFolderBack(canvas, kRightFolderX);
  DrawSheet(canvas, cx, cy, angle);
  DrawFolderFront(canvas, kLeftFolderX);
  DrawFolderFront(canvas, kRightFolderX);
  return pixels;
}

std::shared_ptr<const fw::TAnimationClip> BuildClip() {
  auto clip = std::make_shared<fw::TAnimationClip>();
  clip->Width = kCopyClipWidth;
  clip->Height = kCopyClipHeight;
  clip->FramesPerSecond = kCopyClipFramesPerSecond;
  clip->Frames.reserve(kCopyClipFrames);
  for (int i = 0; i < kCopyClipFrames; ++i) clip->Frames.push_back(DrawFrame(i));
  return clip;
}

}  // namespace

std::shared_ptr<const fw::TAnimationClip> CopyFileClip() {
  // A function-local static is built once, also when several threads ask at the same time.
  static const std::shared_ptr<const fw::TAnimationClip> clip = BuildClip();
  return clip;
}

}  // namespace kal
