#pragma once

// The native preview test ("--native-preview-smoke="): opens one or two sources in the host's native
// preview, seeks, sets a viewport and reads the host's frame statistics; optionally plays, pauses and
// resumes with an animated viewport, and switches back and forth between the two sources under load.
// Every step is written to standard output; the process ends with 1 after a failure, else 0.

#include "app/main/launch_arguments.h"
#include "app/main/test_mode_app.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace kestrovan {

class TextureView;

class NativePreviewSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    NativePreviewSmokeApp(NativePreviewSmokeOptions options, TestModeServices services, QWidget* parent = nullptr);
    ~NativePreviewSmokeApp() override;

    const NativePreviewSmokeOptions options;

    // The seek time of switch `index` (from 0) of the switch stress: even switches show the primary
    // source, odd ones the second, each pair 33.3667 ms further on.
    static double switchSeekMs(const NativePreviewSmokeOptions& options, int index);
    // The animated viewport `seconds` into playback: yaw, pitch, roll and field of view in degrees.
    static QVariantMap animatedViewport(double seconds);

    TextureView* textureView() const { return textureView_; }

protected:
    void startRun() override;

private:
    struct Run;
    struct Source;
    // Coroutines take their arguments by value: a reference would outlive what it names.
    static QCoro::Task<void> run(std::shared_ptr<Run> run);
    static QCoro::Task<void> openSource(std::shared_ptr<Run> run, Source source);
    static QCoro::Task<void> checkSource(std::shared_ptr<Run> run, Source source);
    static QCoro::Task<void> switchStress(std::shared_ptr<Run> run);
    static QCoro::Task<void> playback(std::shared_ptr<Run> run);

    TextureView* textureView_ = nullptr;
    std::shared_ptr<Run> run_;
};

}  // namespace kestrovan
