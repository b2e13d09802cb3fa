#pragma once

#include "app/util/system_opener.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

namespace kestrovan {

class UpdateState;

// The account panel's "App Updates" card: the running version, the last check's result with the
// release notes of an offered update, and the install with its progress and step. It keeps no
// state: the panel builds a new card whenever the update state announces a change.
class UpdateCard : public QFrame {
    Q_OBJECT
public:
    using DateFormat = std::function<QString(const std::optional<QString>&)>;

    UpdateCard(UpdateState* updates, DateFormat formatDate, SystemOpener openChangelog, QWidget* parent = nullptr);

    // Whether "View changelog" may hand this address to the desktop.
    static bool isOpenableChangelogUrl(const QString& url);
};

}  // namespace kestrovan
