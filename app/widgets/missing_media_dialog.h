#pragma once

// The "Link media" dialog: the project's missing (or, after an export, unreadable) media, relinked
// one by one or by folder on a copy of the project, which the dialog answers when it closes with
// "Done" or "Retry export". "Cancel" answers none and drops the relinks.

#include "app/project/missing_media_dialog_state.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrovan {

class MissingMediaDialog : public QDialog {
    Q_OBJECT
public:
    // Without a picker the dialog asks through file dialogs of its own.
    MissingMediaDialog(Project project, QStringList unreadablePaths, std::shared_ptr<MediaLinkPicker> picker = nullptr,
                       QWidget* parent = nullptr);
    ~MissingMediaDialog() override;

    // Shows the dialog over the window of `context`, window-modal (a click beside it does not close
    // it); the repaired project, or none.
    static QCoro::Task<std::optional<Project>> ask(QWidget* context, Project project, QStringList unreadablePaths,
                                                   std::shared_ptr<MediaLinkPicker> picker = nullptr);

    MissingMediaDialogState& state() { return *state_; }
    // The answer, once the primary button closed the dialog.
    const std::optional<Project>& repairedProject() const { return result_; }
    // Rebuilds so far (every rebuild checks every file).
    int rebuildCount() const { return rebuilds_; }
    void rebuild();

private:
    void pressPrimary();

    MissingMediaDialogState* state_;
    std::optional<Project> result_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QCheckBox* folderOption_ = nullptr;
    QPushButton* primary_ = nullptr;
    bool complete_ = false;
    int rebuilds_ = 0;
};

}  // namespace kestrovan
