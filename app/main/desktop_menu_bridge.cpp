/*
 * Answers the calls of the host's menu and leads the user through an update check. A call either
 * becomes a menu action, dispatched at once, or starts a coroutine that checks, offers, installs
 * and reports, with its dialogs shown by the host over the same channel. The free functions turn
 * the update state into dialog texts, so the coroutine decides only what to show next. Objects can
 * disappear while a dialog is open, so it holds guarded pointers and tests them after waiting.
 */
#include "app/main/desktop_menu_bridge.h"

#include "app/util/background_task.h"
#include "app/state/app_menu_state.h"
#include "app/state/update_state.h"
#include "app/main/host_menu_channel.h"
#include "app/widgets/inspector/account_panel.h"
#include "app/widgets/inspector/update_card.h"

#include <QVariantMap>

#include <algorithm>

namespace kestrovan {
namespace {

// Replies once the check and its dialogs are done; runs on without anyone awaiting it.
QCoro::Task<void> answerUpdateCheck(QPointer<DesktopMenuBridge> bridge, QPointer<UpdateState> updates,
                                    MethodReply reply) {
    // With the bridge or the update state gone the check is skipped and the host still gets a
    // success reply. What the check found reaches the user through the dialogs, not through this
    // reply.
    if (bridge && updates) co_await bridge->checkForUpdatesFromMenu(updates);
    reply(MethodResult::success());
}

// Texts are built outside the coroutines (GCC 12 miscompiles QStringLiteral inside them).
QString showNativeDialogMethod() { return QStringLiteral("showNativeDialog"); }

QVariant nativeDialogArguments(const QString& title, const QString& message, const QStringList& buttons = {}) {
    QVariantMap arguments{{QStringLiteral("title"), title}, {QStringLiteral("message"), message}};
    // The "buttons" key is left out when there are none. Otherwise the strings go as a list of
    // variants instead of a QStringList.
    if (!buttons.isEmpty()) arguments.insert(QStringLiteral("buttons"), QVariant(buttons).toList());
    return arguments;
}

QString exportInProgressTitle() { return QStringLiteral("Export in Progress"); }

// The order of these two in the dialog's button list carries meaning: checkForUpdatesFromMenu
// takes index 0 as consent to install.
const QString kInstallAnswer = QStringLiteral("Install & Relaunch");
const QString kDeclineAnswer = QStringLiteral("Not Now");

// The question asked before anything installs: what the App Updates card shows of the offer.
NativeDialogRequest updateOfferDialog(const UpdateState& updates, const UpdateStatusSnapshot& status) {
    // Without a known version the " v..." part is dropped, so the sentence still reads "Kestrovan
    // is available."
    const QString latest = status.latestVersion.isEmpty() ? QString() : QStringLiteral(" v") + status.latestVersion;
    const UpdateOfferSummary summary = UpdateOfferSummary::of(status, updates.runningVersion(), &AccountPanelState::formatDate);
    return {QStringLiteral("Update Available"),
            QStringLiteral("Kestrovan") + latest + QStringLiteral(" is available. Kestrovan relaunches to install it.\n\n") +
                summary.text(),
            {kInstallAnswer, kDeclineAnswer}};
}

// The answer to a finished check, or none when an update is offered.
// Only a snapshot from a successful check may say "up to date"; a failed or unfinished check says
// so instead of claiming there is nothing new.
std::optional<NativeDialogRequest> checkOutcomeDialog(const UpdateState& updates) {
    // The error is tested first, so a snapshot that exists beside it cannot turn a failed check
    // into "up to date" or an offer.
    const QString error = updates.errorMessage();
    if (!error.isEmpty()) return NativeDialogRequest{QStringLiteral("Update Check Failed"), error, {}};
    const std::optional<UpdateStatusSnapshot> snapshot = updates.snapshot();
    // Tells a check that is still running from one that ended without a snapshot or an error,
    // which the next test reports as failed.
    if (!snapshot && updates.isChecking()) {
        return NativeDialogRequest{QStringLiteral("Checking for Updates"),
                                   QStringLiteral("Kestrovan is still checking for updates. Try again in a moment."), {}};
    }
    if (!snapshot) {
        return NativeDialogRequest{QStringLiteral("Update Check Failed"), QStringLiteral("Could not check for updates."), {}};
    }
    // None is returned only here, where a snapshot exists; the caller relies on that when it
    // dereferences updates.snapshot() for the offer.
    if (snapshot->updateAvailable) return std::nullopt;
    const QString version = snapshot->latestVersion.isEmpty() ? updates.runningVersion() : snapshot->latestVersion;
    return NativeDialogRequest{QStringLiteral("You Are Up To Date"),
                               QStringLiteral("Kestrovan v") + version + QStringLiteral(" is the latest available release."), {}};
}

// The error text is ignored once the installer has started; an empty one after a failure is
// replaced by a general sentence.
NativeDialogRequest installOutcomeDialog(bool started, const QString& error) {
    if (started) {
        return {QStringLiteral("Update Started"),
                QStringLiteral("Installer opened. Complete installation and relaunch Kestrovan."), {}};
    }
    return {QStringLiteral("Update Failed"), error.isEmpty() ? QStringLiteral("Could not install the latest update.") : error, {}};
}

}  // namespace

DesktopMenuBridge::DesktopMenuBridge(BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), channel_(messenger, channelName, ChannelSide::ui) {}

// The handler captures this and must not outlive the bridge. A bridge that was never installed
// leaves the channel's handler alone.
DesktopMenuBridge::~DesktopMenuBridge() {
    if (installed_) channel_.setMethodCallHandler({});
}

// Works once: a second call returns false and keeps the objects given first.
bool DesktopMenuBridge::install(UpdateState* updates, AppMenuState* menu) {
    if (installed_) return false;
    installed_ = true;
    updates_ = updates;
    menu_ = menu;
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodReply reply) { handleCall(call, std::move(reply)); });
    return true;
}

