#include "app/widgets/inspector/placeholder_panels.h"

#include "app/state/studio_state.h"
#include "app/widgets/common/panel_header.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrovan {
namespace {
const QColor kPlaceholderSurface(0x0F, 0x15, 0x20);
const QColor screenBackground(0x07, 0x0B, 0x14);
const QColor divider(0x1E, 0x29, 0x3B);
const QColor smallText(0x64, 0x74, 0x8B);
}  // namespace

PlaceholderPanel::PlaceholderPanel(StudioState& studio, Side side, const QString& title, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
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
    painter.fillRect(rect(), kPlaceholderSurface);
    painter.fillRect(QRect(0, 0, 1, height()), divider);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), divider);
}

}  // namespace kestrovan
