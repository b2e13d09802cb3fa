#include "app/main/reporting_application.h"

#include <QCoreApplication>
#include <QCursor>

#include <gtest/gtest.h>

namespace {

// What one case leaves in the application for the next. The pointer stays where a case's last mouse
// move put it, and a window the next case shows under it would be hovered before that case touches
// it; so after every case the pointer goes where no window is.
class CaseLeftovers : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        QCursor::setPos(QPoint(-100000, -100000));
        QCoreApplication::processEvents();
    }
};

}  // namespace

// Every test binary runs with the editor's application object on the offscreen platform, so timers, signals,
// QCoro tasks and painting all work without a display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kestrovan::ReportingApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLeftovers);
    return RUN_ALL_TESTS();
}
