/*
 * Finds the ffmpeg binary an export runs and learns which hardware H.264 encoder really works with
 * it. Resolving only looks at files, while probing starts ffmpeg as a child: once to list its
 * encoders, then once for each listed candidate, until a short trial encode succeeds. The vaapi
 * trial also needs a render node, looked up in a folder that tests can replace through one shared
 * string. That string is read when an EncoderProbeOptions is constructed, so an override has to be
 * set before the options are made.
 */
#include "app/export/ffmpeg_capabilities.h"

#include "app/util/untracked_child_run.h"
#include "app/util/ffmpeg_resolver.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace kestrovan {
namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// PATH searched here rather than through a shell. Unlike the general lookup, relative and empty
// entries (the working folder) are skipped: an export never runs an ffmpeg dropped into the
// folder it was started from.
std::optional<QString> findOnPath() {
    // Empty parts are dropped here and relative ones in the loop, since both would resolve against
    // the working folder.
    const QStringList entries = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (!QDir::isAbsolutePath(entry)) continue;
        const QString candidate = QDir(entry).filePath(QStringLiteral("ffmpeg"));
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Encodes ten generated black frames and throws the result away through the null output, so a
// trial needs no media file and leaves none behind. For h264_vaapi the caller must pass a render
// node; probeEncoders skips that encoder when there is none.
QStringList testEncodeArguments(const QString& encoder, const std::optional<QString>& renderNode) {
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    if (encoder == QLatin1String("h264_vaapi")) args << QStringLiteral("-vaapi_device") << renderNode.value_or(QString());
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("color=c=black:s=256x144:r=30") << QStringLiteral("-frames:v") << QStringLiteral("10");
    // The vaapi encoder takes frames that are already on the device, hence the upload after the
    // conversion to nv12. The other two are given frames in system memory and need only a pixel
    // format.
    if (encoder == QLatin1String("h264_vaapi")) {
        args << QStringLiteral("-vf") << QStringLiteral("format=nv12,hwupload");
    } else if (encoder == QLatin1String("h264_nvenc")) {
        args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    } else {
        args << QStringLiteral("-pix_fmt") << QStringLiteral("nv12");
    }
    args << QStringLiteral("-c:v") << encoder << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

// Returned by reference so that the setter and the reader share one string, which is created on
// first use.
QString& renderNodeDirectoryOverride() {
    static QString directory;
    return directory;
}

QStringList encoderListArguments() { return {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}; }

// In the order they are tried.
QStringList hardwareEncoderCandidates() {
    return {QStringLiteral("h264_vaapi"), QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv")};
}

}  // namespace

QString packagedFfmpegRuntimePath() { return packagedFfmpegPath(); }

QString defaultRenderNodeDirectory() {
    const QString& directory = renderNodeDirectoryOverride();
    return directory.isEmpty() ? QStringLiteral("/dev/dri") : directory;
}

void setRenderNodeDirectoryForTesting(const QString& directory) { renderNodeDirectoryOverride() = directory; }

// An FFMPEG_BINARY_PATH that names no file is passed over without an error and the search goes on.
// A relative one is made absolute against the current working folder.
QString resolveFfmpegPath() {
    const QString fromEnvironment = qEnvironmentVariable("FFMPEG_BINARY_PATH");
    if (!fromEnvironment.isEmpty() && QFileInfo(fromEnvironment).isFile()) return QFileInfo(fromEnvironment).absoluteFilePath();
    const QString packaged = packagedFfmpegRuntimePath();
    if (QFileInfo(packaged).isFile()) return packaged;
    if (auto onPath = findOnPath()) return *onPath;
    throw std::runtime_error("Could not locate ffmpeg. Install ffmpeg or set FFMPEG_BINARY_PATH.");
}

std::optional<QString> firstRenderNode(const QString& directory) {
    static const QRegularExpression pattern(QStringLiteral("^renderD(\\d+)$"));
    std::optional<int> best;
    // QDir::System is what lets device nodes into the list; QDir::Files alone would leave them
    // out.
    const QStringList names = QDir(directory).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const auto match = pattern.match(name);
        if (!match.hasMatch()) continue;
        const int number = match.captured(1).toInt();
        // Compared as numbers, because by text renderD1000 would come before renderD129. Digits
        // too large for an int convert to 0 and fail the lower bound.
        if (number >= 128 && (!best || number < *best)) best = number;
    }
    if (!best) return std::nullopt;
    return QDir(directory).filePath(QStringLiteral("renderD") + QString::number(*best));
}

QCoro::Task<FfmpegCapabilities> probeEncoders(QString ffmpegPath) { return probeEncoders(std::move(ffmpegPath), EncoderProbeOptions()); }

// Both parameters are taken by value so that the coroutine owns them while it is suspended on a
// child; references could outlive the caller's arguments.
QCoro::Task<FfmpegCapabilities> probeEncoders(QString ffmpegPath, EncoderProbeOptions options) {
    const QStringList listArguments = encoderListArguments();
    const UntrackedChildResult listing = co_await runUntrackedChild(ffmpegPath, listArguments, std::chrono::milliseconds(30000));
    const QString text = (QString::fromUtf8(listing.standardOutput) + QLatin1Char('\n') + listing.errorOutput).toLower();

    // Debian's ffmpeg names all of these whether or not the machine has the hardware, so only an
    // encode that actually runs counts.
    const QStringList candidates = hardwareEncoderCandidates();
    for (const QString& encoder : candidates) {
        // Matched as a whole word, so a longer identifier that merely contains the name does not
        // count.
        const QRegularExpression word(QStringLiteral("\\b") + encoder + QStringLiteral("\\b"));
        if (!word.match(text).hasMatch()) continue;
        std::optional<QString> renderNode;
        if (encoder == QLatin1String("h264_vaapi")) {
            renderNode = firstRenderNode(options.renderNodeDirectory);
            if (!renderNode) continue;
        }
        const UntrackedChildResult trial =
            co_await runUntrackedChild(ffmpegPath, testEncodeArguments(encoder, renderNode), options.testEncodeLimit);
        // A trial that runs out of time counts like one that fails: the next candidate gets its
        // turn.
        if (!trial.timedOut && trial.exitCode == 0) {
            FfmpegCapabilities found;
            found.hardwareH264Encoder = encoder;
            co_return found;
        }
    }
    co_return FfmpegCapabilities();
}

}  // namespace kestrovan
