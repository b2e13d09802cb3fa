/*
 * Runs the desktop's opener as a child process and waits at most 30 seconds for it.
 */
#include "app/util/system_opener.h"

#include "app/util/untracked_child_run.h"

namespace kestrovan {

SystemOpener systemOpener() {
    // The target is taken by value so that it outlives the suspension.
    return [](QString target) -> QCoro::Task<int> {
        QCoro::Task<UntrackedChildResult> running =
            runUntrackedChild(QStringLiteral("xdg-open"), {target}, std::chrono::seconds(30));
        const UntrackedChildResult result = co_await running;
        co_return result.timedOut ? -1 : result.exitCode;
    };
}

}  // namespace kestrovan
