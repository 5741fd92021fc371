#include "platform/qt/artwork.h"

#include <QString>

#include "platform/panel_layout.h"

// The resources live in a static library: nothing else would pull them in.
static void InitArtwork() { Q_INIT_RESOURCE(artwork); }

namespace zr806::qt {

namespace {
void EnsureResources() {
  static const bool once = (InitArtwork(), true);
  (void)once;
}
}  // namespace

QImage PanelIconImage(int size) {
  EnsureResources();
  for (int s : layout::kIconSizes)
    if (s == size) return QImage(QStringLiteral(":/zr806/panel_icon_%1.xpm").arg(size));
  return {};
}

QIcon PanelIcon() {
  QIcon icon;
  for (int s : layout::kIconSizes) icon.addPixmap(QPixmap::fromImage(PanelIconImage(s)));
  return icon;
}

QImage Image1Bitmap() {
  EnsureResources();
  return QImage(QStringLiteral(":/zr806/image1.xpm"));
}

}  // namespace zr806::qt
