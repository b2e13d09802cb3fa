/*
 * Reads the update service's JSON status into an UpdateStatusSnapshot and supplies the base
 * behaviour of UpdateState. Small readers set how strict each key is: text of the wrong type
 * throws, flags fall back to false, and sections of the wrong shape are ignored. Feature gates and
 * the What's New decision are worked out from the virtual snapshot(), runningVersion() and
 * seenWhatsNewVersion(), so a subclass changes the answers by overriding those.
 */
#include "app/state/update_state.h"

#include "app/util/json_type_error.h"
#include "app/util/server_settings.h"

#include <nlohmann/json.hpp>

#include <QDebug>

#include <QCoreApplication>

namespace kestrovan {

namespace {

using StatusJson = nlohmann::ordered_json;

// A key that is missing or null reads as none; a string as its text; anything else ends the reading.
std::optional<QString> optionalStatusText(const StatusJson& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string())
        throw JsonTypeError(std::string("Update status field \"") + key + "\" is not a string");
    return QString::fromStdString(found->get<std::string>());
}

void requireNumberOrNull(const StatusJson& object, const char* key) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_null() && !found->is_number())
        throw JsonTypeError(std::string("Update status field \"") + key + "\" is not a number");
}

// Only a JSON true counts; a missing key, null, 1 or the text "true" gives false without an error.
bool isJsonTrue(const StatusJson& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

UpdateInstallerInfo installerFromJson(const StatusJson& json) {
    UpdateInstallerInfo info;
    info.downloadUrl = optionalStatusText(json, "downloadUrl").value_or(QString());
    // Without a name the struct's default file name stays in place.
    if (std::optional<QString> name = optionalStatusText(json, "fileName")) info.fileName = *name;
    if (std::optional<QString> digest = optionalStatusText(json, "sha256")) info.sha256 = digest->toLower();
    // The size is checked but not kept: a text such as "12" fails the reading, while a missing or
    // null size passes.
    requireNumberOrNull(json, "sizeBytes");
    return info;
}

UpdateReleaseNotes releaseNotesFromJson(const StatusJson& json) {
    UpdateReleaseNotes notes;
    notes.title = optionalStatusText(json, "title");
    notes.markdown = optionalStatusText(json, "markdown");
    notes.changelogUrl = optionalStatusText(json, "changelogUrl");
    const auto bullets = json.find("bullets");
    // Bullets are read leniently: ["Faster export", 3, " "] yields one bullet, and a value that is
    // not an array yields none.
    if (bullets != json.end() && bullets->is_array()) {
        for (const StatusJson& bullet : *bullets) {
            if (!bullet.is_string()) continue;
            const QString text = QString::fromStdString(bullet.get<std::string>()).trimmed();
            if (!text.isEmpty()) notes.bullets.push_back(text);
        }
    }
    return notes;
}

}  // namespace

UpdateFeatureGate UpdateFeatureGate::fromJson(const nlohmann::ordered_json& json) {
    // A missing feature name becomes empty text, which is rejected below like an unknown name.
    const QString name = optionalStatusText(json, "feature").value_or(QString());
    const std::optional<UpdateFeature> feature = fromName<UpdateFeature>(name.toStdString());
    if (!feature) throw std::runtime_error("Unsupported update feature gate: " + name.toStdString());
    UpdateFeatureGate gate{.feature = *feature, .blocked = isJsonTrue(json, "blocked")};
    gate.reason = optionalStatusText(json, "reason");
    // Called only for its type check: a number here throws, and a valid minVersion is not stored
    // or compared.
    optionalStatusText(json, "minVersion");
    return gate;
}

UpdateStatusSnapshot UpdateStatusSnapshot::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) throw JsonTypeError("Invalid update response");
    UpdateStatusSnapshot status;
    status.channel = optionalStatusText(json, "channel").value_or(QStringLiteral("beta"));
    status.platform = optionalStatusText(json, "platform").value_or(QString());
    status.updateAvailable = isJsonTrue(json, "updateAvailable");
    status.latestVersion = optionalStatusText(json, "latestVersion").value_or(QString());
    status.publishedAt = optionalStatusText(json, "publishedAt");
    // These two results are dropped on purpose; the calls only make a wrong type fail the reading.
    optionalStatusText(json, "currentVersion");
    optionalStatusText(json, "checkedAt");
    const auto installer = json.find("installer");
    // A null or non-object installer leaves none, but a wrongly typed field inside an installer
    // object fails the whole status.
    if (installer != json.end() && installer->is_object()) status.installer = installerFromJson(*installer);
    const auto notes = json.find("releaseNotes");
    if (notes != json.end() && notes->is_object()) status.releaseNotes = releaseNotesFromJson(*notes);
    const auto gates = json.find("featureGates");
    if (gates != json.end() && gates->is_array()) {
        for (const StatusJson& element : *gates) {
            if (!element.is_object()) continue;
            try {
                const UpdateFeatureGate gate = UpdateFeatureGate::fromJson(element);
                // If two entries name the same feature, the later one replaces the earlier.
                status.featureGates[gate.feature] = gate;
            } catch (const std::exception& error) {
                // A gate this build cannot read leaves the others in force.
                qWarning().noquote() << error.what();
            }
        }
    }
    return status;
}

// Matches lower-cased substrings in a fixed order, so the first hit decides: "Missing checksum" is
// "checksum", and "Cannot reach the server: checksum" is "network".
QString updateErrorCategory(const QString& message) {
    const QString lower = message.toLower();
    for (const char* word : {"network", "socket", "reach"})
        if (lower.contains(QLatin1String(word))) return QStringLiteral("network");
    if (lower.contains(QLatin1String("checksum"))) return QStringLiteral("checksum");
    if (lower.contains(QLatin1String("missing"))) return QStringLiteral("missing_payload");
    return message.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("request_failed");
}

UpdateState::UpdateState(DesktopAnalytics* analytics, QObject* parent) : QObject(parent), analytics_(analytics) {}

UpdateState::~UpdateState() = default;

// Finishes at once and leaves the state as it was; changed() is not emitted.
QCoro::Task<void> UpdateState::checkNow() { co_return; }

QCoro::Task<bool> UpdateState::installUpdate() { co_return false; }

UpdateFeatureGate UpdateState::featureGate(UpdateFeature feature) const {
    // snapshot() returns by value, so this local must outlive the iterator into its gates.
    const std::optional<UpdateStatusSnapshot> status = snapshot();
    if (status) {
        const auto found = status->featureGates.find(feature);
        if (found != status->featureGates.end()) return found->second;
    }
    return {.feature = feature};
}

bool UpdateState::shouldShowWhatsNew() const {
    const std::optional<UpdateStatusSnapshot> status = snapshot();
    if (!status || !status->releaseNotes) return false;
    const QString running = runningVersion();
    // Versions are compared as exact text. Running 1.4.0 with a latest version of 1.5.0 shows
    // nothing, because the notes then describe another release.
    if (status->latestVersion != running) return false;
    // When no version has been seen yet, the empty optional differs from any text, so the notes
    // are shown.
    return seenWhatsNewVersion() != running;
}

// The base keeps the version in memory only, and signals so that listeners ask
// shouldShowWhatsNew() again.
void UpdateState::markWhatsNewSeen() {
    seenWhatsNewVersion_ = runningVersion();
    emit changed();
}

QString UpdateState::runningVersion() const {
    // The build setting is the one source of the version; an application that names its own wins.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = appVersionSetting();
    // The fallback keeps the result from being empty, so an empty latestVersion cannot match it in
    // shouldShowWhatsNew().
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

}  // namespace kestrovan