void DesktopMenuBridge::handleCall(const MethodCall& call, MethodReply reply) {
    const QString& method = call.method;
    if (method == QLatin1String("checkForUpdates")) {
        // Runs in the background because the check waits for the user's answers; the reply moves
        // into the coroutine, which sends it at the end.
        runInBackground(answerUpdateCheck(this, updates_, std::move(reply)), "Answering the update check");
        return;
    }
    // Other method names are looked up as names of AppMenuAction, so the host has to send exactly
    // those.
    if (const auto action = fromName<AppMenuAction>(method.toStdString())) {
        // With no menu state the action is dropped, yet the host is told it succeeded, as the
        // method itself is known.
        if (menu_) menu_->dispatch(*action);
        reply(MethodResult::success());
        return;
    }
    reply(MethodResult::notImplemented(QStringLiteral("Unhandled menu method: ") + method));
}

// Each stage can end the run: a finished check with nothing to offer, a refusal, a running export,
// or the result of the install.
QCoro::Task<void> DesktopMenuBridge::checkForUpdatesFromMenu(UpdateState* updatesArg) {
    // Both guards are locals of the coroutine, because the raw argument and this may be gone after
    // any co_await.
    QPointer<UpdateState> updates = updatesArg;
    QPointer<DesktopMenuBridge> self = this;
    if (!updates) co_return;
    co_await updates->checkNow();
    if (!updates || !self) co_return;
    if (const std::optional<NativeDialogRequest> answer = checkOutcomeDialog(*updates)) {
        co_await showNativeDialog(answer->title, answer->message);
        co_return;
    }
    // Nothing installs without the user's word; an export in progress is never cut by the relaunch.
    const NativeDialogRequest offer = updateOfferDialog(*updates, *updates->snapshot());
    const int chosen = co_await askNativeDialog(offer.title, offer.message, offer.buttons);
    // Index 0 is the install button. "Not Now" gives 1 and a dialog that failed or was not
    // answered gives -1, so neither installs anything.
    if (!self || !updates || chosen != 0) co_return;
    // Asked after the user's answer, not before the offer, since an export may have begun while
    // the dialog was open.
    if (const QString blocked = updates->relaunchBlockedReason(); !blocked.isEmpty()) {
        co_await showNativeDialog(exportInProgressTitle(), blocked);
        co_return;
    }
    const bool started = co_await updates->installUpdate();
    // Only the bridge is needed to show the result. If the update state has gone, the error text
    // is empty and a failed install gets the general sentence.
    if (!self) co_return;
    const NativeDialogRequest answer = installOutcomeDialog(started, updates ? updates->errorMessage() : QString());
    co_await showNativeDialog(answer.title, answer.message);
}

QCoro::Task<void> DesktopMenuBridge::showNativeDialog(const QString& title, const QString& message) {
    QCoro::Task<int> showing = askNativeDialog(title, message, {});
    co_await showing;
}

QCoro::Task<int> DesktopMenuBridge::askNativeDialog(const QString& title, const QString& message, const QStringList& buttons) {
    const QString method = showNativeDialogMethod();
    const QVariant arguments = nativeDialogArguments(title, message, buttons);
    // Whatever the host answers, the menu goes on: a dialog that cannot be shown is not an error,
    // and it chose nothing.
    int chosen = -1;
    try {
        const MethodResult answer = co_await channel_.invokeMethod(method, arguments);
        bool isNumber = false;
        // An error result leaves isNumber false, as does a value that is no number. The flag
        // matters because a failed conversion yields 0, which would otherwise pass for the install
        // button.
        const int index = answer.isSuccess() ? answer.value.toInt(&isNumber) : -1;
        // An index outside the buttons is discarded: with two of them 0 and 1 are taken, while 2
        // leaves -1.
        if (isNumber && index >= 0 && index < std::max<qsizetype>(1, buttons.size())) chosen = index;
    } catch (...) {
    }
    co_return chosen;
}

}  // namespace kestrovan
