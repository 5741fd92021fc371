#include "backends/qt/artwork.h"

#include "platform/panel_layout.h"

namespace zr806::qt {

namespace {
// XPM is C: compiled in, it is read without the image-format plugins that a file
// or a resource would have Qt look through.
#include "image1.xpm"
#include "panel_icon_16.xpm"
#include "panel_icon_32.xpm"
}  // namespace

QImage PanelIconImage(int size) {
  if (size == 32) return QImage(panel_icon_32);
  if (size == 16) return QImage(panel_icon_16);
  return {};
}

QIcon PanelIcon() {
  QIcon icon;
  for (int s : layout::kIconSizes) icon.addPixmap(QPixmap::fromImage(PanelIconImage(s)));
  return icon;
}

QImage Image1Bitmap() { return QImage(image1); }

}  // namespace zr806::qt
