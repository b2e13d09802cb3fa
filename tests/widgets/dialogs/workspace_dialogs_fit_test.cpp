// The workspace's small dialogs as a person sees them over the window: every line of their texts
// shows whole, and their buttons sit inside the panel.
#include "app/widgets/dialogs/workspace_dialogs.h"

#include "tests/support/screen_fit_check.h"
#include "tests/support/wait_until.h"
#include "tests/support/widget_lookup.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrovan;

namespace {

// Walks the top-level widgets instead of the window's children, since a dialog is a window of its
// own even with a parent. Hidden dialogs are skipped, so nullptr serves both waits below: not open
// yet, and closed again.
QDialog* visibleDialogNamed(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && dialog->objectName() == name) return dialog;
    return nullptr;
}

}  // namespace

TEST(WorkspaceDialogsFit, EveryLineOfTheQuestionsShowsWhole) {
    QWidget window;
    window.resize(1440, 920);
    window.show();
    struct Case {
        const char* objectName;
        std::function<void(std::vector<QCoro::Task<void>>&)> open;
    };
    // Turns tasks of different result types into Task<void> so one vector can hold them. The inner
    // lambda captures nothing and takes the task as a parameter, which moves it into the coroutine
    // frame, where it outlives the lambda.
    const auto keep = [](auto task) {
        return [](auto t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task));
    };
    const Case cases[] = {
        {"new-project-dialog", [&](auto& tasks) { tasks.push_back(keep(askStartNewProject(&window))); }},
        {"telemetry-export-mode-dialog", [&](auto& tasks) { tasks.push_back(keep(askTelemetryExportMode(&window))); }},
        {"rename-project-dialog",
         [&](auto& tasks) { tasks.push_back(keep(RenameProjectDialog::ask(&window, QStringLiteral("Saturday enduro loop")))); }},
    };
    std::vector<QCoro::Task<void>> tasks;
    for (const Case& c : cases) {
        c.open(tasks);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(testkit::waitUntil([&] { return (dialog = visibleDialogNamed(c.objectName)) != nullptr; }, 5000)) << c.objectName;
        // Layout requests are posted events, so sizes are measured only after a few passes.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        // heightForWidth gives the height the wrapped text needs at the label's actual width; a
        // lower label would cut off its last line.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->wordWrap() && label->isVisible())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.objectName << ": " << label->text().toStdString();
        const QStringList problems = testkit::screenFitProblems(dialog);
        EXPECT_TRUE(problems.isEmpty()) << c.objectName << ":\n" << problems.join('\n').toStdString();
        dialog->grab().save(testkit::screenPicturePath(QStringLiteral("workspace_dialogs"), QLatin1String(c.objectName)));
        // The wait after this keeps the next case from opening while this dialog is still up.
        dialog->reject();
        ASSERT_TRUE(testkit::waitUntil([&] { return visibleDialogNamed(c.objectName) == nullptr; }, 5000));
    }
}
