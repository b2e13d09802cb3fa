// The "Telemetry Sensors" dialog driven through its widgets over datasets built in memory, with a
// repair whose end the test controls, and the data mode choice it calls.
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/telemetry_state_test_access.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QFuture>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrovan;

namespace {

// The folder is made on each call because saving an image does not create missing directories;
// mkpath also succeeds when the folder is already there. The macro must expand to a string
// literal, since QStringLiteral accepts nothing else.
QString sensorsDialogScreenshotPath(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/telemetry_sensors_dialog";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Builds 20 samples with the same three values, their first field running from 0 to 950 in steps
// of 50. Passing zeros therefore gives a stream that is present but flat at zero, which differs
// from an empty stream.
std::vector<TelemetryRawSample> vectorStream(double x, double y, double z) {
    std::vector<TelemetryRawSample> samples;
    for (int i = 0; i < 20; ++i) samples.push_back({i * 50.0, {x, y, z}, std::nullopt});
    return samples;
}

// A slow walk north with a good fix.
std::vector<TelemetryRawSample> gpsStream() {
    std::vector<TelemetryRawSample> samples;
    // Only the first coordinate moves, by 1e-5 a sample, so the ten samples run from 46.0 to
    // 46.00009 while the remaining values stay constant.
    for (int i = 0; i < 10; ++i) samples.push_back({i * 1000.0, {46.0 + i * 1e-5, 7.0, 1000.0, 1.0, 1.0, 0, 0, 2.0, 3.0}, std::nullopt});
    return samples;
}

// These figures come back as text in the repair test: 3, 12 and 2 in the counts line and 0.875 as
// a rounded percentage. Changing one here means changing the expected text there.
TelemetryRepairSummary sampleRepairSummary() {
    TelemetryRepairSummary summary;
    summary.totalSamples = 10;
    summary.hardOutlierSamplesRemoved = 3;
    summary.interpolatedSamples = 12;
    summary.heldSamples = 2;
    summary.confidenceScore = 0.875;
    return summary;
}

// allUsable and zeroGyro differ in the gyroscope stream alone, so a difference in what the dialog
// shows between them comes from that sensor.
enum class SensorFixture { allUsable, zeroGyro, allMissing };

TelemetryDataset sensorDataset(SensorFixture kind, bool withRepairedGps = false) {
    // Every stream is empty here, yet the result is still a dataset, which the dialog treats
    // differently from having none. This branch returns before withRepairedGps is looked at.
    if (kind == SensorFixture::allMissing) return TelemetryDataset::fromStreams(10, 30, {}, {}, {}, {}, {});
    const auto gyro = kind == SensorFixture::zeroGyro ? vectorStream(0, 0, 0) : vectorStream(0.1, 0.2, 0.3);
    // The repaired GPS stream has the same samples as the raw one, so tests can rely on its
    // presence but not on different positions. Stream and summary are given together or left out
    // together.
    return TelemetryDataset::fromStreams(10, 30, gpsStream(), vectorStream(0, 0, 9.8), gyro, vectorStream(0, 0, 1), vectorStream(20, 5, 40),
                                         withRepairedGps ? gpsStream() : std::vector<TelemetryRawSample>{},
                                         withRepairedGps ? std::optional(sampleRepairSummary()) : std::nullopt);
}

// Once the layout has caught up with the last refresh, as the user would see it.
void saveScreenshot(QWidget* dialog, const char* name) {
    // Each layout that settles asks the one around it to follow.
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The image is for people to look at; no assertion reads it.
    dialog->grab().save(sensorsDialogScreenshotPath(QLatin1String(name)));
}

// One matching pixel is enough. Pixels with alpha of 200 or less are skipped, and each channel may
// be off by 6, which allows for slight blending: for 0xFF22C55E (34, 197, 94) a pixel of (30, 200,
// 90) matches, while the amber 0xFFF59E0B (245, 158, 11) is far outside.
bool showsColor(QWidget* widget, QColor color) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && std::abs(pixel.red() - color.red()) <= 6 && std::abs(pixel.green() - color.green()) <= 6 &&
                std::abs(pixel.blue() - color.blue()) <= 6)
                return true;
        }
    return false;
}

// Reads the palette instead of rendered pixels, because thin antialiased letters may hold no pixel
// of the pure colour.
QColor textColor(QLabel* label) { return label->palette().color(QPalette::WindowText); }

