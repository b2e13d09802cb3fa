#include "app/state/update_state.h"

#include <QCoreApplication>

namespace kestrovan {

UpdateState::UpdateState(DesktopAnalytics* analytics, QObject* parent) : QObject(parent), analytics_(analytics) {}

UpdateState::~UpdateState() = default;

QCoro::Task<void> UpdateState::checkNow() { co_return; }

QCoro::Task<bool> UpdateState::installUpdate() { co_return false; }

UpdateFeatureGate UpdateState::featureGate(UpdateFeature feature) const {
    const std::optional<UpdateStatusSnapshot> status = snapshot();
    if (status) {
        const auto found = status->featureGates.find(feature);
        if (found != status->featureGates.end()) return found->second;
    }
    return {.feature = feature};
}

QString UpdateState::runningVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

}  // namespace kestrovan
