/*
 * Draws an empty panel with a header, one-pixel lines down its left and right edges and blank
 * space below; the side given at construction decides which StudioState close call the header's
 * callback makes.
 */
#include "app/widgets/inspector/placeholder_panels.h"

#include "app/state/studio_state.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrovan {
namespace {
}  // namespace

PlaceholderPanel::PlaceholderPanel(StudioState& studio, Side side, const QString& title, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The callback may outlive the studio state, so it holds a QPointer and does nothing once that
    // object is gone.
    QPointer<StudioState> state(&studio);
    header_ = new PanelHeader(title, [state, side] {
        if (!state) return;
        if (side == Side::left) state->closePanel();
        else state->closeRightPanel();
    }, {}, this);
    column->addWidget(header_);
    column->addStretch(1);
}

void PlaceholderPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(0, 0, 1, height()), kThemeDivider);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kThemeDivider);
}

}  // namespace kestrovan
