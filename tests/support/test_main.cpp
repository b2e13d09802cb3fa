#include "app/main/reporting_application.h"

#include <gtest/gtest.h>

// Every test binary runs with the editor's application object on the offscreen platform, so timers, signals,
// QCoro tasks and painting all work without a display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kestrovan::ReportingApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
