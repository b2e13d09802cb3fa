/*
 * Turns the command line into a LaunchArguments value: one of three test modes with its options,
 * or the editor with the files to open. parse() looks for each mode's source path in a fixed
 * order, and the first one found decides the mode and which option reader runs. The readers start
 * from the option struct's own defaults and replace a value only when a usable one is given. Two
 * lookup styles exist side by side: some options are matched against whole arguments, others
 * against the space-separated tokens inside them, and the two also differ in what happens after a
 * bad value.
 */
#include "app/main/launch_arguments.h"

#include "app/util/app_support_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kestrovan {
namespace {

// The closing "=" keeps the prefixes apart from longer option names:
// "--native-export-smoke-output=x" does not start with "--native-export-smoke=", so it is not
// taken for a source path.
const QString kNativeExportPrefix = QStringLiteral("--native-export-smoke=");
const QString kCompositionPrefix = QStringLiteral("--composition-smoke=");
const QString kNativePreviewPrefix = QStringLiteral("--native-preview-smoke=");
const QString kGpuSurfaceFlag = QStringLiteral("--native-preview-smoke-gpu-surface");
const QString kNativeExportOutputFile = QStringLiteral("kestrovan-native-export-smoke.mp4");

// The remainder of the first argument starting with `prefix`; later ones never count.
std::optional<QString> firstValue(const QStringList& arguments, const QString& prefix) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix)) return argument.mid(prefix.size());
    }
    return std::nullopt;
}