// A window, the telemetry state and the three actions; the repair's end is up to the test.
class SensorsDialogTest : public ::testing::Test {
protected:
    // What fakeRepair puts into the state once its gate opens. The dataset is used on success
    // alone.
    struct RepairOutcome {
        bool succeeds = true;
        std::optional<TelemetryDataset> repairedDataset;
    };

    void SetUp() override {
        window_.resize(900, 700);
        window_.show();
    }

    // The lambdas are not coroutines themselves: each returns the task of a member coroutine, so
    // nothing in that task depends on the lambda living on. They do capture the fixture, so the
    // dialog's task has to end before the test does.
    TelemetryAvailabilityDialog::Actions actions() {
        TelemetryAvailabilityDialog::Actions a;
        a.openTips = [this]() -> QCoro::Task<void> { return recordAction(QStringLiteral("tips")); };
        a.exportTelemetry = [this]() -> QCoro::Task<void> { return recordAction(QStringLiteral("export")); };
        a.repair = [this]() -> QCoro::Task<void> { return fakeRepair(); };
        return a;
    }

    // The shown dialog; closed ones may linger until their deletion comes round.
    TelemetryAvailabilityDialog* shownDialog() {
        for (auto* dialog : window_.findChildren<TelemetryAvailabilityDialog*>())
            if (dialog->isVisible()) return dialog;
        // Null means no dialog is on screen, which open() waits to see change and recordAction()
        // notes down.
        return nullptr;
    }

    // The name is taken by value so that the coroutine keeps its own copy after it suspends. Start
    // and end go into separate lists, which lets a test catch an action that has begun but is
    // still held at the gate.
    QCoro::Task<void> recordAction(QString name) {
        actionsRun_ << name;
        // Sampled before the first suspension, so it tells whether the dialog was still visible at
        // the moment the action began.
        dialogOpenDuringAction_.push_back(shownDialog() != nullptr);
        // The coroutine holds its own future, so it stays tied to the gate it started with even if
        // a test later replaces actionGate_. If that gate has already finished, the await goes
        // straight through.
        QFuture<void> until = actionGate_->future();
        co_await until;
        actionsEnded_ << name;
    }

    // Walks the state through the same stages a repair shows to the dialog: repairing, a pause for
    // as long as the test likes, then success or failure. Fields not named in an initializer keep
    // their defaults, which is how the later calls end the repairing stage.
    QCoro::Task<void> fakeRepair() {
        ++repairsStarted_;
        TelemetryStateTestAccess::setRepair(telemetry_, {.repairing = true});
        QFuture<void> until = repairGate_->future();
        co_await until;
        // The outcome is read after the gate opens, so it must be left alone until the repair has
        // ended.
        if (outcome_.succeeds) {
            TelemetryStateTestAccess::setRepair(telemetry_, {.summary = sampleRepairSummary(), .repaired = true,
                                                             .mode = TelemetryDataMode::repaired, .dataset = outcome_.repairedDataset});
        } else {
            TelemetryStateTestAccess::setRepair(telemetry_, {.error = QStringLiteral("GPS repair failed: too few fixes")});
        }
    }

    void endRepair() {
        // A promise finishes once and stays finished. A test that needs a second repair to pause
        // must put a new promise in repairGate_ first.
        repairGate_->start();
        repairGate_->finish();
    }
    void endActions() {
        // Calling this again on a finished gate changes nothing, so pressAndFinish can do it for
        // every case without renewing the promise.
        actionGate_->start();
        actionGate_->finish();
    }

    // The dataset given here is what the dialog falls back on when the state has none. The
    // returned pointer is null if no dialog became visible before the wait gave up. The dialog's
    // task stays in showing_ and must be awaited before the next open().
    TelemetryAvailabilityDialog* open(std::optional<TelemetryDataset> dataset) {
        showing_.emplace(showTelemetryAvailabilityDialog(&window_, std::move(dataset), telemetry_, actions()));
        TelemetryAvailabilityDialog* dialog = nullptr;
        testkit::waitUntil([&] { return (dialog = shownDialog()) != nullptr; });
        return dialog;
    }

