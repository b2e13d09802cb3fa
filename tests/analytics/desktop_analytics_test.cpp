#include "app/analytics/desktop_analytics.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(DesktopAnalytics, QueuesNothingBeforeInitOrWhenDisabled) {
    DesktopAnalytics analytics;
    analytics.track(QStringLiteral("timeline_clip_deleted"));
    EXPECT_TRUE(analytics.queuedEvents().isEmpty());

    analytics.init();
    const auto opened = analytics.queuedEvents().size();
    analytics.setEnabled(false);
    analytics.track(QStringLiteral("timeline_clip_deleted"));
    EXPECT_EQ(analytics.queuedEvents().size(), opened);
}

TEST(DesktopAnalytics, InitOpensASessionOnce) {
    DesktopAnalytics analytics;
    analytics.init();
    analytics.init();
    QStringList names;
    for (const auto& e : analytics.queuedEvents()) names.append(e.name);
    EXPECT_EQ(names, (QStringList{"app_first_opened", "session_started", "app_opened"}));
    EXPECT_TRUE(analytics.installId().startsWith("inst_"));
    EXPECT_TRUE(analytics.sessionId().startsWith("sess_"));
}

TEST(DesktopAnalytics, TrimsNamesAndDropsEmptyValues) {
    DesktopAnalytics analytics;
    analytics.init();
    const auto before = analytics.queuedEvents().size();
    analytics.track(QStringLiteral("   "));
    analytics.track(QStringLiteral("  timeline_asset_added "),
                    {{"asset_count", 2}, {"empty", QString()}, {"none", QVariant()}, {"flag", true}});
    ASSERT_EQ(analytics.queuedEvents().size(), before + 1);
    const auto& event = analytics.queuedEvents().last();
    EXPECT_EQ(event.name, "timeline_asset_added");
    EXPECT_EQ(event.properties.value("asset_count").toInt(), 2);
    EXPECT_TRUE(event.properties.value("flag").toBool());
    EXPECT_FALSE(event.properties.contains("empty"));
    EXPECT_FALSE(event.properties.contains("none"));
    EXPECT_TRUE(event.properties.contains("session_age_seconds"));
}

}  // namespace
}  // namespace kestrovan
