#pragma once
// Which part of the window's own frame a screen point is on: the banner moves the window,
// thin bands along the edges and the corners resize it. The first matching band of the
// table in frame_hit_test.cpp decides, so the caption wins over the top corners below
// their outer two pixel rows.

#include <QPoint>
#include <QRect>
#include <Qt>

#include <optional>

namespace quillon::gui {

enum class FrameArea { Caption, Top, TopLeft, TopRight, Right, BottomRight, Bottom, BottomLeft, Left, Client };

// `window` is the window's rectangle in screen coordinates.
FrameArea frameHitTest(const QRect& window, const QPoint& point);

// The edges startSystemResize takes for a resizing area; nullopt for Caption and Client.
std::optional<Qt::Edges> resizeEdges(FrameArea area);

} // namespace quillon::gui
