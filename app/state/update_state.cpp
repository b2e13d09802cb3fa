#include "app/state/update_state.h"

#include <QCoreApplication>

namespace kestrovan {

UpdateState::UpdateState(DesktopAnalytics* analytics, QObject* parent) : QObject(parent), analytics_(analytics) {}

UpdateState::~UpdateState() = default;

QCoro::Task<void> UpdateState::checkNow() { co_return; }

QCoro::Task<bool> UpdateState::installUpdate() { co_return false; }

QString UpdateState::runningVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

}  // namespace kestrovan
