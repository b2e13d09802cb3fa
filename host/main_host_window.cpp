#include "host/main_host_window.h"

#include "host/composition/composition_preview_bridge.h"
#include "host/native/kestrovan_cursor_channel.h"
#include "host/native/native_preview_bridge.h"
#include "app/main/desktop_main.h"
#include "engine/engine.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kestrovan {

MainHostWindow::MainHostWindow(Services services, QWidget* parent) : QMainWindow(parent), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Kestrovan"));
    applicationMenu_ = menuBar()->addMenu(QStringLiteral("Kestrovan"));
    QAction* about = applicationMenu_->addAction(QStringLiteral("About Kestrovan"));
    connect(about, &QAction::triggered, this, [this] {
        if (services_.about) services_.about();
    });
    applicationMenu_->addSeparator();
    quitAction_ = applicationMenu_->addAction(QStringLiteral("Quit Kestrovan"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Closing goes through the window manager, so the studio's orderly quit runs.
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);
}

MainHostWindow::~MainHostWindow() {
    // The UI library goes first, while the channels it talks to still exist; the exports stop with
    // the native preview bridge.
    desktop_.reset();
    cursorChannel_.reset();
    compositionPreviewBridge_.reset();
    nativePreviewBridge_.reset();
}

void MainHostWindow::awake(const QStringList& arguments) {
    if (awoken_) return;
    awoken_ = true;
    Engine* engine = services_.engine;

    // The UI library starts in this window with the platform services; its root becomes the content.
    desktop_ = std::make_unique<DesktopMain>(DesktopMain::Services{.messenger = engine ? engine->messenger() : nullptr,
                                                                   .textures = engine ? engine->textureRegistry() : nullptr,
                                                                   .processes = services_.processes,
                                                                   .windows = services_.windows,
                                                                   .exit = services_.exit,
                                                                   .window = this});
    desktop_->start(arguments);
    if (!engine) return;

    cursorChannel_ = std::make_unique<KestrovanCursorChannel>(engine->messenger());

    nativePreviewBridge_ = std::make_unique<NativePreviewBridge>(engine->messenger(), engine->textureRegistry());

    compositionPreviewBridge_ = std::make_unique<CompositionPreviewBridge>(engine->messenger(), engine->textureRegistry());
}

bool MainHostWindow::showsUserInterface() const { return desktop_ && centralWidget() != nullptr; }

}  // namespace kestrovan
