/*
 * Builds the window's fonts and resource paths; both font functions go through faceAt, which sizes
 * text in pixels rather than points.
 */
#include "gui/window/window_style.h"

namespace quillon::gui {
namespace {

QFont faceAt(const char* family, int pixelHeight)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelHeight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

QFont interfaceFont(int pixelHeight)
{
    return faceAt("Noto Sans CJK SC", pixelHeight);
}

QFont serifFont(int pixelHeight)
{
    QFont font = faceAt("Noto Serif CJK SC", pixelHeight);
    // Replaces faceAt's sans-serif hint, so that Qt looks for a serif substitute when the family
    // is missing.
    font.setStyleHint(QFont::Serif);
    return font;
}

QString artwork(const char* name)
{
    return QStringLiteral(":/quillon/") + QString::fromLatin1(name) + QStringLiteral(".svg");
}

} // namespace quillon::gui
