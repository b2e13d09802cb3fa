#pragma once

#include "app/state/studio_state.h"
#include "tests/support/recording_analytics.h"

#include <QStringList>

namespace kestrovan::testkit {

// A studio state with recorded analytics and a count of its announcements.
struct StudioHarness {
    StudioHarness() { QObject::connect(&state, &StudioState::changed, [this] { ++announced; }); }

    // Each "overlay_setting_changed" report as "overlay/setting=value".
    QStringList settingReports() const {
        QStringList out;
        for (const AnalyticsEvent& e : analytics.events) {
            if (e.name == "overlay_setting_changed") {
                out << e.properties.value("overlay_id").toString() + "/" + e.properties.value("setting").toString() + "=" +
                           e.properties.value("value").toString();
            }
        }
        return out;
    }
    void forget() {
        analytics.events.clear();
        announced = 0;
    }

    RecordingAnalytics analytics;
    StudioState state{&analytics};
    int announced = 0;
};

}  // namespace kestrovan::testkit
