#pragma once

#include "app/composition/composition_transition_kind.h"
#include "app/native_preview/native_spherical_export_request.h"  // NativeSphericalPreviewSourceKind
#include "app/util/enum_names.h"
#include "app/util/launch_window_options.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

namespace kestrovan {

// How a source of the native preview test is opened.
enum class NativePreviewSmokeMode { flat, insta360, equirect };

template <>
struct EnumNames<NativePreviewSmokeMode> {
    static constexpr std::array<std::string_view, 3> names{"flat", "insta360", "equirect"};
};

struct NativeExportSmokeOptions {
    QString sourcePath;
    QString outputPath;
    double sourceInMs = 0;
    int durationMs = 1500;
    int width = 960;
    int height = 540;
    int fps = 30;
    double yawDeg = 20;
    double pitchDeg = -5;
    double fovDeg = 90;
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;

    bool operator==(const NativeExportSmokeOptions&) const = default;
};

struct CompositionSmokeOptions {
    QStringList sourcePaths;
    double clipSeconds = 8;
    int repeats = 1;
    bool blend = false;
    CompositionTransitionKind transition = CompositionTransitionKind::crossDissolve;
    bool stack = false;
    std::optional<QString> dumpPath;
    int seekStressCycles = 0;

    bool operator==(const CompositionSmokeOptions&) const = default;
};

struct NativePreviewSmokeOptions {
    QString primaryPath;
    std::optional<QString> secondPath;
    NativePreviewSmokeMode primaryMode = NativePreviewSmokeMode::flat;
    NativePreviewSmokeMode secondMode = NativePreviewSmokeMode::flat;
    bool gpuSurface = false;
    bool animateViewport = false;
    double primaryMs = 1000;
    double secondMs = 1000;
    double primarySourceOutMs = 0;
    double secondSourceOutMs = 0;
    int playMs = 0;
    int pauseAfterMs = 0;
    int pauseHoldMs = 900;
    int switchCount = 0;
    int switchIntervalMs = 350;
    int holdMs = 2000;

    bool operator==(const NativePreviewSmokeOptions&) const = default;
};

enum class LaunchMode { editor, nativeExportSmoke, compositionSmoke, nativePreviewSmoke };

// The mode the program starts in and that mode's options, read from the command line. Values that
// do not parse or lie out of range take their defaults, so a test mode always starts.
struct LaunchArguments {
    LaunchMode mode = LaunchMode::editor;
    std::optional<NativeExportSmokeOptions> nativeExport;
    std::optional<CompositionSmokeOptions> composition;
    std::optional<NativePreviewSmokeOptions> nativePreview;
    // Editor mode: the existing files named on the command line (options left out), as absolute
    // paths, in their order; the desktop's "Open With" hands a video over this way.
    QStringList files;

    // `arguments` excludes the program name.
    static LaunchArguments parse(const QStringList& arguments);

    // The fixed window of a test mode; none for the editor, whose window follows the display.
    std::optional<WindowOptions> testModeWindowOptions() const;
};

// The first token (arguments split at each single space) starting with `prefix` whose remainder is
// an integer greater than 0, else `fallback`.
int parseIntOption(const QStringList& arguments, const QString& prefix, int fallback);

// The same for a number that is not NaN and at least 0 (or any number but NaN with `allowNegative`).
double parseDoubleOption(const QStringList& arguments, const QString& prefix, double fallback,
                         bool allowNegative = false);

// Where the native export test writes when no output is given: a private per-user folder below
// $XDG_RUNTIME_DIR (else the support directory), never the shared temporary folder.
QString defaultNativeExportSmokeOutputPath();

}  // namespace kestrovan
