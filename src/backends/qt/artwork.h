#pragma once
// The program's artwork, built in from assets/ (drawn by assets/make_artwork.py).
#include <QIcon>
#include <QImage>

namespace zr806::qt {

// The panel icon at 32 x 32 or 16 x 16, 16 colours; a null image for other sizes.
QImage PanelIconImage(int size);
// Both sizes: the window's, the tray's and the program's own icon.
QIcon PanelIcon();
// Image1's 80 x 60 picture, with its 8-bit palette.
QImage Image1Bitmap();

}  // namespace zr806::qt
