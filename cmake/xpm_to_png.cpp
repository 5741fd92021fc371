// Build step: the panel icon from assets/ as a PNG for the hicolor icon theme.
// Usage: zr806_xpm_to_png IN.xpm OUT.png SIZE
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.xpm OUT.png SIZE\n", argv[0]);
    return 2;
  }
  const QImage image(QString::fromLocal8Bit(argv[1]));
  const int size = std::atoi(argv[3]);
  // The theme files an icon under its size: a wrong size would be drawn scaled.
  if (image.isNull() || image.width() != size || image.height() != size) {
    std::fprintf(stderr, "%s: not a %d x %d image\n", argv[1], size, size);
    return 1;
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
