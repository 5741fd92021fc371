#include "backends/qt/artwork.h"

#include <array>

#include "platform/panel_layout.h"

namespace zr806::qt {

namespace {
// XPM is C: compiled in, it is read without the image-format plugins that a file
// or a resource would have Qt look through.
#include "image1.xpm"
#include "panel_icon_16.xpm"
#include "panel_icon_22.xpm"
#include "panel_icon_24.xpm"
#include "panel_icon_32.xpm"
#include "panel_icon_48.xpm"

// Trays and menus draw their icons at 16 to 48 pixels (most panels at 20 to 24):
// each size is drawn for itself, so that a host takes one instead of scaling.
constexpr std::array<int, 5> kTraySizes = {48, 32, 24, 22, 16};
}  // namespace

QImage PanelIconImage(int size) {
  switch (size) {
    case 16:
      return QImage(panel_icon_16);
    case 22:
      return QImage(panel_icon_22);
    case 24:
      return QImage(panel_icon_24);
    case 32:
      return QImage(panel_icon_32);
    case 48:
      return QImage(panel_icon_48);
    default:
      return {};
  }
}

QIcon PanelIcon() {
  QIcon icon;
  for (int s : layout::kIconSizes) icon.addPixmap(QPixmap::fromImage(PanelIconImage(s)));
  return icon;
}

QIcon TrayIcon() {
  QIcon icon;
  for (int s : kTraySizes) icon.addPixmap(QPixmap::fromImage(PanelIconImage(s)));
  return icon;
}

QImage Image1Bitmap() { return QImage(image1); }

}  // namespace zr806::qt
