// One level announcement as the record panel takes it: the controller announces a new input level,
// the action bar and the settings section refresh and the meter is marked for repaint. Mean over
// 5,000 announcements, in µs of wall time on the UI thread.
#include "app/recording/audio_input_preferences.h"
#include "app/recording/recording_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/inspector/record_right_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>

using namespace kestrovan;

namespace {

// Two inputs, never recording: the bench drives the levels itself.
class BenchSilentRecorder final : public MicrophoneRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return false; }
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override {
        co_return QList<AudioInputDevice>{{"a", "Desk microphone"}, {"b", "Headset"}};
    }
    QCoro::Task<void> start(std::optional<QString>, QString) override { co_return; }
    QCoro::Task<void> startMetering(std::optional<QString>) override { co_return; }
    bool isRecording() const override { return false; }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    qint64 framesCaptured() const override { return 0; }
    void release() override {}
};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    StudioState studio;
    TelemetryState telemetry(nullptr);
    ProjectState project(nullptr, &telemetry);
    RecordingController controller(nullptr, std::make_unique<BenchSilentRecorder>(), std::make_unique<AudioInputPreferences>());
    controller.setTeleprompterEnabled(true);
    controller.setTeleprompterScript(QStringLiteral("A short script to read while the take records."));
    RecordRightPanel panel(studio, controller, project);
    panel.resize(340, 900);
    panel.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    int announcements = 0;
    QObject::connect(&controller, &RecordingController::changed, [&] { ++announcements; });
    const int calls = 5000;
    // Alternating loud and quiet readings move the level by far more than 0.02, so each one is announced.
    const double ms = bench::msPerCall(calls, [&](int i) { controller.onAmplitude(i % 2 ? -6.0 : -48.0); });
    std::printf("announcements: %d of %d readings\n", announcements, calls);
    bench::printFigure("record_panel_level", ms * 1000.0, "us");
    return 0;
}
