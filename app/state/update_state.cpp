#include "app/state/update_state.h"

#include "app/util/server_settings.h"

#include <QRegularExpression>
#include <QStringList>

#include <QCoreApplication>

namespace kestrovan {

UpdateState::UpdateState(DesktopAnalytics* analytics, QObject* parent) : QObject(parent), analytics_(analytics) {}

UpdateState::~UpdateState() = default;

QCoro::Task<void> UpdateState::checkNow() { co_return; }

QCoro::Task<bool> UpdateState::installUpdate() { co_return false; }

std::optional<QString> normalizeSemver(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:[-+].*)?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    QStringList parts;
    for (int group = 1; group <= 3; ++group) {
        bool ok = false;
        const qlonglong value = match.captured(group).toLongLong(&ok);
        if (!ok) return std::nullopt;
        parts << QString::number(value);
    }
    return parts.join(QLatin1Char('.'));
}

UpdateFeatureGate UpdateState::featureGate(UpdateFeature feature) const {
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
    if (status->latestVersion != running) return false;
    return seenWhatsNewVersion() != running;
}

void UpdateState::markWhatsNewSeen() {
    seenWhatsNewVersion_ = runningVersion();
    emit changed();
}

QString UpdateState::runningVersion() const {
    // The build setting is the one source of the version; an application that names its own wins.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = appVersionSetting();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

}  // namespace kestrovan
