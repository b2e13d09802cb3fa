#include "app/widgets/inspector/widget_export_environment.h"

#include "app/account/billing_state.h"
#include "app/state/update_state.h"
#include "app/util/background_task.h"
#include "app/widgets/common/file_dialog_media_picker.h"
#include "app/widgets/common/message_bar.h"

#include <utility>

namespace kestrovan {

WidgetExportEnvironment::WidgetExportEnvironment(QWidget* view, BillingState* account, UpdateState* updates)
    : view_(view), account_(account), updates_(updates) {}

bool WidgetExportEnvironment::signedIn() const {
    return account_ && !account_->isDisposed() && account_->accessToken().has_value();
}

ExportFeatureGate WidgetExportEnvironment::compositeExportGate() const {
    if (!updates_) return {};
    const UpdateFeatureGate gate = updates_->featureGate(UpdateFeature::exportComposite);
    return {.blocked = gate.blocked, .reason = gate.reason};
}

void WidgetExportEnvironment::installUpdate() {
    // The update state reports its own outcome.
    if (updates_) runInBackground(updates_->installUpdate(), "Installing the update");
}

QCoro::Task<std::optional<QString>> WidgetExportEnvironment::chooseExportFolder() {
    // The folder picker of the editor's dialogs: not native, so the accept button shows our label on
    // every desktop; its answer settles once, when it finishes or goes with its window.
    return pickFolderWithDialog(view_, folderDialogAcceptLabel(), QStringLiteral("export"), QStringLiteral("export-folder-picker"));
}

bool WidgetExportEnvironment::mounted() const { return !view_.isNull(); }

void WidgetExportEnvironment::showMessage(const QString& text, const std::optional<QString>& actionLabel,
                                          std::function<void()> onAction) {
    if (!view_) return;
    MessageBar::showOn(view_, text, actionLabel, std::move(onAction));
}

}  // namespace kestrovan
