/*
 * Gives the export what it needs from the running app: sign-in state, the update gate, a folder
 * picker and messages. The view, the account and the update state may each be missing, and the
 * methods test the one they use before calling it.
 */
#include "app/export/widget_export_environment.h"

#include "app/account/billing_state.h"
#include "app/state/update_state.h"
#include "app/widgets/message_bar.h"

#include <QDialog>
#include <QFileDialog>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

namespace kestrovan {

WidgetExportEnvironment::WidgetExportEnvironment(QWidget* view, BillingState* account, UpdateState* updates)
    : view_(view), account_(account), updates_(updates) {}

// Tells only that a token is held, not that a server would accept it. A disposed account counts as
// signed out.
bool WidgetExportEnvironment::signedIn() const {
    return account_ && !account_->isDisposed() && account_->accessToken().has_value();
}

ExportFeatureGate WidgetExportEnvironment::compositeExportGate() const {
    if (!updates_) return {};
    const UpdateFeatureGate gate = updates_->featureGate(UpdateFeature::exportComposite);
    return {.blocked = gate.blocked, .reason = gate.reason};
}

void WidgetExportEnvironment::installUpdate() {
    if (updates_) updates_->installUpdate();  // not awaited: the update state reports its own outcome
}

QCoro::Task<std::optional<QString>> WidgetExportEnvironment::chooseExportFolder() {
    // A non-native dialog, so that the accept button shows our label on every desktop.
    auto* dialog = new QFileDialog(view_ ? view_->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, folderDialogAcceptLabel());
    dialog->setWindowModality(Qt::WindowModal);

    // Settles once, when the dialog finishes or goes with its window; the connections end with it.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    // A normal close fires finished and later destroyed, so this is called twice. The shared flag
    // lets the first call win; otherwise the late empty answer would add a second result after the
    // chosen folder.
    auto settle = [promise, settled = std::make_shared<bool>(false)](std::optional<QString> folder) {
        if (std::exchange(*settled, true)) return;
        promise->addResult(std::move(folder));
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [settle, dialog](int result) {
        const QStringList picked = dialog->selectedFiles();
        settle(result == QDialog::Accepted && !picked.isEmpty() ? std::optional<QString>(picked.first()) : std::nullopt);
    });
    // Covers a dialog deleted with its parent window without finishing, which would leave the
    // caller waiting forever. The lambda does not touch the dialog, which is already being
    // destroyed.
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
    // Returns at once, so the wait happens on the future and the event loop keeps running. An
    // empty result means no folder was chosen.
    dialog->open();
    co_return co_await promise->future();
}

bool WidgetExportEnvironment::mounted() const { return !view_.isNull(); }

void WidgetExportEnvironment::showMessage(const QString& text, const std::optional<QString>& actionLabel,
                                          std::function<void()> onAction) {
    if (!view_) return;
    MessageBar::showOn(view_, text, actionLabel, std::move(onAction));
}

}  // namespace kestrovan
