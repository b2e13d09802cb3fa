#pragma once

#include "engine/method_channel.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace kestrovan {

// An alert the UI asks the host to show.
struct NativeDialogRequest {
    QString title;
    QString message;
    // The answers offered, the first being the default; empty: one "OK".
    QStringList buttons;

    // The request in a call's arguments: none when they are not a map; a missing title reads
    // "Kestrovan", a missing message is empty, and "buttons" counts only as a list of texts.
    static std::optional<NativeDialogRequest> fromArguments(const QVariant& arguments);

    bool operator==(const NativeDialogRequest&) const = default;
};

// The host side of the menu channel. `presentDialog` shows the alert and calls its second argument
// once the user has dismissed it, with the index of the button chosen (-1: closed without one); the
// call is answered only then, with that index.
class HostMenuChannel {
public:
    using PresentDialog = std::function<void(const NativeDialogRequest&, std::function<void(int chosen)> dismissed)>;

    HostMenuChannel(BinaryMessenger* messenger, PresentDialog presentDialog);
    ~HostMenuChannel();

    // Sends a menu command ("newProject", "checkForUpdates" …) to the UI.
    void sendMenuCommand(const QString& method, MethodReply reply = {}) const;

private:
    MethodChannel channel_;
    PresentDialog presentDialog_;
};

}  // namespace kestrovan
