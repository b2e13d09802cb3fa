#pragma once

#include "engine/method_channel.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace kestrovan {

// An alert the UI asks the host to show.
struct NativeDialogRequest {
    QString title;
    QString message;

    // The request in a call's arguments: none when they are not a map; a missing title reads
    // "Kestrovan", a missing message is empty.
    static std::optional<NativeDialogRequest> fromArguments(const QVariant& arguments);

    bool operator==(const NativeDialogRequest&) const = default;
};

// The host side of the menu channel. `presentDialog` shows the alert and calls its second argument
// once the user has dismissed it; the call is answered only then.
class HostMenuChannel {
public:
    using PresentDialog = std::function<void(const NativeDialogRequest&, std::function<void()> dismissed)>;

    HostMenuChannel(BinaryMessenger* messenger, PresentDialog presentDialog);
    ~HostMenuChannel();

    // Sends a menu command ("newProject", "checkForUpdates" …) to the UI.
    void sendMenuCommand(const QString& method, MethodReply reply = {}) const;

private:
    MethodChannel channel_;
    PresentDialog presentDialog_;
};

}  // namespace kestrovan