    // Presses a visible button of the dialog and waits until the dialog's task has ended.
    void pressAndFinish(TelemetryAvailabilityDialog* dialog, const char* key) {
        // A failed assertion here leaves this helper but not the calling test, and the dialog's
        // task then remains in showing_.
        auto* button = dialog->findChild<QPushButton*>(QLatin1String(key));
        ASSERT_TRUE(button && button->isVisible()) << key;
        QTest::mouseClick(button, Qt::LeftButton);
        // Opens the gate before waiting, since a button that runs an action would otherwise keep
        // the dialog's task suspended for good. For Close it makes no difference.
        endActions();
        // The task is moved out to be awaited, so the optional is reset afterwards and does not
        // keep a moved-from task.
        testkit::waitForTask(std::move(*showing_));
        showing_.reset();
    }

    // Gives null when no widget of that type has the name. Callers use the result directly, so a
    // renamed widget needs its key changed here in the tests too.
    template <typename W>
    static W* child(QWidget* dialog, const QString& key) {
        return dialog->findChild<W*>(key);
    }
    // False covers both a hidden widget and one that does not exist, so a negative check does not
    // prove that the key is spelled right.
    static bool visible(QWidget* dialog, const QString& key) {
        QWidget* w = dialog->findChild<QWidget*>(key);
        return w && w->isVisible();
    }
    // Texts come out in the order of the key list, not in layout order, so the comparisons say
    // nothing about where the buttons stand.
    static QStringList visibleActions(QWidget* dialog) {
        QStringList out;
        for (const char* key : {"telemetry-dialog-tips", "telemetry-dialog-export", "telemetry-dialog-close"}) {
            auto* button = dialog->findChild<QPushButton*>(QLatin1String(key));
            if (button && button->isVisible()) out << button->text();
        }
        return out;
    }
    static QStringList visibleSensorLabels(QWidget* dialog) {
        QStringList out;
        for (const char* id : {"gps", "accl", "gyro", "grav", "magn"}) {
            auto* label = dialog->findChild<QLabel*>(QStringLiteral("telemetry-sensor-label-") + id);
            if (label && label->isVisible()) out << label->text();
        }
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so the window and its dialogs
    // go before the state they show, and the state goes before the analytics object it points to.
    testkit::RecordingAnalytics analytics_;
    TelemetryState telemetry_{&analytics_};
    QWidget window_;
    // Holds a task from open() until that task has been awaited, and is empty in between.
    std::optional<QCoro::Task<void>> showing_;
    // Held by pointer so that a test can swap in an unfinished promise for each case.
    std::shared_ptr<QPromise<void>> repairGate_ = std::make_shared<QPromise<void>>();
    std::shared_ptr<QPromise<void>> actionGate_ = std::make_shared<QPromise<void>>();
    RepairOutcome outcome_;
    int repairsStarted_ = 0;
    QStringList actionsRun_;
    QStringList actionsEnded_;
    // Runs parallel to actionsRun_, with one entry for each action started.
    std::vector<bool> dialogOpenDuringAction_;
};

// The table sets out the rules: no dataset gives the empty box without a repair box, while a
// dataset whose sensors are all missing gives both. The tips action drops out when all five
// sensors are usable, so one all-zero gyroscope is enough to bring it back.
TEST_F(SensorsDialogTest, ListsUsableAndSuspiciousSensorsWithTheRightBoxesAndActions) {
    struct Case {
        const char* name;
        std::optional<SensorFixture> dataset;
        QStringList sensors;
        bool emptyBox;
        bool repairBox;
        QStringList actions;
        // Null means no picture is taken for the case.
        const char* screenshot;
    } cases[] = {
        {"no dataset", std::nullopt, {}, true, false, {"Telemetry Tips", "Export Raw Telemetry", "Close"}, "no-dataset"},
        {"all usable", SensorFixture::allUsable, {"GPS", "Accelerometer", "Gyroscope", "Gravity", "Magnetometer"}, false, true,
         {"Export Raw Telemetry", "Close"}, "all-usable"},
        {"all-zero gyroscope", SensorFixture::zeroGyro, {"GPS", "Accelerometer", "Gyroscope", "Gravity", "Magnetometer"}, false, true,
         {"Telemetry Tips", "Export Raw Telemetry", "Close"}, nullptr},
        {"every sensor missing", SensorFixture::allMissing, {}, true, true, {"Telemetry Tips", "Export Raw Telemetry", "Close"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelemetryStateTestAccess::set(telemetry_, TelemetryLoadStatus::ready,
                                      c.dataset ? std::optional(sensorDataset(*c.dataset)) : std::nullopt);
        // Nothing is given at opening, so whatever the dialog lists must come from the state set
        // just above.
        TelemetryAvailabilityDialog* dialog = open(std::nullopt);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>("dialog-title")->text(), "Telemetry Sensors");
        EXPECT_EQ(dialog->findChild<QWidget*>("telemetry-sensors-scroll")->width(), 440);
        EXPECT_TRUE(dialog->findChild<QLabel*>("telemetry-sensors-note")->text().startsWith("Green check means usable data was found."));
        EXPECT_EQ(visibleSensorLabels(dialog), c.sensors);
        EXPECT_EQ(visible(dialog, "telemetry-sensors-empty"), c.emptyBox);
        EXPECT_EQ(visible(dialog, "telemetry-repair-box"), c.repairBox);
        EXPECT_EQ(visibleActions(dialog), c.actions);
        if (c.repairBox) {
            auto* repair = child<QPushButton>(dialog, "telemetry-repair-button");
            EXPECT_TRUE(repair->isVisible() && repair->isEnabled());
            EXPECT_EQ(repair->text(), "Repair Telemetry");
            EXPECT_FALSE(visible(dialog, "telemetry-repair-fixed"));
            EXPECT_FALSE(visible(dialog, "telemetry-repair-error"));
        }
        // An empty optional compares unequal to any value, so the case without a dataset skips
        // this block and the next.
        if (c.dataset == SensorFixture::allUsable) {
            for (const char* id : {"gps", "accl", "gyro", "grav", "magn"}) {
                auto* icon = child<QLabel>(dialog, QStringLiteral("telemetry-sensor-status-") + id);
                EXPECT_EQ(icon->accessibleName(), "Usable data found") << id;
                EXPECT_TRUE(showsColor(icon, QColor::fromRgba(0xFF22C55E))) << id;
                EXPECT_FALSE(visible(dialog, QStringLiteral("telemetry-sensor-warning-") + id)) << id;
            }
            EXPECT_TRUE(child<QLabel>(dialog, "telemetry-sensor-label-gps")->font().bold());
        }
        if (c.dataset == SensorFixture::zeroGyro) {
            auto* warning = child<QLabel>(dialog, "telemetry-sensor-warning-gyro");
            ASSERT_TRUE(warning->isVisible());
            EXPECT_EQ(warning->text(), "Data present but values are all zero");
            EXPECT_EQ(textColor(warning), QColor::fromRgba(0xFFF59E0B));
            auto* icon = child<QLabel>(dialog, "telemetry-sensor-status-gyro");
            // The icon carries the specific problem as its accessible name, so a screen reader
            // gets the same words as the visible warning.
            EXPECT_EQ(icon->accessibleName(), "Data present but values are all zero");
            EXPECT_TRUE(showsColor(icon, QColor::fromRgba(0xFFF59E0B)));
            // The amber and green differ by far more than the tolerance in showsColor, so the two
            // checks together rule out a wrong icon.
            EXPECT_FALSE(showsColor(icon, QColor::fromRgba(0xFF22C55E)));
            // A problem with one sensor must leave its neighbours' status alone.
            EXPECT_EQ(child<QLabel>(dialog, "telemetry-sensor-status-accl")->accessibleName(), "Usable data found");
        }
        if (c.screenshot) saveScreenshot(dialog, c.screenshot);
        pressAndFinish(dialog, "telemetry-dialog-close");
        // The list is not cleared between cases, so this covers all the cases run so far.
        EXPECT_TRUE(actionsRun_.isEmpty()) << "Close runs no action";
    }
}

TEST_F(SensorsDialogTest, ShowsTheStateDatasetOrElseTheOneGivenAtOpening) {
    // The state is ready but has no dataset, which makes the dialog use the one passed to open().
    TelemetryStateTestAccess::set(telemetry_, TelemetryLoadStatus::ready);
    TelemetryAvailabilityDialog* dialog = open(sensorDataset(SensorFixture::zeroGyro));
    EXPECT_EQ(visibleSensorLabels(dialog).size(), 5);
    EXPECT_TRUE(visible(dialog, "telemetry-sensor-warning-gyro"));
    EXPECT_TRUE(visible(dialog, "telemetry-repair-box"));
    // A dataset that becomes active while the dialog is open takes over.
    TelemetryStateTestAccess::set(telemetry_, TelemetryLoadStatus::ready, sensorDataset(SensorFixture::allUsable));
    // There is no wait after the dataset was set, so the dialog has to have refreshed by the time
    // that call returns.
    EXPECT_FALSE(visible(dialog, "telemetry-sensor-warning-gyro"));
    EXPECT_EQ(child<QLabel>(dialog, "telemetry-sensor-status-gyro")->accessibleName(), "Usable data found");
    EXPECT_EQ(visibleActions(dialog), (QStringList{"Export Raw Telemetry", "Close"}));
    pressAndFinish(dialog, "telemetry-dialog-close");
}

TEST_F(SensorsDialogTest, RepairRunsWithTheDialogOpenAndItsOutcomeShowsThere) {
    struct Case {
        const char* name;
        bool succeeds;
    } cases[] = {{"success", true}, {"failure", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves its gate finished; reusing it would let the second repair run
        // through without pausing, and the repairing stage could not be observed.
        repairGate_ = std::make_shared<QPromise<void>>();
        // The repaired dataset still has the all-zero gyroscope. Repairing GPS does not cure that,
        // which is why the tips action is still expected after success.
        outcome_ = {c.succeeds, c.succeeds ? std::optional(sensorDataset(SensorFixture::zeroGyro, true)) : std::nullopt};
        analytics_.events.clear();
        TelemetryStateTestAccess::set(telemetry_, TelemetryLoadStatus::ready, sensorDataset(SensorFixture::zeroGyro));
        // Clears the repaired state left by the success case, so that the failure case starts with
        // a repair button again.
        TelemetryStateTestAccess::setRepair(telemetry_, {});
        TelemetryAvailabilityDialog* dialog = open(std::nullopt);
        auto* repair = child<QPushButton>(dialog, "telemetry-repair-button");
        QTest::mouseClick(repair, Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([&] { return telemetry_.isRepairing(); }));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(repair->text(), "Repairing...");
        EXPECT_FALSE(repair->isEnabled());
        // A second press during the repair must not reach the action; the count below would become
        // 2 if it did.
        QTest::mouseClick(repair, Qt::LeftButton);
        EXPECT_EQ(repairsStarted_, 1) << "a disabled button starts nothing";

        endRepair();
        ASSERT_TRUE(testkit::waitUntil([&] { return !telemetry_.isRepairing(); }));
        ASSERT_TRUE(dialog->isVisible());
        if (c.succeeds) {
            // After success the button gives way to the switch, which starts checked because the
            // finished repair put the repaired mode in force.
            EXPECT_FALSE(repair->isVisible());
            EXPECT_TRUE(visible(dialog, "telemetry-repair-fixed"));
            auto* toggle = child<QCheckBox>(dialog, "telemetry-use-repaired-switch");
            ASSERT_TRUE(toggle->isVisible());
            EXPECT_TRUE(toggle->isChecked());
            auto* heading = child<QLabel>(dialog, "telemetry-repair-summary-heading");
            EXPECT_EQ(heading->text(), "Repaired telemetry active");
            EXPECT_EQ(textColor(heading), QColor::fromRgba(0xFF22C55E));
            EXPECT_EQ(child<QLabel>(dialog, "telemetry-repair-summary-counts")->text(), "Outliers removed: 3 • Interpolated: 12 • Held: 2");
            // 0.875 is 87.5 percent, which is shown rounded up to 88.
            EXPECT_EQ(child<QLabel>(dialog, "telemetry-repair-summary-confidence")->text(), "Confidence: 88%");
            // The export label loses the word "Raw" once repaired telemetry is active.
            EXPECT_EQ(visibleActions(dialog), (QStringList{"Telemetry Tips", "Export Telemetry", "Close"}));
            saveScreenshot(dialog, "warning-repaired");

            // The switch goes through the state's mode choice: one event per real change.
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_EQ(telemetry_.dataMode(), TelemetryDataMode::original);
            EXPECT_FALSE(toggle->isChecked());
            // Switching back to the original keeps the repaired data on offer: the heading changes
            // its wording and turns from green to grey, but does not disappear.
            EXPECT_EQ(heading->text(), "Repaired telemetry available");
            EXPECT_EQ(textColor(heading), QColor::fromRgba(0xFF94A3B8));
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_EQ(telemetry_.dataMode(), TelemetryDataMode::repaired);
            EXPECT_EQ(heading->text(), "Repaired telemetry active");
            // Exactly two events for two clicks also shows that the end of the repair recorded
            // none. The size is asserted first because the next lines index into the list.
            ASSERT_EQ(analytics_.names(), (QStringList{"telemetry_mode_changed", "telemetry_mode_changed"}));
            EXPECT_EQ(analytics_.events[0].properties, (QVariantMap{{"telemetry_mode", "original"}}));
            EXPECT_EQ(analytics_.events[1].properties, (QVariantMap{{"telemetry_mode", "repaired"}}));
            // Calls the setter without a click, with the value already in force, to show that the
            // guard against repeats does not depend on the checkbox.
            dialog->setUseRepaired(true);
            EXPECT_EQ(analytics_.events.size(), 2) << "the position it already has records nothing";
        } else {
            EXPECT_TRUE(repair->isVisible());
            EXPECT_TRUE(repair->isEnabled());
            EXPECT_EQ(repair->text(), "Repair Telemetry");
            auto* error = child<QLabel>(dialog, "telemetry-repair-error");
            ASSERT_TRUE(error->isVisible());
            EXPECT_EQ(error->text(), "GPS repair failed: too few fixes");
            EXPECT_EQ(textColor(error), QColor::fromRgba(0xFFFCA5A5));
            EXPECT_FALSE(visible(dialog, "telemetry-repair-fixed"));
            EXPECT_FALSE(visible(dialog, "telemetry-use-repaired-switch"));
            // A failed repair leaves the original data in use and the button ready for another
            // try.
            EXPECT_EQ(telemetry_.dataMode(), TelemetryDataMode::original);
            EXPECT_EQ(visibleActions(dialog), (QStringList{"Telemetry Tips", "Export Raw Telemetry", "Close"}));
            EXPECT_TRUE(analytics_.events.isEmpty());
        }
        pressAndFinish(dialog, "telemetry-dialog-close");
        // Reset so that the next case can again expect a count of exactly 1.
        repairsStarted_ = 0;
    }
}

TEST_F(SensorsDialogTest, TipsAndExportRunOnlyOnceTheDialogHasClosed) {
    struct Case {
        const char* name;
        const char* key;
        QString action;
    } cases[] = {{"tips", "telemetry-dialog-tips", "tips"}, {"export", "telemetry-dialog-export", "export"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actionsRun_.clear();
        actionsEnded_.clear();
        dialogOpenDuringAction_.clear();
        // A fresh gate holds the action halfway, which is what lets the checks below see it
        // started but not ended.
        actionGate_ = std::make_shared<QPromise<void>>();
        TelemetryStateTestAccess::set(telemetry_, TelemetryLoadStatus::ready);  // no dataset: both are offered
        TelemetryAvailabilityDialog* dialog = open(std::nullopt);
        // Closing may delete the dialog at any point after the click. The guarded pointer turns
        // null then, where the raw pointer would dangle.
        QPointer<QDialog> guard(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, c.key), Qt::LeftButton);
        ASSERT_TRUE(testkit::waitUntil([&] { return !actionsRun_.isEmpty(); }));
        EXPECT_EQ(actionsRun_, QStringList{c.action});
        EXPECT_EQ(dialogOpenDuringAction_, std::vector<bool>{false});
        EXPECT_TRUE(!guard || !guard->isVisible());
        EXPECT_TRUE(actionsEnded_.isEmpty());
        // The task ends after the action does, so a caller awaiting the dialog also waits for the
        // chosen action.
        EXPECT_FALSE(showing_->isReady()) << "the dialog's task awaits the action";
        endActions();
        testkit::waitForTask(std::move(*showing_));
        showing_.reset();
        EXPECT_EQ(actionsEnded_, QStringList{c.action});
    }
}

// Rows are built by a static function, so they can be checked without a dialog, a state or the
// fixture. A warning without a message gets a general spoken text, but no visible warning line.
TEST(SensorsDialogRow, StatusIconsSpeakTheirStatus) {
    struct Case {
        TelemetrySensorHealthStatus status;
        std::optional<QString> message;
        QString spoken;
        QRgb color;
        bool issueShown;
    } cases[] = {
        {TelemetrySensorHealthStatus::available, std::nullopt, "Usable data found", 0xFF22C55E, false},
        {TelemetrySensorHealthStatus::warning, QStringLiteral("Data present but samples are malformed"),
         "Data present but samples are malformed", 0xFFF59E0B, true},
        {TelemetrySensorHealthStatus::warning, std::nullopt, "Warning: suspicious telemetry data", 0xFFF59E0B, false},
        {TelemetrySensorHealthStatus::missing, std::nullopt, "No data found", 0xFFEF4444, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spoken.toStdString());
        // The row has no parent here, so the test owns it and deletes it at the end of each pass.
        std::unique_ptr<QWidget> row(
            TelemetryAvailabilityDialog::buildSensorRow({TelemetrySensorId::magn, QStringLiteral("Magnetometer"), c.status, c.message}));
        // A child widget counts as visible only once its parent is shown, so the visibility check
        // below needs this.
        row->show();
        auto* icon = row->findChild<QLabel*>("telemetry-sensor-status-magn");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->accessibleName(), c.spoken);
        EXPECT_TRUE(showsColor(icon, QColor::fromRgba(c.color)));
        EXPECT_EQ(row->findChild<QLabel*>("telemetry-sensor-label-magn")->text(), "Magnetometer");
        // The warning label exists in every row and is merely hidden when there is no message, so
        // it can be looked up without a null check.
        EXPECT_EQ(row->findChild<QLabel*>("telemetry-sensor-warning-magn")->isVisible(), c.issueShown);
    }
}

// What counts is whether the resulting mode differs from the stored one, not what was asked.
// Asking for repaired with no repaired data while original is stored gives original again, so
// nothing is reported. With repaired stored and its data gone, the same request falls back to
// original, which is a change and is reported as such.
TEST(TelemetryModeChoice, StoresReportsAndAnnouncesOnlyARealChange) {
    struct Case {
        const char* name;
        bool repairedAvailable;
        TelemetryDataMode current;
        TelemetryDataMode asked;
        TelemetryDataMode result;
        QString reported;  // empty: nothing recorded or announced
    } cases[] = {
        {"repaired without repaired data", false, TelemetryDataMode::original, TelemetryDataMode::repaired, TelemetryDataMode::original, ""},
        {"repaired when it is in force", true, TelemetryDataMode::repaired, TelemetryDataMode::repaired, TelemetryDataMode::repaired, ""},
        {"original when it is in force", true, TelemetryDataMode::original, TelemetryDataMode::original, TelemetryDataMode::original, ""},
        {"to repaired", true, TelemetryDataMode::original, TelemetryDataMode::repaired, TelemetryDataMode::repaired, "repaired"},
        {"back to original", true, TelemetryDataMode::repaired, TelemetryDataMode::original, TelemetryDataMode::original, "original"},
        {"repaired data gone while in force", false, TelemetryDataMode::repaired, TelemetryDataMode::repaired, TelemetryDataMode::original,
         "original"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::RecordingAnalytics analytics;
        TelemetryState telemetry(&analytics);
        // The starting state is set before the signal is connected, so the counter sees only what
        // chooseDataMode announces.
        TelemetryStateTestAccess::setRepair(telemetry, {.repaired = c.repairedAvailable, .mode = c.current});
        int announcements = 0;
        QObject::connect(&telemetry, &TelemetryState::changed, [&] { ++announcements; });
        telemetry.chooseDataMode(c.asked);
        EXPECT_EQ(telemetry.dataMode(), c.result);
        if (c.reported.isEmpty()) {
            EXPECT_TRUE(analytics.events.isEmpty());
            // Silence is checked on both channels, since a needless announcement would refresh
            // listeners even with no event recorded.
            EXPECT_EQ(announcements, 0);
        } else {
            ASSERT_EQ(analytics.names(), QStringList{"telemetry_mode_changed"});
            EXPECT_EQ(analytics.events[0].properties, (QVariantMap{{"telemetry_mode", c.reported}}));
            // One change gives one event and one announcement, and the event names the mode that
            // resulted, as in the last case, where repaired is asked for and original is reported.
            EXPECT_EQ(announcements, 1);
        }
    }
}

}  // namespace
