#pragma once

#include "app/analytics/desktop_analytics.h"

#include <QList>

namespace kestrovan::testkit {

// Records every tracked event, initialised or not, so tests can read what an operation reported.
class RecordingAnalytics final : public DesktopAnalytics {
public:
    void track(const QString& name, const AnalyticsProperties& properties = {}) override {
        events.append({name, properties.toVariantMap(), properties.keys()});
    }

    QStringList names() const {
        QStringList out;
        for (const auto& e : events) out.append(e.name);
        return out;
    }

    QList<AnalyticsEvent> events;
};

}  // namespace kestrovan::testkit
