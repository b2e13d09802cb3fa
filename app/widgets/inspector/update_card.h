#pragma once

#include "app/util/system_opener.h"

#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrovan {

class UpdateState;
struct UpdateStatusSnapshot;

// What the card shows of an offered update, in its words: the versions, the publishing date and the
// release notes (title, the first four bullets, the notes' plain-text summary). The menu's update
// question shows the same.
struct UpdateOfferSummary {
    QString versionLine;     // "Current v1.0.0 · Latest v1.1.0"
    QString publishedLine;   // "Published: …"
    QString notesTitle;      // empty: none
    QStringList bullets;     // each with its "• "
    QString notesSummary;    // empty: none

    static UpdateOfferSummary of(const UpdateStatusSnapshot& status, const QString& runningVersion,
                                 const std::function<QString(const std::optional<QString>&)>& formatDate);
    // The lines above one under the other, the empty ones left out.
    QString text() const;
};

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
