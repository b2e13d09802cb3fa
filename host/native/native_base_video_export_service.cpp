/*
 * Turns export and cancel calls into worker threads and brings their results back to the service's
 * own thread. An accepted export gets an entry in jobs_, and its worker runs the exporter, which
 * reports through onProgress and watches the entry's stop flag. Progress and the final reply are
 * posted as queued calls, so jobs_ is touched on the service's thread alone and needs no lock. The
 * last queued call replies, joins the worker and removes the entry. Cancelling merely sets flags;
 * the entry stays until its worker has ended.
 */
#include "host/native/native_base_video_export_service.h"

#include "host/native/native_export_failure.h"
#include "host/native/native_insta360_exporter.h"
#include "host/native/playable_video_url.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

bool isWholeNumberType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isRealType(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// A number as a whole number, the fraction dropped toward zero; none for anything else.
std::optional<int64_t> wholeArgument(const QVariantMap& arguments, const QString& key) {
    // A missing key yields an invalid QVariant, which matches neither number type and so ends as
    // no value.
    const QVariant value = arguments.value(key);
    if (isWholeNumberType(value)) {
        // An unsigned value above the int64_t maximum would turn negative in toLongLong, so it is
        // capped at that maximum instead.
        if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > uint64_t(std::numeric_limits<int64_t>::max())) {
            return std::numeric_limits<int64_t>::max();
        }
        return value.toLongLong();
    }
    if (isRealType(value)) {
        const double number = value.toDouble();
        if (std::isnan(number)) return std::nullopt;
        // Converting a double outside the int64_t range is undefined. The limit of 9.2e18 lies
        // just inside the range, which ends near 9.223e18, so what passes both checks converts
        // cleanly: 29.97 gives 29 and -1.5 gives -1.
        if (number >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (number <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return int64_t(std::trunc(number));
    }
    return std::nullopt;
}

std::optional<double> realArgument(const QVariantMap& arguments, const QString& key) {
    const QVariant value = arguments.value(key);
    if (isWholeNumberType(value) || isRealType(value)) return value.toDouble();
    return std::nullopt;
}

// A duration or time that is not at least 0 (negative, NaN) is 0.
double nonNegative(std::optional<double> value) { return value && *value >= 0 ? *value : 0; }

}  // namespace

const QString& NativeBaseVideoExportService::exportMethod() {
    static const QString name = QStringLiteral("exportBaseVideo");
    return name;
}

const QString& NativeBaseVideoExportService::cancelMethod() {
    static const QString name = QStringLiteral("cancelExportBaseVideo");
    return name;
}

NativeBaseVideoExportService::NativeBaseVideoExportService(SendToUi sendToUi, QObject* parent)
    : QObject(parent), sendToUi_(std::move(sendToUi)) {}

NativeBaseVideoExportService::~NativeBaseVideoExportService() {
    // All flags are set before the first join, so the exports wind down side by side and the wait
    // is not the sum of their times. The joins keep this object alive for workers that still post
    // to it.
    for (Job& job : jobs_) job.stop->store(true);
    for (Job& job : jobs_) {
        if (job.thread.joinable()) job.thread.join();
    }
}

bool NativeBaseVideoExportService::handle(const MethodCall& call, const MethodReply& reply) {
    if (call.method == exportMethod()) {
        startExport(call.arguments, reply);
        return true;
    }
    // Cancel is answered with success even when no running export matches; the cancelled export
    // still sends its own reply later.
    if (call.method == cancelMethod()) {
        cancelExport(call.arguments);
        reply(MethodResult::success());
        return true;
    }
    return false;
}

std::optional<NativeInsta360ExportRequest> NativeBaseVideoExportService::requestFromArguments(const QVariant& value) {
    if (!isMap(value)) return std::nullopt;
    const QVariantMap arguments = value.toMap();
    const QVariant source = arguments.value(QStringLiteral("sourcePath"));
    const QVariant output = arguments.value(QStringLiteral("outputPath"));
    if (!isText(source) || !isText(output)) return std::nullopt;

    NativeInsta360ExportRequest request;
    request.sourcePath = kestrovanPlayableVideoUrl(source.toString());
    const QVariant paired = arguments.value(QStringLiteral("pairedLensPath"));
    // A paired path that is not text or does not exist is skipped without an error, and the
    // request goes on with the source alone.
    if (isText(paired) && QFileInfo::exists(paired.toString())) request.pairedLensPath = kestrovanPlayableVideoUrl(paired.toString());
    request.outputPath = output.toString();
    // Gives the fallback for a missing value and the floor for one under `below`. Since `below` is
    // floor + 1 in these calls, the result is never under the floor: a width of 1 becomes 2, a
    // width of 3 stays 3, and an fps of 0.5 is first cut to 0 and then raised to 1. There is no
    // upper limit here.
    const auto atLeast = [](std::optional<int64_t> value, int64_t fallback, int64_t floor, int64_t below) {
        const int64_t v = value.value_or(fallback);
        return v < below ? floor : v;
    };
    request.width = atLeast(wholeArgument(arguments, QStringLiteral("width")), 1920, 2, 3);
    request.height = atLeast(wholeArgument(arguments, QStringLiteral("height")), 1080, 2, 3);
    request.fps = atLeast(wholeArgument(arguments, QStringLiteral("fps")), 30, 1, 2);
    request.sourceInMs = nonNegative(realArgument(arguments, QStringLiteral("sourceInMs")));
    request.durationMs = nonNegative(realArgument(arguments, QStringLiteral("durationMs")));
    request.sourceKind = nativeSphericalSourceKindFrom(arguments.value(QStringLiteral("sourceKind")));
    request.calibration = FisheyeCalibrationPayload::from(arguments.value(QStringLiteral("calibration")));
    const QVariant samples = arguments.value(QStringLiteral("viewportSamples"));
    // Samples keep the order of the list; a value of another type adds none.
    if (samples.typeId() == QMetaType::QVariantList) {
        for (const QVariant& sample : samples.toList()) request.viewportSamples.push_back(SphericalViewportPayload::from(sample));
    }
    return request;
}

void NativeBaseVideoExportService::startExport(const QVariant& arguments, const MethodReply& reply) {
    const QVariantMap map = isMap(arguments) ? arguments.toMap() : QVariantMap();
    // These are the same conditions under which requestFromArguments returns no value, so the
    // request can be dereferenced below without another check.
    if (!isMap(arguments) || !isText(map.value(QStringLiteral("sourcePath"))) || !isText(map.value(QStringLiteral("outputPath")))) {
        reply(MethodResult::error(QStringLiteral("missing_export_args"),
                                  QStringLiteral("Native Insta360 export requires sourcePath and outputPath.")));
        return;
    }
    const QString sourcePath = map.value(QStringLiteral("sourcePath")).toString();
    // The path is tested as sent, before kestrovanPlayableVideoUrl converts it, and is returned in
    // the error details.
    if (!QFileInfo::exists(sourcePath)) {
        reply(MethodResult::error(QStringLiteral("missing_source"), QStringLiteral("Native Insta360 export source does not exist."),
                                  sourcePath));
        return;
    }
    std::optional<NativeInsta360ExportRequest> request = requestFromArguments(arguments);
    // Progress names the output exactly as the UI sent it.
    const QString outputPath = map.value(QStringLiteral("outputPath")).toString();

    // The entry goes in before the thread starts. A std::list keeps its elements in place, so the
    // job pointer stays valid while other exports are added or removed.
    jobs_.push_back(Job{outputPath, std::make_shared<std::atomic<bool>>(false), {}});
    Job* job = &jobs_.back();
    QPointer<NativeBaseVideoExportService> self(this);
    // Runs on the caller's thread and just posts the value, because sendToUi_ has to be called on
    // the service's thread. The path is captured by value since this function returns long before
    // the export ends.
    const auto onProgress = [self, outputPath](double progress) {
        QMetaObject::invokeMethod(
            self,
            [self, outputPath, progress] {
                if (self && self->sendToUi_) {
                    self->sendToUi_(QStringLiteral("exportProgress"),
                                    QVariantMap{{QStringLiteral("outputPath"), outputPath}, {QStringLiteral("progress"), progress}});
                }
            },
            Qt::QueuedConnection);
    };
    // The worker owns its request and shares the stop flag. It carries the job pointer without
    // reading through it; finishJob uses that pointer back on the service's thread, by which time
    // the thread member has been assigned.
    job->thread = std::thread([this, job, request = std::move(*request), onProgress, reply, stop = job->stop] {
        MethodResult result = MethodResult::success();
        try {
            NativeInsta360Exporter::exportVideo(request, onProgress, stop.get());
        } catch (const NativeExportFailure& failure) {
            result = MethodResult::error(QStringLiteral("native_export_failed"), failure.message(),
                                         nativeExportFailureDetails(failure));
        } catch (const std::exception& failure) {
            result = MethodResult::error(QStringLiteral("native_export_failed"), QString::fromUtf8(failure.what()), QVariantMap());
        }
        // Queued behind every progress call of this export, so the reply comes last.
        QMetaObject::invokeMethod(
            this,
            [this, job, reply, result] {
                reply(result);
                finishJob(job);
            },
            Qt::QueuedConnection);
    });
}

void NativeBaseVideoExportService::cancelExport(const QVariant& arguments) {
    if (!isMap(arguments)) return;
    const QVariant outputPath = arguments.toMap().value(QStringLiteral("outputPath"));
    if (!isText(outputPath)) return;
    // The search goes on after a match, so two exports writing to the same path are both stopped.
    // The text must equal the path the export was started with.
    for (Job& job : jobs_) {
        if (job.outputPath == outputPath.toString()) job.stop->store(true);
    }
}

void NativeBaseVideoExportService::finishJob(Job* job) {
    // Posting this call is the worker's last step, so the wait is short. It cannot be left out:
    // destroying a std::thread that is still joinable terminates the process.
    if (job->thread.joinable()) job->thread.join();
    // Copied because the next step destroys the job, while the signal still needs its path.
    const QString outputPath = job->outputPath;
    // Matched by address, as two jobs may share an output path. The entry is gone before the
    // signal, so a directly connected slot already sees the lower runningExports count.
    jobs_.remove_if([job](const Job& candidate) { return &candidate == job; });
    emit exportFinished(outputPath);
}

}  // namespace kestrovan
