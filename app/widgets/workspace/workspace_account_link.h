#pragma once

// The signed-in account as the video workspace sees it. The account state lives above the widgets,
// so the program hands these readers in.

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrovan {

struct WorkspaceAccountLink {
    QPointer<QObject> notifier;  // announces its changes with changed()
    std::function<bool()> signedIn;
    std::function<std::optional<QString>()> email;
    std::function<std::optional<QString>()> errorMessage;
    // Opens a page of the product's web site; false when it could not.
    std::function<QCoro::Task<bool>(QString path)> openWebPath;
};

}  // namespace kestrovan
