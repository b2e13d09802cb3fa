#pragma once

#include "app/util/launch_window_options.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace kestrovan {

// Set once the window manager is ready; the shell's minimum-size sync does nothing before that.
bool windowManagerReady();
void setWindowManagerReady(bool ready);

// Our window-manager layer over the application's top-level QWidget: size and centring on the screen
// under the pointer, minimum size, focus, full-screen notifications and close interception. Calls
// made before a window is attached do nothing.
class WindowManager : public QObject {
    Q_OBJECT
public:
    explicit WindowManager(QObject* parent = nullptr);
    ~WindowManager() override;

    static WindowManager& instance();

    void attach(QWidget* window);
    QWidget* window() const { return window_; }

    // Applies the size, centres the window on the screen under the pointer, applies the minimum size,
    // then shows and focuses it.
    void applyOptionsAndShow(const WindowOptions& options);

    void setMinimumSize(QSize size);
    QSize size() const;
    // Virtual so that tests can stand in a window whose full-screen request fails; a failing request
    // throws std::runtime_error.
    virtual bool isFullScreen() const;
    virtual void setFullScreen(bool fullScreen);

    // While on, a close request only emits closeRequested(); destroy() ends the window.
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool preventClose() const { return preventClose_; }
    void destroy();

signals:
    void enteredFullScreen();
    void leftFullScreen();
    void closeRequested();
    void windowDestroyed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool preventClose_ = false;
    bool destroying_ = false;
    bool fullScreen_ = false;
};

}  // namespace kestrovan