// A blank first value ends the search: with "--p= " followed by "--p=/a" the answer is none, not
// "/a".
std::optional<QString> firstPath(const QStringList& arguments, const QString& prefix) {
    const std::optional<QString> value = firstValue(arguments, prefix);
    if (!value) return std::nullopt;
    const QString path = value->trimmed();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// One argument may carry several options: "--a=1 --b=2" becomes two tokens. Paths are not read
// this way, because a path with a space in it would be cut apart.
QStringList tokensOf(const QStringList& arguments) {
    QStringList tokens;
    for (const QString& argument : arguments) tokens.append(argument.split(QLatin1Char(' ')));
    return tokens;
}

bool hasToken(const QStringList& arguments, const QString& flag) { return tokensOf(arguments).contains(flag); }

// The whole argument must equal the flag, so a flag sharing an argument with another option is not
// seen here, while hasToken would find it.
bool hasArgument(const QStringList& arguments, const QString& flag) { return arguments.contains(flag); }

// Blank pieces are dropped: "a.mp4, ,b.mp4" gives a.mp4 and b.mp4. An empty result means the mode
// was not asked for.
QStringList compositionPaths(const QStringList& arguments) {
    QStringList paths;
    const std::optional<QString> value = firstValue(arguments, kCompositionPrefix);
    if (!value) return paths;
    for (const QString& piece : value->split(QLatin1Char(','))) {
        const QString path = piece.trimmed();
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

// The native preview source with a trailing GPU surface flag (given inside the same argument) cut off.
std::optional<QString> nativePreviewPath(const QStringList& arguments) {
    const std::optional<QString> value = firstValue(arguments, kNativePreviewPrefix);
    if (!value) return std::nullopt;
    QString path = value->trimmed();
    // For "--native-preview-smoke=/v/a b.mp4 --native-preview-smoke-gpu-surface" the path becomes
    // "/v/a b.mp4", its own space kept. The flag is not lost by this: nativePreviewOptions finds
    // it again among the tokens.
    const QString suffix = QLatin1Char(' ') + kGpuSurfaceFlag;
    if (path.endsWith(suffix)) path = path.left(path.size() - suffix.size()).trimmed();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// The first argument with the prefix decides alone. If read() refuses its text, the fallback is
// used even when a later argument holds a good number; parseIntOption and parseDoubleOption search
// on instead.
template <typename T, typename Read>
T wholeArgumentNumber(const QStringList& arguments, const QString& prefix, T fallback, Read read) {
    const std::optional<QString> value = firstValue(arguments, prefix);
    if (!value) return fallback;
    return read(value->trimmed()).value_or(fallback);
}

// Zero and negative numbers pass; text outside the range of int, such as "2147483648", counts as
// unreadable.
std::optional<int> anyInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<double> finiteNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A folder of our own with mode 0700: created when missing, refused when it is a link, not a
// folder or owned by someone else.
bool ensurePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no failure yet; the checks below decide whether it will do. mkdir makes
    // one level only, so a missing parent folder ends here with false.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat describes a link itself, where stat would follow it and report the folder behind it.
    if (::lstat(native.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // Tightens a folder that already existed with other permissions, for example 0755.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

NativeExportSmokeOptions nativeExportOptions(const QStringList& arguments, const QString& sourcePath) {
    NativeExportSmokeOptions o;
    o.sourcePath = sourcePath;
    // Unlike the other paths, blank output arguments are skipped and the search goes on.
    const QString outputPrefix = QStringLiteral("--native-export-smoke-output=");
    for (const QString& argument : arguments) {
        if (!argument.startsWith(outputPrefix)) continue;
        const QString path = argument.mid(outputPrefix.size()).trimmed();
        if (path.isEmpty()) continue;
        o.outputPath = path;
        break;
    }
    // Called only when no output was given, because working out the default also creates folders.
    if (o.outputPath.isEmpty()) o.outputPath = defaultNativeExportSmokeOutputPath();
    o.sourceInMs = parseDoubleOption(arguments, QStringLiteral("--native-export-smoke-source-in-ms="), o.sourceInMs);
    o.durationMs = parseIntOption(arguments, QStringLiteral("--native-export-smoke-duration-ms="), o.durationMs);
    o.width = parseIntOption(arguments, QStringLiteral("--native-export-smoke-width="), o.width);
    o.height = parseIntOption(arguments, QStringLiteral("--native-export-smoke-height="), o.height);
    o.fps = parseIntOption(arguments, QStringLiteral("--native-export-smoke-fps="), o.fps);
    // Yaw and pitch may be negative; the field of view below may not, and a negative one leaves
    // the default.
    o.yawDeg = parseDoubleOption(arguments, QStringLiteral("--native-export-smoke-yaw="), o.yawDeg, true);
    o.pitchDeg = parseDoubleOption(arguments, QStringLiteral("--native-export-smoke-pitch="), o.pitchDeg, true);
    o.fovDeg = parseDoubleOption(arguments, QStringLiteral("--native-export-smoke-fov="), o.fovDeg);
    // With both flags given the first wins, and with neither the struct's default kind stays.
    if (hasToken(arguments, QStringLiteral("--native-export-smoke-gopro-max"))) {
        o.sourceKind = NativeSphericalPreviewSourceKind::goproMaxRaw;
    } else if (hasToken(arguments, QStringLiteral("--native-export-smoke-equirect"))) {
        o.sourceKind = NativeSphericalPreviewSourceKind::stitchedEquirectangular;
    }
    return o;
}

// These options are read from whole arguments, so each needs an argument of its own:
// "--composition-smoke-blend --composition-smoke-stack" passed as one argument sets neither.
CompositionSmokeOptions compositionOptions(const QStringList& arguments, const QStringList& paths) {
    CompositionSmokeOptions o;
    o.sourcePaths = paths;
    o.clipSeconds = wholeArgumentNumber(arguments, QStringLiteral("--composition-smoke-seconds="), o.clipSeconds,
                                        finiteNumber);
    o.repeats = wholeArgumentNumber(arguments, QStringLiteral("--composition-smoke-repeats="), o.repeats, anyInteger);
    o.blend = hasArgument(arguments, QStringLiteral("--composition-smoke-blend"));
    o.stack = hasArgument(arguments, QStringLiteral("--composition-smoke-stack"));
    if (const auto name = firstValue(arguments, QStringLiteral("--composition-smoke-transition="))) {
        // Names match exactly, case included; anything else is the default dissolve.
        o.transition = fromName<CompositionTransitionKind>(name->toStdString()).value_or(o.transition);
    }
    o.dumpPath = firstPath(arguments, QStringLiteral("--composition-smoke-dump="));
    o.seekStressCycles = wholeArgumentNumber(arguments, QStringLiteral("--composition-smoke-seek-stress="),
                                             o.seekStressCycles, anyInteger);
    return o;
}

// Equirect wins when both flags are present. Tokens are compared in full, so
// "--native-preview-smoke-second-equirect" does not switch the primary source as well.
NativePreviewSmokeMode previewModeOf(const QStringList& arguments, const QString& equirectFlag,
                                     const QString& insta360Flag) {
    if (hasToken(arguments, equirectFlag)) return NativePreviewSmokeMode::equirect;
    if (hasToken(arguments, insta360Flag)) return NativePreviewSmokeMode::insta360;
    return NativePreviewSmokeMode::flat;
}

NativePreviewSmokeOptions nativePreviewOptions(const QStringList& arguments, const QString& primaryPath) {
    NativePreviewSmokeOptions o;
    o.primaryPath = primaryPath;
    o.secondPath = firstPath(arguments, QStringLiteral("--native-preview-smoke-second="));
    o.primaryMode = previewModeOf(arguments, QStringLiteral("--native-preview-smoke-equirect"),
                                  QStringLiteral("--native-preview-smoke-insta360"));
    o.secondMode = previewModeOf(arguments, QStringLiteral("--native-preview-smoke-second-equirect"),
                                 QStringLiteral("--native-preview-smoke-second-insta360"));
    o.gpuSurface = hasToken(arguments, kGpuSurfaceFlag);
    o.animateViewport = hasToken(arguments, QStringLiteral("--native-preview-smoke-animate-viewport"));
    o.primaryMs = parseDoubleOption(arguments, QStringLiteral("--native-preview-smoke-primary-ms="), o.primaryMs);
    o.secondMs = parseDoubleOption(arguments, QStringLiteral("--native-preview-smoke-second-ms="), o.secondMs);
    o.primarySourceOutMs = parseDoubleOption(
        arguments, QStringLiteral("--native-preview-smoke-primary-source-out-ms="), o.primarySourceOutMs);
    o.secondSourceOutMs = parseDoubleOption(
        arguments, QStringLiteral("--native-preview-smoke-second-source-out-ms="), o.secondSourceOutMs);
    o.playMs = parseIntOption(arguments, QStringLiteral("--native-preview-smoke-play-ms="), o.playMs);
    o.pauseAfterMs = parseIntOption(arguments, QStringLiteral("--native-preview-smoke-pause-after-ms="), o.pauseAfterMs);
    o.pauseHoldMs = parseIntOption(arguments, QStringLiteral("--native-preview-smoke-pause-hold-ms="), o.pauseHoldMs);
    o.switchCount = parseIntOption(arguments, QStringLiteral("--native-preview-smoke-switch-count="), o.switchCount);
    o.switchIntervalMs =
        parseIntOption(arguments, QStringLiteral("--native-preview-smoke-switch-interval-ms="), o.switchIntervalMs);
    o.holdMs = parseIntOption(arguments, QStringLiteral("--native-preview-smoke-hold-ms="), o.holdMs);
    return o;
}

}  // namespace

// The order is export, composition, preview. A mode whose path is blank is passed over and the
// next one is tried. Each test mode returns early, so files are collected for the editor only.
LaunchArguments LaunchArguments::parse(const QStringList& arguments) {
    LaunchArguments launch;
    if (const auto source = firstPath(arguments, kNativeExportPrefix)) {
        launch.mode = LaunchMode::nativeExportSmoke;
        launch.nativeExport = nativeExportOptions(arguments, *source);
        return launch;
    }
    if (const QStringList paths = compositionPaths(arguments); !paths.isEmpty()) {
        launch.mode = LaunchMode::compositionSmoke;
        launch.composition = compositionOptions(arguments, paths);
        return launch;
    }
    if (const auto primary = nativePreviewPath(arguments)) {
        launch.mode = LaunchMode::nativePreviewSmoke;
        launch.nativePreview = nativePreviewOptions(arguments, *primary);
        return launch;
    }
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
        const QFileInfo file(argument.startsWith(QStringLiteral("file://")) ? QUrl(argument).toLocalFile() : argument);
        if (file.isFile()) launch.files.append(file.absoluteFilePath());
    }
    return launch;
}

// The switch has no default branch, so a compiler can warn when a new mode is added without a
// decision here.
std::optional<WindowOptions> LaunchArguments::testModeWindowOptions() const {
    switch (mode) {
    case LaunchMode::nativeExportSmoke:
        return WindowOptions{QSize(720, 360), true, QSize(480, 240)};
    case LaunchMode::compositionSmoke:
        return WindowOptions{QSize(1100, 800), true, QSize(640, 480)};
    case LaunchMode::nativePreviewSmoke:
        return WindowOptions{QSize(1100, 1000), true, QSize(640, 480)};
    case LaunchMode::editor:
        break;
    }
    return std::nullopt;
}

// Unreadable, zero and negative values are skipped and the search goes on: "--fps=0 --fps=30"
// gives 30 for the prefix "--fps=". The fallback itself is not checked.
int parseIntOption(const QStringList& arguments, const QString& prefix, int fallback) {
    for (const QString& token : tokensOf(arguments)) {
        if (!token.startsWith(prefix)) continue;
        bool ok = false;
        const int value = token.mid(prefix.size()).toInt(&ok);
        if (ok && value > 0) return value;
    }
    return fallback;
}

// Zero is accepted here, unlike in parseIntOption. A value that is refused does not end the
// search; a later token can still supply one.
double parseDoubleOption(const QStringList& arguments, const QString& prefix, double fallback, bool allowNegative) {
    for (const QString& token : tokensOf(arguments)) {
        if (!token.startsWith(prefix)) continue;
        bool ok = false;
        const double value = token.mid(prefix.size()).toDouble(&ok);
        if (!ok || std::isnan(value)) continue;
        if (allowNegative || value >= 0) return value;
    }
    return fallback;
}

// An unset variable reads as an empty string, which is not an absolute path, so the support folder
// is used. The same happens when the folder under the runtime directory is refused.
QString defaultNativeExportSmokeOutputPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        const QString folder = QDir(runtime).filePath(QStringLiteral("kestrovan"));
        if (ensurePrivateFolder(folder)) return QDir(folder).filePath(kNativeExportOutputFile);
    }
    const QString support = appSupportDirectoryPath();
    // Makes the missing parents too, which the single mkdir in ensurePrivateFolder would not.
    QDir().mkpath(support);
    const QString folder = appSupportSubdirectory(QStringLiteral("native-export-smoke"));
    ensurePrivateFolder(folder);
    return QDir(folder).filePath(kNativeExportOutputFile);
}

}  // namespace kestrovan
