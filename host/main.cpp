#include "host/app_delegate.h"
#include "host/main_host_window.h"
#include "app/main/desktop_main.h"
#include "app/main/reporting_application.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/state/project_state.h"
#include "app/timeline/project_repository.h"
#include "app/main/shared_state_registry.h"
#include "app/util/background_task.h"
#include "app/widgets/workspace/video_workspace.h"
#include "engine/engine.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

using namespace kestrovan;

namespace {

// The native alert of "showNativeDialog": an information box with the request's buttons (one OK when
// it names none); the reply waits until it is closed and carries the index of the button chosen.
void presentDialog(const NativeDialogRequest& request, std::function<void(int chosen)> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Information, request.title, request.message, QMessageBox::NoButton,
                                QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton*> buttons;
    if (request.buttons.isEmpty()) {
        buttons.append(box->addButton(QMessageBox::Ok));
    } else {
        for (qsizetype index = 0; index < request.buttons.size(); ++index) {
            // The first answer is the default one; the last one is what Escape chooses.
            const QMessageBox::ButtonRole role = index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
            QString label = request.buttons[index];
            buttons.append(box->addButton(label.replace(QLatin1Char('&'), QStringLiteral("&&")), role));
        }
        box->setEscapeButton(buttons.last());
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, dismissed = std::move(dismissed)] {
        const qsizetype chosen = buttons.indexOf(box->clickedButton());
        dismissed(int(chosen));
    });
    box->open();
}

// KESTROVAN_PLAY_THEN_QUIT_MS=<ms> (for the quit test, which cannot reach the window's menu from
// outside): once the reopened project shows clips, playback starts, and after that many
// milliseconds the "Quit Kestrovan" menu item is triggered as a click on it would.
void playThenQuitFromEnvironment(MainHostWindow* window) {
    bool valid = false;
    const int playMs = qEnvironmentVariableIntValue("KESTROVAN_PLAY_THEN_QUIT_MS", &valid);
    if (!valid || playMs <= 0) return;
    QPointer<MainHostWindow> guarded(window);
    auto* poll = new QTimer(window);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, window, [guarded, poll, playMs] {
        if (!guarded) return;
        KestrovanDesktopApp* root = guarded->desktop() ? guarded->desktop()->root() : nullptr;
        StudioShell* shell = root ? root->home() : nullptr;
        if (!root || !shell || !shell->workspace()) return;
        ProjectState* project = root->registry().existing<ProjectState>();
        if (!project || project->timeline().videoClips.empty()) return;
        poll->stop();
        poll->deleteLater();
        runInBackground(shell->workspace()->state().togglePlayPause(), "Starting playback");
        qInfo("Kestrovan playing");
        QTimer::singleShot(playMs, guarded, [guarded] {
            if (guarded && guarded->quitAction()) guarded->quitAction()->trigger();
        });
    });
    poll->start();
}

}  // namespace

// The host program: the application, the engine stand-in, the main window running the UI library,
// and the application delegate with its menus and menu channel.
int main(int argc, char** argv) {
    ReportingApplication app(argc, argv);
    KestrovanDesktopApp::applyApplicationSettings(app);
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrovan/app/kestrovan.svg")));
    // Ties the window to the installed desktop entry (its name and icon in the desktop's lists).
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrovan"));

    Engine engine;
    AppDelegate delegate(&presentDialog);
    // The window lives on the heap: closing it through the window manager deletes it (the studio's
    // orderly quit), and a quit that leaves it standing (SIGTERM) deletes it below, before the
    // delegate and the engine it talks to go.
    QPointer<MainHostWindow> window = new MainHostWindow({.engine = &engine, .about = [] {
                                                              presentDialog({QStringLiteral("About Kestrovan"),
                                                                             QStringLiteral("Kestrovan %1").arg(QApplication::applicationVersion()), {}},
                                                                            [](int) {});
                                                          }});
    delegate.setMainWindow(window);
    delegate.setApplicationMenu(window->applicationMenu());
    window->awake(app.arguments().mid(1));
    // Launching ends once the event loop runs.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    playThenQuitFromEnvironment(window);

    qInfo("Kestrovan started");
    const int status = app.exec();
    delete window.data();
    // Work the UI library left on its workers (a last project save started as the workspace went)
    // ends before the program's statics are destroyed under it.
    ProjectRepository::waitForBackgroundWork();
    QThreadPool::globalInstance()->waitForDone(10'000);
    return status;
}
