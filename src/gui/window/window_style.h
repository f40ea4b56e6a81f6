#pragma once
// The window's look in one place: the banner blue, the fonts (Noto Sans CJK SC for the
// interface, Noto Serif CJK SC where a serif face is wanted) and the artwork's location.

#include <QColor>
#include <QFont>
#include <QString>

namespace quillon::gui {

inline const QColor kBannerBlue(0x02, 0x7F, 0xD0);
inline constexpr int kBannerHeight = 80;
inline constexpr int kToolbarBottom = 126;
inline constexpr int kStatusHeight = 20;

// The interface face at a pixel height.
QFont interfaceFont(int pixelHeight);
// The serif face at a pixel height.
QFont serifFont(int pixelHeight);

// ":/quillon/NAME.svg", the artwork compiled into the program.
QString artwork(const char* name);

} // namespace quillon::gui
