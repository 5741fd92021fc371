#pragma once
// The program's artwork, built in from assets/ (drawn by assets/make_artwork.py).
#include <QIcon>
#include <QImage>

namespace zr806::qt {

// The panel icon at 16, 22, 24, 32 or 48 pixels square, 16 colours, each drawn for
// its size; a null image for other sizes.
QImage PanelIconImage(int size);
// The window's sizes, 32 and 16: the window's and the program's own icon.
QIcon PanelIcon();
// Every size, for the tray (the icon Picture1 holds), whose host takes the one it draws.
QIcon TrayIcon();
// Image1's 80 x 60 picture, with its 8-bit palette.
QImage Image1Bitmap();

}  // namespace zr806::qt
