/*
 * Builds frameless dialogs around a styled panel and shows them either over a dimming barrier or
 * as window-modal. A press on the barrier rejects the dialog, whose finished signal then takes the
 * barrier away. The panel has to be made before the dialog is presented, since changing window
 * flags hides a visible window.
 */
#include "app/widgets/common/dialog_presenter.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrovan {

DismissBarrier::DismissBarrier(QWidget* window, QDialog* dialog) : QWidget(window), dialog_(dialog) {
    setObjectName(QStringLiteral("dialog-barrier"));
    setGeometry(window->rect());
    // Lets eventFilter see the window's resizes, so the barrier keeps covering it.
    window->installEventFilter(this);
    show();
    // Puts the barrier above the window's other children, so presses land on it first.
    raise();
}

void DismissBarrier::mousePressEvent(QMouseEvent* event) {
    // Accepting stops the press from travelling on to the window beneath.
    event->accept();
    if (dialog_) dialog_->reject();
}

void DismissBarrier::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

bool DismissBarrier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QFrame* makeDialogPanel(QDialog* dialog, QSize size, QColor background, int radius) {
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Without translucency the corners outside the panel's radius would be painted as a filled
    // rectangle.
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    // QSize(420, 0) fixes the width at 420 and lets the content set the height; QSize(0, 300)
    // ignores the 300 and fits both to the content.
    const bool fitsContent = size.width() <= 0 || size.height() <= 0;
    if (fitsContent) outer->setSizeConstraint(QLayout::SetFixedSize);
    else dialog->setFixedSize(size);
    auto* panel = new QFrame(dialog);
    // A width without a height: wrapped text sets the height.
    if (fitsContent && size.width() > 0) panel->setFixedWidth(size.width());
    panel->setObjectName(QStringLiteral("dialog-panel"));
    // The name selector keeps the style off frames inside the panel, QLabel included. HexArgb
    // preserves the background's alpha.
    panel->setStyleSheet(QStringLiteral("QFrame#dialog-panel { background: %1; border-radius: %2px; }")
                             .arg(background.name(QColor::HexArgb))
                             .arg(radius));
    outer->addWidget(panel);
    return panel;
}

void presentDialog(QDialog* dialog, QWidget* context, bool dismissOnOutsideClick) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* window = context ? context->window() : nullptr;
    if (dismissOnOutsideClick && window) {
        // The barrier keeps the window behind from input and turns a press on it into a dismissal.
        auto* barrier = new DismissBarrier(window, dialog);
        // May run twice, on finished and again on destroyed, so it holds a QPointer that turns
        // null once the barrier is deleted.
        const auto remove = [barrier = QPointer<DismissBarrier>(barrier)] {
            if (!barrier) return;
            barrier->hide();  // at once: its deletion waits for the event loop
            barrier->setObjectName(QString());
            barrier->deleteLater();
        };
        QObject::connect(dialog, &QDialog::finished, barrier, remove);
        // Covers a dialog deleted without finishing, which would leave the window blocked.
        QObject::connect(dialog, &QObject::destroyed, barrier, remove);
        // A modal dialog would block the window's input, and with it the presses the barrier waits
        // for.
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    // Also taken by a dismissible dialog without a context, as there is no window to cover.
    dialog->open();
}

}  // namespace kestrovan
