#include "app/analytics/desktop_analytics.h"

#include <QUuid>

namespace kestrovan {

namespace {

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

}  // namespace

DesktopAnalytics::DesktopAnalytics(QObject* parent) : QObject(parent), sessionStart_(QDateTime::currentDateTimeUtc()) {}

DesktopAnalytics::~DesktopAnalytics() = default;

void DesktopAnalytics::init() {
    if (initialized_) return;
    const bool newInstall = installId_.isEmpty();
    if (newInstall) installId_ = QStringLiteral("inst_") + newUuidText();
    sessionId_ = QStringLiteral("sess_") + newUuidText();
    sessionStart_ = QDateTime::currentDateTimeUtc();
    initialized_ = true;
    emit changed();
    if (newInstall) track(QStringLiteral("app_first_opened"));
    track(QStringLiteral("session_started"));
    track(QStringLiteral("app_opened"));
}

void DesktopAnalytics::track(const QString& name, const QVariantMap& properties) {
    if (!initialized_ || !enabled_) return;
    enqueue(name, properties);
}

void DesktopAnalytics::endSession(const QString& reason) {
    if (!initialized_ || !enabled_) return;
    const qint64 seconds = sessionStart_.secsTo(QDateTime::currentDateTimeUtc());
    enqueue(QStringLiteral("session_ended"),
            {{QStringLiteral("reason"), reason}, {QStringLiteral("session_duration_seconds"), seconds}});
}

void DesktopAnalytics::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    emit changed();
}

void DesktopAnalytics::enqueue(const QString& name, const QVariantMap& properties) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    AnalyticsEvent event{trimmed, {}};
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QVariant& value = it.value();
        if (!value.isValid() || value.isNull()) continue;
        if (value.typeId() == QMetaType::QString && value.toString().isEmpty()) continue;
        event.properties.insert(it.key(), value);
    }
    event.properties.insert(QStringLiteral("session_age_seconds"),
                            sessionStart_.secsTo(QDateTime::currentDateTimeUtc()));
    queue_.append(event);
}

}  // namespace kestrovan
