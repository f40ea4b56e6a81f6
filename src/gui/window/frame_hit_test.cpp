/*
 * Classifies a screen point against nine bands laid around a window rectangle, then translates the
 * resulting area into the edges a system resize needs. The bands overlap on purpose, so the
 * table's order is part of the result: the first match wins, and a point in no band is Client.
 */
#include "gui/window/frame_hit_test.h"

namespace quillon::gui {
namespace {

// Left and top edges belong to a band, right and bottom ones do not.
struct Band {
    int x0, x1, y0, y1;
    bool contains(const QPoint& p) const { return p.x() >= x0 && p.x() < x1 && p.y() >= y0 && p.y() < y1; }
};

} // namespace

FrameArea frameHitTest(const QRect& window, const QPoint& p)
{
    const int L = window.x();
    const int T = window.y();
    // R and B lie one past the last pixel, unlike QRect::right() and bottom(), which fits the
    // half-open bands.
    const int R = window.x() + window.width();
    const int B = window.y() + window.height();
    const struct {
        Band band;
        FrameArea area;
    } table[] = {
        {{L, R, T + 2, T + 82}, FrameArea::Caption},
        {{L + 10, R - 10, T, T + 2}, FrameArea::Top},
        {{L, L + 10, T, T + 10}, FrameArea::TopLeft},
        {{R - 10, R, T, T + 10}, FrameArea::TopRight},
        {{R - 2, R, T + 10, B - 10}, FrameArea::Right},
        {{R - 10, R, B - 10, B}, FrameArea::BottomRight},
        {{L + 10, R - 10, B - 2, B}, FrameArea::Bottom},
        {{L, L + 10, B - 10, B}, FrameArea::BottomLeft},
        {{L, L + 2, T + 10, B - 10}, FrameArea::Left},
    };
    // For a window at (100, 100) sized 800 x 600, point (105, 101) is above the caption band,
    // which starts at y 102, and gives TopLeft; (105, 105) is already Caption. Left and Right
    // start at T + 10 but take effect only from T + 82, below the caption.
    for (const auto& row : table) {
        if (row.band.contains(p))
            return row.area;
    }
    return FrameArea::Client;
}

std::optional<Qt::Edges> resizeEdges(FrameArea area)
{
    switch (area) {
    case FrameArea::Top: return Qt::TopEdge;
    case FrameArea::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case FrameArea::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case FrameArea::Right: return Qt::RightEdge;
    case FrameArea::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case FrameArea::Bottom: return Qt::BottomEdge;
    case FrameArea::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case FrameArea::Left: return Qt::LeftEdge;
    case FrameArea::Caption:
    case FrameArea::Client: break;
    }
    return std::nullopt;
}

} // namespace quillon::gui
