#pragma once
// The panel's design: what every backend builds, in one place. Positions and
// sizes are kept in twips as designed; backends use the pixel values, which are
// exact at 15 twips per pixel (96 dots per inch).
#include <array>
#include <cstdint>
#include <string_view>

namespace zr806::layout {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kDesignDpi = 1440 / kTwipsPerPixel;  // 96

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const Rgb&) const = default;
};

// Left, top, width, height in twips, relative to the parent's client area.
struct Twips {
  int left = 0, top = 0, width = 0, height = 0;
};

// The same in pixels.
struct Pixels {
  int left = 0, top = 0, width = 0, height = 0;
  constexpr bool operator==(const Pixels&) const = default;
};

constexpr Pixels ToPixels(Twips t) {
  return {t.left / kTwipsPerPixel, t.top / kTwipsPerPixel, t.width / kTwipsPerPixel,
          t.height / kTwipsPerPixel};
}

struct Font {
  double points = 0;
  bool bold = false;
  // The size at the design's resolution, so that text keeps its place in a
  // layout fixed in pixels whatever the screen's own resolution.
  constexpr int PixelSize() const { return static_cast<int>(points * kDesignDpi / 72 + 0.5); }
};

// The design's face first; where it is missing, faces of its width, then a
// condensed one, so that the labels' texts still fit their places.
inline constexpr std::array<std::string_view, 9> kFontFamilies = {
    "MS Sans Serif", "Microsoft Sans Serif",  "Arial",       "Liberation Sans", "Nimbus Sans",
    "Helvetica",     "DejaVu Sans Condensed", "DejaVu Sans", "Sans Serif"};

inline constexpr Font kFont{8.25, true};  // the window's, unless a control has its own
inline constexpr Font kTimedisFont{9.75, true};

enum class Align { Left, Centre, Right };
enum class Border { None, Single };

struct Colours {
  Rgb back;
  Rgb fore;
};

// --- The window ---

inline constexpr const char* kCaption = "ZR806 Time Sync 32";
inline constexpr Rgb kBackground{192, 192, 192};
// Design position of the window's top-left corner.
inline constexpr Twips kWindowTwips{1275, 1575, 3795, 2370};
// The design's 3795 x 2370 twips are taken as the client area. Within an outer
// frame of that size (a caption of 18 or 19 pixels and 3-pixel borders) the client
// would be about 247 x 133 pixels, which cuts off the lower row of controls
// (UpRate and Hide reach 141 and 145 pixels down). The frame is the window
// manager's and adds to this.
inline constexpr Pixels kWindow = ToPixels(kWindowTwips);  // 85, 105, 253 x 158

// Fixed in size, with a caption and a close box but no minimise or maximise box;
// no taskbar button; created hidden.

// Default colours of the controls that do not set their own.
inline constexpr Colours kLabelColours{kBackground, {0, 0, 0}};
inline constexpr Colours kTextBoxColours{{255, 255, 255}, {0, 0, 0}};

// --- The controls ---

struct LabelDesign {
  const char* name;
  Twips twips;
  const char* text;  // at creation
  Align align;
  Border border;
  Colours colours;
  Font font;
  constexpr Pixels pixels() const { return ToPixels(twips); }
};

struct TextBoxDesign {
  const char* name;
  Twips twips;
  const char* tooltip;
  constexpr Pixels pixels() const { return ToPixels(twips); }
};

struct ButtonDesign {
  const char* name;
  Twips twips;
  const char* caption;
  Rgb face;
  const char* tooltip;
  constexpr Pixels pixels() const { return ToPixels(twips); }
};

struct PictureDesign {
  const char* name;
  Twips twips;
  bool visible;
  constexpr Pixels pixels() const { return ToPixels(twips); }
};

inline constexpr LabelDesign kTimedis{
    "Timedis",      {1920, 360, 1695, 315},     "",          Align::Centre,
    Border::Single, {{0, 0, 0}, {255, 255, 0}}, kTimedisFont};
inline constexpr LabelDesign kLabel3{"Label3",     {0, 1335, 1815, 255}, "Offset (+/- 250 mS):",
                                     Align::Right, Border::None,         kLabelColours,
                                     kFont};
inline constexpr LabelDesign kLabel2{
    "Label2", {480, 1830, 1335, 255}, "Update Period:", Align::Right, Border::None, kLabelColours,
    kFont};

inline constexpr TextBoxDesign kOffset{
    "Offset", {1920, 1320, 615, 315}, "Compensates for any time lead / lag in the Windows system"};
inline constexpr TextBoxDesign kUpRate{
    "UpRate", {1920, 1800, 615, 315}, "# of seconds between updates of the Windows system clock"};
// Characters the user may type into either text box; text set from code is kept whole.
inline constexpr int kMaxTypedChars = 4;

inline constexpr ButtonDesign kHide{
    "Hide", {2880, 1800, 735, 375}, "HIDE", {0, 255, 0}, "Hide Control Panel"};

// The decorative bitmap: 80 x 60 pixels, 8-bit palette.
inline constexpr PictureDesign kImage1{"Image1", {360, 120, 1200, 900}, true};
// Holds the panel icon and owns a window handle for the tray; never shown.
inline constexpr PictureDesign kPicture1{"Picture1", {120, 1680, 495, 615}, false};
// The hardware-access control's place on the design. It has no face at run time,
// so no backend draws anything there.
inline constexpr PictureDesign kWinrtCtl1{"WinrtCtl1", {120, 0, 615, 615}, false};

// The panel icon: 32 x 32 and 16 x 16 images, 16 colours.
inline constexpr std::array<int, 2> kIconSizes = {32, 16};
inline constexpr int kIconColours = 16;

// Keyboard focus order.
inline constexpr std::array<const char*, 3> kFocusOrder = {kOffset.name, kUpRate.name, kHide.name};

// --- The timers ---

inline constexpr std::int32_t kPollingIntervalMs = 1;    // created enabled
inline constexpr std::int32_t kTimeLagIntervalMs = 650;  // created disabled

}  // namespace zr806::layout
