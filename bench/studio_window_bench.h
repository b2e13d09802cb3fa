#pragma once

// The real studio window offscreen, for the benchmarks that play in the editor: the engine, the host
// window with its shell at 1920 x 1080, and video files imported as a user imports them.

#include "app/util/background_task.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/main/desktop_main.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/state/project_state.h"
#include "app/widgets/common/window_manager.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "engine/engine.h"
#include "host/main_host_window.h"
#include "tests/support/wait_until.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>

namespace kestrovan::bench {

class StudioWindow {
public:
    StudioWindow()
        : host(std::make_unique<MainHostWindow>(
              MainHostWindow::Services{.engine = &engine, .processes = &processes, .windows = &windows, .exit = [](int) {}})) {
        host->awake({});
        shell = qobject_cast<StudioShell*>(host->centralWidget());
        if (!shell) std::printf("the studio window has no shell\n");
        host->resize(1920, 1080);
        host->show();
    }

    // Null when the window came up without its shell.
    explicit operator bool() const { return shell != nullptr; }
    VideoWorkspaceState& workspace() const { return shell->workspace()->state(); }
    SharedStateRegistry& registry() const { return host->desktop()->root()->registry(); }
    ProjectState& project() const { return registry().lookup<ProjectState>(); }

    // Imports `paths` as a drop on the editor does; true when the timeline then holds `clips` clips.
    bool importVideos(const QStringList& paths, size_t clips, int timeoutMs) {
        bool imported = false;
        runInBackground([](VideoWorkspaceState& w, QStringList files, bool& done) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> adding = w.addVideoPaths(files, std::nullopt);
                co_await std::move(adding);
            } catch (const std::exception& e) {
                std::printf("import failed: %s\n", e.what());
            }
            done = true;
        }(workspace(), paths, imported), "Importing");
        return testkit::waitUntil([&] { return imported && !workspace().mediaLoading(); }, timeoutMs) &&
               project().timeline().videoClips.size() == clips;
    }

    // Declared first, gone last: the window goes before what it was made with.
    Engine engine;
    SubprocessRegistry processes;
    WindowManager windows;
    std::unique_ptr<MainHostWindow> host;
    StudioShell* shell = nullptr;
};

}  // namespace kestrovan::bench
