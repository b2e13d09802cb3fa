#pragma once

// The host program's one window. Its set-up runs once: the UI library starts in it (its root becomes
// the central widget) with the platform services the host hands over, then the cursor channel, the
// native preview bridge and the composition preview bridge are made on the engine. The window owns
// the UI library's entry point, the cursor channel and both bridges, and releases them when it goes.

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace kestrovan {

class CompositionPreviewBridge;
class DesktopMain;
class Engine;
class KestrovanCursorChannel;
class NativePreviewBridge;
class SubprocessRegistry;
class WindowManager;

class MainHostWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        Engine* engine = nullptr;
        SubprocessRegistry* processes = nullptr;  // the process-wide registry when none
        WindowManager* windows = nullptr;         // the process-wide window manager when none
        std::function<void(int status)> exit;     // QCoreApplication::exit when empty
        std::function<void()> about;              // "About Kestrovan"
    };

    explicit MainHostWindow(Services services, QWidget* parent = nullptr);
    ~MainHostWindow() override;

    // The window's set-up, once; a second call does nothing. `arguments` exclude the program name.
    void awake(const QStringList& arguments);

    Engine* engine() const { return services_.engine; }
    DesktopMain* desktop() const { return desktop_.get(); }
    // The first menu of the bar: "About Kestrovan", a separator and "Quit Kestrovan".
    QMenu* applicationMenu() const { return applicationMenu_; }
    // "Quit Kestrovan" (Ctrl+Q): closes the window, which the studio turns into its orderly quit.
    QAction* quitAction() const { return quitAction_; }
    // True once the UI library's root is the window's content.
    bool showsUserInterface() const;

    KestrovanCursorChannel* cursorChannel() const { return cursorChannel_.get(); }
    NativePreviewBridge* nativePreviewBridge() const { return nativePreviewBridge_.get(); }
    CompositionPreviewBridge* compositionPreviewBridge() const { return compositionPreviewBridge_.get(); }

private:
    Services services_;
    QMenu* applicationMenu_ = nullptr;
    QAction* quitAction_ = nullptr;
    bool awoken_ = false;
    std::unique_ptr<DesktopMain> desktop_;
    std::unique_ptr<KestrovanCursorChannel> cursorChannel_;
    std::unique_ptr<NativePreviewBridge> nativePreviewBridge_;
    std::unique_ptr<CompositionPreviewBridge> compositionPreviewBridge_;
};

}  // namespace kestrovan
