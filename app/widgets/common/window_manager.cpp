/*
 * Drives one attached window and turns its close and full-screen events into signals. Attaching
 * installs an event filter on the window; without a window the calls do nothing or return an empty
 * or false result. While closing is prevented, a close event is held back and reported as a
 * request, except when destroy itself closes the window.
 */
#include "app/widgets/common/window_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace kestrovan {
namespace {
bool ready = false;
}

bool windowManagerReady() { return ready; }
void setWindowManagerReady(bool value) { ready = value; }

WindowManager::WindowManager(QObject* parent) : QObject(parent) {}
WindowManager::~WindowManager() = default;

WindowManager& WindowManager::instance() {
    // Allocated once and never deleted, so its destructor does not run at program exit.
    static auto* manager = new WindowManager();
    return *manager;
}

void WindowManager::attach(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        // The current state is the baseline, so a window attached in full screen does not report
        // entering it.
        fullScreen_ = window_->isFullScreen();
    }
}

void WindowManager::applyOptionsAndShow(const WindowOptions& options) {
    if (!window_) return;
    const QSize size = options.size;
    window_->resize(size);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen && options.centered) {
        const QRect area = screen->availableGeometry();
        // In a 1920 by 1040 area at the origin the centre is (959, 519), so an 800 by 600 window
        // goes to (559, 219).
        window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window_->setMinimumSize(options.minimumSize);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WindowManager::setMinimumSize(QSize size) {
    if (window_) window_->setMinimumSize(size);
}

QSize WindowManager::size() const { return window_ ? window_->size() : QSize(); }

bool WindowManager::isFullScreen() const { return window_ && window_->isFullScreen(); }

void WindowManager::setFullScreen(bool fullScreen) {
    if (!window_) return;
    if (fullScreen) window_->showFullScreen();
    else window_->showNormal();
}

void WindowManager::destroy() {
    if (!window_) return;
    // Raised before close, or eventFilter could hold back this close too.
    destroying_ = true;
    window_->close();
    window_->deleteLater();
    window_ = nullptr;
    emit windowDestroyed();
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close && preventClose_ && !destroying_) {
        // Ignoring the event refuses the close, and returning true keeps it from the window.
        event->ignore();
        emit closeRequested();
        return true;
    }
    if (event->type() == QEvent::WindowStateChange) {
        const bool now = window_->isFullScreen();
        // This event also comes for minimising and maximising, so only a change in full screen is
        // signalled.
        if (now != fullScreen_) {
            fullScreen_ = now;
            if (now) emit enteredFullScreen();
            else emit leftFullScreen();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrovan
