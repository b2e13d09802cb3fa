#pragma once

// The native export test ("--native-export-smoke="): one reframed base video of a 360-degree file
// rendered by the host along a generated viewport path, a check that the output is not empty, and
// the process's exit with 0 after success and 1 after a failure. One status text on black.

#include "app/main/launch_arguments.h"
#include "app/main/test_mode_app.h"
#include "app/models/clip_framing.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace kestrovan {

class MethodChannelNativePreviewBackend;

class NativeExportSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    NativeExportSmokeApp(NativeExportSmokeOptions options, TestModeServices services, QWidget* parent = nullptr);
    ~NativeExportSmokeApp() override;

    const NativeExportSmokeOptions options;

    // One viewport per output frame: the yaw turning 0.6 degrees a frame, the pitch swinging by 2.
    static std::vector<SphericalViewport> viewportSamples(const NativeExportSmokeOptions& options);
    // The debug log line that describes the run.
    static QString describeRun(const NativeExportSmokeOptions& options);

protected:
    void startRun() override;

private:
    struct Run;
    static QCoro::Task<void> run(std::shared_ptr<Run> run);
    std::shared_ptr<Run> run_;
};

}  // namespace kestrovan
