#pragma once

#include "app/util/enum_names.h"
#include "app/util/semver.h"

#include <nlohmann/json_fwd.hpp>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kestrovan {

class DesktopAnalytics;

// Features the update server may gate for the running version.
enum class UpdateFeature { exportComposite, exportOverlayFiles, telemetryRepair };

template <>
struct EnumNames<UpdateFeature> {
    static constexpr std::array<std::string_view, 3> names{"exportComposite", "exportOverlayFiles", "telemetryRepair"};
};

// Whether the server lets this version use a feature, and why not.
struct UpdateFeatureGate {
    UpdateFeature feature = UpdateFeature::exportComposite;
    bool blocked = false;
    std::optional<QString> reason;

    // Throws for a feature this build does not know ("Unsupported update feature gate: <name>") and
    // for a value of the wrong type.
    static UpdateFeatureGate fromJson(const nlohmann::ordered_json& json);

    bool operator==(const UpdateFeatureGate&) const = default;
};

// Where the installer of a release comes from and what its bytes must hash to.
struct UpdateInstallerInfo {
    QString downloadUrl;
    QString fileName = QStringLiteral("kestrovan-update-installer");
    std::optional<QString> sha256;  // lower case

    bool operator==(const UpdateInstallerInfo&) const = default;
};

// The notes of a release, as the update server describes it.
struct UpdateReleaseNotes {
    std::optional<QString> title;
    std::vector<QString> bullets;
    std::optional<QString> markdown;
    std::optional<QString> changelogUrl;

    bool operator==(const UpdateReleaseNotes&) const = default;
};

// What the last successful update check learned.
struct UpdateStatusSnapshot {
    bool updateAvailable = false;
    QString latestVersion;  // empty: the server named none
    std::map<UpdateFeature, UpdateFeatureGate> featureGates;
    std::optional<UpdateReleaseNotes> releaseNotes;
    QString channel = QStringLiteral("beta");
    QString platform;
    std::optional<QString> publishedAt;
    std::optional<UpdateInstallerInfo> installer;

    // Reads the status answer. A key of the wrong JSON type fails the whole reading (JsonTypeError);
    // a gate that cannot be read is skipped.
    static UpdateStatusSnapshot fromJson(const nlohmann::ordered_json& json);

    bool operator==(const UpdateStatusSnapshot&) const = default;
};

// What kind of failure a shown update message describes, for analytics: "network", "checksum",
// "missing_payload", "request_failed" or, for an empty text, "unknown".
QString updateErrorCategory(const QString& message);

// The application's update checks and installs, as the account panel, the menu, the export panel and
// the workspace read them. This base learns nothing and installs nothing; CheckingUpdateState asks
// the update server, and tests script their own.
class UpdateState : public QObject {
    Q_OBJECT
public:
    explicit UpdateState(DesktopAnalytics* analytics = nullptr, QObject* parent = nullptr);
    ~UpdateState() override;

    // Runs a check unless one is running; never fails (a failure becomes errorMessage()).
    virtual QCoro::Task<void> checkNow();
    // Starts installing the offered update; false when that was not possible.
    virtual QCoro::Task<bool> installUpdate();

    // The snapshot of the last successful check; a failed check leaves the previous one in place.
    virtual std::optional<UpdateStatusSnapshot> snapshot() const { return std::nullopt; }
    // The gate of `feature` in the last snapshot; without one (no snapshot, or no gate for it) the
    // feature is allowed.
    UpdateFeatureGate featureGate(UpdateFeature feature) const;
    // The failure of the last check or install, empty when it succeeded.
    virtual QString errorMessage() const { return {}; }
    virtual bool isChecking() const { return false; }
    // True while an update downloads or installs.
    virtual bool installing() const { return false; }
    // The installer download's progress from 0 to 1; none before an install starts.
    virtual std::optional<double> downloadProgress() const { return std::nullopt; }
    // The install step shown to the user, if any.
    virtual std::optional<QString> installStatus() const { return std::nullopt; }

    // The version of the running application.
    virtual QString runningVersion() const;

    // The version whose What's New the user has seen; none before the first.
    virtual std::optional<QString> seenWhatsNewVersion() const { return seenWhatsNewVersion_; }
    // The last status describes the running version itself, carries release notes, and those notes
    // have not been seen yet.
    bool shouldShowWhatsNew() const;
    // Stores the running version as seen.
    virtual void markWhatsNewSeen();

    // Asked before an install begins and again before the editor relaunches: a text when the
    // editor must not quit now (an export is running), which the install then shows; empty: go on.
    void setRelaunchBlocker(std::function<QString()> blocker) { relaunchBlocker_ = std::move(blocker); }
    QString relaunchBlockedReason() const { return relaunchBlocker_ ? relaunchBlocker_() : QString(); }

signals:
    void changed();

protected:
    DesktopAnalytics* analytics_ = nullptr;
    std::optional<QString> seenWhatsNewVersion_;

private:
    std::function<QString()> relaunchBlocker_;
};

}  // namespace kestrovan
