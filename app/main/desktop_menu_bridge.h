#pragma once

#include "engine/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace kestrovan {

class AppMenuState;
class UpdateState;

// The UI side of the menu channel: menu commands from the host reach the menu state, and the
// update check answers with native dialogs. main owns the single bridge of the process.
class DesktopMenuBridge : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("kestrovan/menu");

    explicit DesktopMenuBridge(BinaryMessenger* messenger, QObject* parent = nullptr);
    ~DesktopMenuBridge() override;

    // Installs the channel's handler with these state objects. Only the first call counts: later
    // calls keep the first handler and answer false.
    bool install(UpdateState* updates, AppMenuState* menu);

    // Runs an update check and tells the user its outcome. An offered update is shown as the App
    // Updates card shows it, with "Install & Relaunch" and "Not Now"; it installs only on the first,
    // and not while an export is running. Completes once the last dialog is gone.
    QCoro::Task<void> checkForUpdatesFromMenu(UpdateState* updates);

    // Asks the host for a modal alert and waits until it is dismissed. Never fails.
    QCoro::Task<void> showNativeDialog(const QString& title, const QString& message);
    // The same with these answers (the first the default); answers the index of the one chosen,
    // -1 when none was (closed, or the host could not ask).
    QCoro::Task<int> askNativeDialog(const QString& title, const QString& message, const QStringList& buttons);

private:
    void handleCall(const MethodCall& call, MethodReply reply);

    MethodChannel channel_;
    bool installed_ = false;
    QPointer<UpdateState> updates_;
    QPointer<AppMenuState> menu_;
};

}  // namespace kestrovan
