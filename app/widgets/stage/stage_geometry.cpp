#include "app/widgets/stage/stage_geometry.h"

#include <algorithm>

namespace kestrovan {

double StageGeometry::canvasAspect(double aspectWidth, double aspectHeight) {
    return aspectHeight > 0 ? aspectWidth / aspectHeight : 16.0 / 9.0;
}

StageGeometry StageGeometry::fit(QSizeF space, double aspect) {
    if (!(aspect > 0)) aspect = 16.0 / 9.0;
    const double availableWidth = std::max(1.0, space.width() - 2 * margin);
    const double availableHeight = std::max(1.0, space.height() - 2 * margin);
    double width = availableWidth;
    double height = width / aspect;
    if (height > availableHeight) {
        height = availableHeight;
        width = height * aspect;
    }
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    StageGeometry g;
    g.frameSize = QSizeF(width, height);
    const QSizeF area(width + 2 * margin, height + 2 * margin);
    g.dropArea = QRectF(QPointF((space.width() - area.width()) / 2, (space.height() - area.height()) / 2), area);
    return g;
}

QPointF StageGeometry::dropPoint(QPointF stagePoint) const {
    const QPointF local = stagePoint - dropArea.topLeft();
    return {std::clamp((local.x() - margin) / frameSize.width(), 0.0, 1.0),
            std::clamp((local.y() - margin) / frameSize.height(), 0.0, 1.0)};
}

}  // namespace kestrovan
