/*
 * Small stateless conversions from the layout's colours, rectangles, alignments and fonts to Qt's
 * types, with the window flags of the panel.
 */
#pragma once
// The layout's values in Qt's terms.
#include <QColor>
#include <QFont>
#include <QRect>
#include <QStringList>

#include "platform/panel_layout.h"

namespace zr806::qt {

inline QColor ToQColor(layout::Rgb c) { return QColor(c.r, c.g, c.b); }

inline QRect ToQRect(layout::Pixels p) { return QRect(p.left, p.top, p.width, p.height); }

// Gives the horizontal part only; the caller adds the vertical one.
inline Qt::Alignment ToQtAlignment(layout::Align a) {
  switch (a) {
    case layout::Align::Left:
      return Qt::AlignLeft;
    case layout::Align::Centre:
      return Qt::AlignHCenter;
    case layout::Align::Right:
      return Qt::AlignRight;
  }
  return Qt::AlignLeft;
}

inline QFont DesignFont(const layout::Font& f) {
  QStringList families;
  for (auto name : layout::kFontFamilies)
    families << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  QFont font;
  font.setFamilies(families);
  // Guides Qt's choice when none of the listed families is installed.
  font.setStyleHint(QFont::SansSerif);
  // Pixels, not points, so the text keeps its proportion to the fixed pixel geometry at any screen
  // resolution.
  font.setPixelSize(f.PixelSize());
  font.setBold(f.bold);
  return font;
}

// A caption and a close box; no minimise or maximise box.
inline Qt::WindowFlags PanelWindowFlags() {
  return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

}  // namespace zr806::qt
