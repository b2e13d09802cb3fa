/*
 * Lays out a title, the caller's action widgets and a close button in a row of fixed height, and
 * paints a divider along the bottom edge. Clicking the button runs the callback given to the
 * constructor.
 */
#include "app/widgets/common/panel_header.h"

#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace kestrovan {

PanelHeader::PanelHeader(const QString& title, std::function<void()> onClose, const QList<QWidget*>& actions,
                         QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the children off the line paintEvent draws: of 48 pixels they
    // get 47.
    row->setContentsMargins(16, 0, 10, 1);
    row->setSpacing(kThemeSpacingSmall);

    title_ = new QLabel(title, this);
    title_->setFont(designFont(kThemeFontTitle, QFont::DemiBold, title_->font()));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeTextRgb)));
    // Stretch 1 gives the title the spare width, pushing the other widgets to the far end.
    row->addWidget(title_, 1);
    // Adding an action to the layout makes this header its parent, and so its owner.
    for (QWidget* action : actions) row->addWidget(action);

    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("panel-header-close"));
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    closeButton_->setFixedSize(closeButtonSide, closeButtonSide);
    closeButton_->setIcon(QIcon(shellIcon(QStringLiteral("close"), closeIconSide, kThemeMuted)));
    closeButton_->setIconSize(QSize(closeIconSide, closeIconSide));
    closeButton_->setAutoRaise(true);
    closeButton_->setCursor(Qt::PointingHandCursor);
    connect(closeButton_, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        // Calling an empty std::function throws, so a header without a callback ignores the click.
        if (onClose) onClose();
    });
    row->addWidget(closeButton_);
}

QString PanelHeader::title() const { return title_->text(); }

void PanelHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), kThemeDivider);
}

}  // namespace kestrovan
