/*
 * Finds out whether a file has sound by running ffprobe and, when that gives no usable answer,
 * ffmpeg. The ffprobe stage separates two outcomes: an empty optional means it could not tell and
 * lets ffmpeg try, while a result with hasAudio false is a real answer and ends the probe. The
 * JSON helpers take null pointers, so lookups can be chained without checks in between. Failures
 * inside either stage are turned into values, which is how the public probe keeps its promise not
 * to fail.
 */
#include "app/audio/audio_probe.h"

#include "app/audio/ffmpeg_report_parsers.h"
#include "app/util/untracked_child_run.h"
#include "app/util/ffmpeg_resolver.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

namespace kestrovan {
namespace {

using json = nlohmann::ordered_json;

// A probe that hangs must not hold an import forever.
constexpr std::chrono::milliseconds kProbeLimit{60000};

// Takes a number or a text holding one, since ffprobe writes durations as JSON strings. A text
// such as "N/A" does not convert and gives none, as do zero and negative values, so the caller can
// move on to its next source.
std::optional<double> positiveSeconds(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        bool ok = false;
        const double seconds = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && seconds > 0) return seconds;
        return std::nullopt;
    }
    if (value->is_number() && value->get<double>() > 0) return value->get<double>();
    return std::nullopt;
}

// Accepts an integer, a fraction or a text, because ffprobe reports sample_rate as a string but
// channels as a number. Fractions are cut towards zero, so 44100.9 gives 44100; a text must be a
// whole number in int range.
std::optional<int> wholeNumber(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return int(value->get<int64_t>());
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // Converting a double outside int's range is undefined behaviour, so this test has to come
        // before the cast.
        if (!std::isfinite(v) || std::abs(v) > std::numeric_limits<int>::max()) return std::nullopt;
        return int(std::trunc(v));
    }
    if (value->is_string()) {
        bool ok = false;
        const int v = QString::fromStdString(value->get<std::string>()).trimmed().toInt(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

// The pointer refers into the given object and is valid only while that JSON value lives and is
// not changed. A non-object or a missing key gives null.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The strings are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle once it suspends.
QCoro::Task<std::optional<AudioProbeResult>> ffprobeStage(QString ffprobe, QString path) {
    try {
        QStringList arguments;
        // "a:0" limits the report to the first audio stream, which is why the parser needs to look
        // at just the first entry of "streams".
        arguments << QStringLiteral("-v") << QStringLiteral("error") << QStringLiteral("-select_streams") << QStringLiteral("a:0")
                  << QStringLiteral("-show_entries") << QStringLiteral("stream=index,sample_rate,channels,duration:format=duration")
                  << QStringLiteral("-of") << QStringLiteral("json") << path;
        const UntrackedChildResult run = co_await runUntrackedChild(ffprobe, arguments, kProbeLimit);
        // A timeout or a failing exit code counts as "could not tell", so probe goes on to ffmpeg
        // instead of reporting a silent file.
        if (run.timedOut || run.exitCode != 0) co_return std::nullopt;
        auto result = AudioProbe::fromFfprobeOutput(run.standardOutput);
        co_return result;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Used when ffprobe is missing or gave no answer. It learns only that there is sound and how long
// the file is; sample rate and channel count stay at the defaults of 48000 and 2.
QCoro::Task<AudioProbeResult> ffmpegStage(QString path) {
    const auto ffmpeg = FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg || ffmpeg->isEmpty()) co_return AudioProbeResult{};
    try {
        const QString report = co_await ffmpegInputReport(*ffmpeg, path);
        static const QRegularExpression audio(QStringLiteral("Audio:\\s"));
        if (!audio.match(report).hasMatch()) co_return AudioProbeResult{};
        AudioProbeResult result;
        result.hasAudio = true;
        result.durationMs = parseFfmpegDuration(report);
        co_return result;
    } catch (const std::exception&) {
        co_return AudioProbeResult{};
    }
}

}  // namespace

QCoro::Task<QString> ffmpegInputReport(QString ffmpeg, QString path) {
    QStringList arguments;
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-i") << path;
    // The exit code is not looked at: ffmpeg given an input but no output file prints its report
    // and then exits with an error, so a failure code is normal here.
    const UntrackedChildResult run = co_await runUntrackedChild(ffmpeg, arguments, kProbeLimit);
    // The line feed keeps the last error line and the first output line apart, which matters to
    // parsers that match whole lines.
    const QString report = run.errorOutput + QLatin1Char('\n') + QString::fromUtf8(run.standardOutput);
    co_return report;
}

std::optional<AudioProbeResult> AudioProbe::fromFfprobeOutput(const QByteArray& output) {
    // With exceptions switched off, malformed text gives a discarded value, tested on the next
    // line.
    const json report = json::parse(output.constData(), output.constData() + output.size(), nullptr, false);
    if (report.is_discarded() || !report.is_object()) return std::nullopt;
    const json* streams = member(report, "streams");
    // Valid JSON without a stream entry means there is no audio stream: a definite result, so
    // ffmpeg is not asked.
    if (!streams || !streams->is_array() || streams->empty() || !streams->front().is_object()) return AudioProbeResult{};
    const json& stream = streams->front();
    const json* format = member(report, "format");
    // The container's duration is preferred and the stream's own is the substitute. A text of
    // "12.3456" becomes 12345.6 and is rounded to 12346 ms; with neither present the duration
    // stays 0 while hasAudio is still true.
    std::optional<double> seconds = format ? positiveSeconds(member(*format, "duration")) : std::nullopt;
    if (!seconds) seconds = positiveSeconds(member(stream, "duration"));
    AudioProbeResult result;
    result.hasAudio = true;
    if (seconds) {
        const double ms = std::round(*seconds * 1000);
        if (!std::isfinite(ms) || ms > double(std::numeric_limits<int64_t>::max())) return std::nullopt;
        result.durationMs = int64_t(ms);
    }
    result.sampleRate = wholeNumber(member(stream, "sample_rate")).value_or(48000);
    result.channels = wholeNumber(member(stream, "channels")).value_or(2);
    return result;
}

QCoro::Task<AudioProbeResult> AudioProbe::probe(QString path) {
    if (!QFileInfo::exists(path)) co_return AudioProbeResult{};
    if (const auto ffprobe = FfmpegResolver::resolveFfprobe()) {
        // Copied into a local before the test, as an empty optional here is the signal to fall
        // through to ffmpeg.
        const auto fromFfprobe = co_await ffprobeStage(*ffprobe, path);
        if (fromFfprobe) co_return *fromFfprobe;
    }
    const AudioProbeResult fromFfmpeg = co_await ffmpegStage(path);
    co_return fromFfmpeg;
}

}  // namespace kestrovan
