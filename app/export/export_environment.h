#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrovan {

// Whether an app version may run composite exports.
struct ExportFeatureGate {
    bool blocked = false;
    std::optional<QString> reason;
};

// What an export run asks of the rest of the application: the account, the update gate, the
// folder chooser and the view that started it (its message bar, and whether it is still shown).
class ExportEnvironment {
public:
    virtual ~ExportEnvironment() = default;
    virtual bool signedIn() const = 0;
    virtual ExportFeatureGate compositeExportGate() const = 0;
    virtual void installUpdate() = 0;
    // The folder the export goes to; none when the chooser was closed.
    virtual QCoro::Task<std::optional<QString>> chooseExportFolder() = 0;
    // Whether the view that started the run is still on screen.
    virtual bool mounted() const = 0;
    // A message bar on the starting view; with an action it stays until dismissed.
    virtual void showMessage(const QString& text, const std::optional<QString>& actionLabel = std::nullopt,
                             std::function<void()> onAction = {}) = 0;
};

}  // namespace kestrovan
