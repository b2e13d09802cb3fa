#pragma once

#include "app/export/export_environment.h"

#include <QPointer>
#include <QWidget>

namespace kestrovan {

class BillingState;
class UpdateState;

// The export's environment in the running application: the account and update states, a folder
// dialog, and the view that started the run. Messages go to that view's window, and only while the
// view exists.
class WidgetExportEnvironment final : public ExportEnvironment {
public:
    WidgetExportEnvironment(QWidget* view, BillingState* account, UpdateState* updates);

    bool signedIn() const override;
    ExportFeatureGate compositeExportGate() const override;
    void installUpdate() override;
    // A directory-only dialog over the view's window, awaited while the event loop runs on.
    QCoro::Task<std::optional<QString>> chooseExportFolder() override;
    bool mounted() const override;
    void showMessage(const QString& text, const std::optional<QString>& actionLabel = std::nullopt,
                     std::function<void()> onAction = {}) override;

    static QString folderDialogAcceptLabel() { return QStringLiteral("Select Export Folder"); }

private:
    QPointer<QWidget> view_;
    QPointer<BillingState> account_;
    QPointer<UpdateState> updates_;
};

}  // namespace kestrovan
