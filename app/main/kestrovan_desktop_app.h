#pragma once

#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

namespace kestrovan {

class AppMenuState;
class DesktopAnalytics;
class SharedStateRegistry;
class StudioShell;
class SubprocessRegistry;
class UpdateState;
class WindowManager;

// The studio shell working with the shared states of `registry`: its studio state, its project library
// once one is made, and the cancel of its export controller.
StudioShell* makeStudioShell(SharedStateRegistry& registry, WindowManager& windows, SubprocessRegistry& processes,
                             QWidget* parent = nullptr);

// The root of the editor: it provides the twelve shared state objects to every screen, shows the
// studio shell as the home screen, and reports the application's lifecycle to analytics.
class KestrovanDesktopApp : public QObject {
    Q_OBJECT
public:
    KestrovanDesktopApp(UpdateState* updates, DesktopAnalytics* analytics, AppMenuState* menu, WindowManager& windows,
                        SubprocessRegistry& processes, QObject* parent = nullptr);
    // Ends the analytics session ("app_disposed") and disposes the objects the root created.
    ~KestrovanDesktopApp() override;

    SharedStateRegistry& registry() { return *registry_; }
    // The home screen, made once.
    StudioShell* home(QWidget* parent = nullptr);

    // Title, dark theme and locale of the application.
    static void applyApplicationSettings(QApplication& app);

    // Lifecycle hooks: resumed records "app_resumed"; detached ends the session and shuts the
    // application's children down.
    void onResumed();
    void onDetached();

private:
    DesktopAnalytics* analytics_;
    WindowManager& windows_;
    SubprocessRegistry& processes_;
    SharedStateRegistry* registry_;
    QPointer<StudioShell> home_;
};

}  // namespace kestrovan
