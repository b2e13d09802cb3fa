#pragma once

// The band of a clip's keyframe rail: one span per stretch between keyframes (and before the first
// and after the last), painted by how the framing behaves there. A glide is a thin cyan line, a held
// span an amber band with a lock badge; the spans an edit at the present point would change glow and
// carry chevrons that flow towards later times while the view is being edited.

#include "app/insta360/reframe_affordance.h"
#include "app/util/canvas_painter.h"
#include "app/widgets/common/theme.h"

#include <QColor>

#include <memory>
#include <vector>

namespace kestrovan {

using ReframeSpanList = std::shared_ptr<const std::vector<ReframeSpanState>>;

class ReframeRailPainter final : public CanvasPainter {
public:
    static constexpr QRgb cyan = kThemePrimaryRgb;
    static constexpr QRgb brightCyan = 0xFFBDF3FF;
    static constexpr QRgb amber = 0xFFF4B740;
    static constexpr QRgb badgeGround = 0xFF16202B;

    // x = 0 is the clip's source in point; the list is compared by identity for repaints.
    ReframeSpanList spans;
    double sourceInMs = 0;
    double pxPerMs = 0;
    bool active = false;     // the spans an edit changes are highlighted and chevrons drawn
    bool animating = false;  // the rail flows, or a node drag is previewed
    double phase = 0;        // the flow's value, 0..1

    void paint(QPainter& canvas, QSizeF size) const override;
    bool shouldRepaint(const CanvasPainter& old) const override;

    // The glow and locked band's alpha at this phase: 0.1 .. 0.16.
    static double pulse(double phase);

private:
    void paintSpans(QPainter& canvas, double width, double height) const;
    void paintReframeSpanGlow(QPainter& canvas, double mid, double x0, double x1) const;
    void paintReframeSpanLine(QPainter& canvas, bool hot, double mid, double x0, double x1) const;
    void paintReframeChevrons(QPainter& canvas, bool hot, double mid, double a, double b) const;
    void paintLockedSpan(QPainter& canvas, bool hot, double mid, double x0, double x1, double height) const;
    static void paintLockBadge(QPainter& canvas, double cx, double cy);
};

}  // namespace kestrovan
