/*
 * Translates each preview operation into a named method call with a map of arguments, and the
 * host's reply into a typed result or an exception. Most methods go through callHost or
 * callHostForNothing, which send the call and read the reply when it arrives; the opens share
 * requestFrame. The main and hover previews use separate method names on the same channel.
 * Exporting is the one operation that also listens to calls from the host, through a handler that
 * exists only while the export runs.
 */
#include "app/native_preview/method_channel_native_preview_backend.h"

#include "app/native_preview/host_channel_call.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {
namespace {

// Not a coroutine itself: it hands back callHost's task. The reader therefore captures copies of
// the channel, method and message, since these references may be dead when the reply comes.
QCoro::Task<NativePreviewFrame> requestFrame(const MethodChannel& channel, const QString& method,
                                             const QVariant& arguments, const QString& noTextureMessage) {
    return callHost(channel, method, arguments, [channel, method, noTextureMessage](const MethodResult& result) {
        const QVariant reply = hostReplyValue(result, channel, method);
        if (!isChannelMap(reply)) throw std::runtime_error(noTextureMessage.toStdString());
        // Only a reply that is not a map is refused above; for the texture id itself, 0 is passed
        // as the fallback.
        return NativePreviewFrame{channelWholeNumber(reply.toMap().value(QStringLiteral("textureId")), 0)};
    });
}

}  // namespace

const QString& MethodChannelNativePreviewBackend::channelName() {
    static const QString name = QStringLiteral("kestrovan/native_preview");
    return name;
}

MethodChannelNativePreviewBackend::MethodChannelNativePreviewBackend(BinaryMessenger* messenger)
    : channel_(messenger, channelName(), ChannelSide::ui) {}

QCoro::Task<NativePreviewCapabilities> MethodChannelNativePreviewBackend::capabilities() const {
    // A missing host and a host error both mean there is no native preview to use.
    return callHost(channel_, QStringLiteral("capabilities"), QVariant(), [](const MethodResult& result) {
        // Avoids hostReplyValue, which would throw for a missing handler or an error reply, where
        // callers here expect an "unavailable" answer.
        return result.isSuccess() ? NativePreviewCapabilities::fromReply(result.value) : NativePreviewCapabilities::unavailable();
    });
}

QCoro::Task<NativePreviewFrame> MethodChannelNativePreviewBackend::open(const NativeSphericalPreviewOpenRequest& request) const {
    // The request is turned into a map before this returns, so the caller need not keep it alive
    // while the host answers.
    return requestFrame(channel_, QStringLiteral("open"), request.toMap(),
                        QStringLiteral("Native spherical preview did not return a texture."));
}

QCoro::Task<NativePreviewFrame> MethodChannelNativePreviewBackend::openHover(
    const NativeSphericalPreviewOpenRequest& request) const {
    return requestFrame(channel_, QStringLiteral("openHover"), request.toMap(),
                        QStringLiteral("Native spherical hover preview did not return a texture."));
}

QCoro::Task<NativePreviewFrame> MethodChannelNativePreviewBackend::openFlatHoverVideo(const QString& sourcePath, int width,
                                                                                      int height) const {
    // Unlike openFlatVideo, the hover variant takes its size from the caller and leaves no choice
    // about the GPU surface.
    const QVariantMap arguments{{QStringLiteral("sourcePath"), sourcePath},
                                {QStringLiteral("width"), width},
                                {QStringLiteral("height"), height},
                                {QStringLiteral("useGpuSurface"), true}};
    return requestFrame(channel_, QStringLiteral("openFlatHoverVideo"), arguments,
                        QStringLiteral("Native flat hover preview did not return a texture."));
}

QCoro::Task<NativePreviewFrame> MethodChannelNativePreviewBackend::openFlatVideo(const QString& sourcePath,
                                                                                 bool useGpuSurface) const {
    const QVariantMap arguments{{QStringLiteral("sourcePath"), sourcePath},
                                {QStringLiteral("width"), 960},
                                {QStringLiteral("height"), 840},
                                {QStringLiteral("useGpuSurface"), useGpuSurface}};
    return requestFrame(channel_, QStringLiteral("openFlatVideo"), arguments,
                        QStringLiteral("Native flat preview did not return a texture."));
}

QCoro::Task<void> MethodChannelNativePreviewBackend::seek(double sourceTimeMs, const QString& assetId) const {
    const QVariantMap arguments{{QStringLiteral("sourceTimeMs"), sourceTimeMs}, {QStringLiteral("assetId"), assetId}};
    return callHostForNothing(channel_, QStringLiteral("seek"), arguments);
}

QCoro::Task<bool> MethodChannelNativePreviewBackend::seekHover(double sourceTimeMs, std::optional<double> toleranceMs) const {
    QVariantMap arguments{{QStringLiteral("sourceTimeMs"), sourceTimeMs}};
    // An absent, zero, negative or NaN tolerance is left out of the map, which leaves the choice
    // to the host.
    if (toleranceMs && *toleranceMs > 0) arguments.insert(QStringLiteral("toleranceMs"), *toleranceMs);
    const QString method = QStringLiteral("seekHover");
    // The channel is captured as a copy rather than through `this`, so the backend may be
    // destroyed before the reply arrives.
    return callHost(channel_, method, arguments, [channel = channel_, method](const MethodResult& result) {
        const QVariant reply = hostReplyValue(result, channel, method);
        // A host that answers without a value has still carried out the seek, so null counts as
        // success; any other value has to read as true.
        return reply.isNull() || channelIsTrue(reply);
    });
}

QCoro::Task<void> MethodChannelNativePreviewBackend::setViewport(const SphericalViewport& viewport) const {
    return callHostForNothing(channel_, QStringLiteral("setViewport"), sphericalViewportMap(viewport));
}

QCoro::Task<void> MethodChannelNativePreviewBackend::setHoverViewport(const SphericalViewport& viewport) const {
    return callHostForNothing(channel_, QStringLiteral("setHoverViewport"), sphericalViewportMap(viewport));
}

QCoro::Task<void> MethodChannelNativePreviewBackend::setCalibration(const NativeSphericalPreviewCalibration& calibration) const {
    return callHostForNothing(channel_, QStringLiteral("setCalibration"), calibration.toMap());
}

QCoro::Task<void> MethodChannelNativePreviewBackend::setHoverCalibration(
    const NativeSphericalPreviewCalibration& calibration) const {
    return callHostForNothing(channel_, QStringLiteral("setHoverCalibration"), calibration.toMap());
}

QCoro::Task<void> MethodChannelNativePreviewBackend::play() const {
    return callHostForNothing(channel_, QStringLiteral("play"));
}

QCoro::Task<void> MethodChannelNativePreviewBackend::pause() const {
    return callHostForNothing(channel_, QStringLiteral("pause"));
}

QCoro::Task<std::vector<bool>> MethodChannelNativePreviewBackend::snapshotStills(
    const NativeSphericalStillsRequest& request) const {
    const QString method = QStringLiteral("snapshotStills");
    // Read now because `request` is a reference that may be gone when the reply arrives. The
    // reader needs the count to give one flag per requested frame, whatever the reply holds.
    const size_t frameCount = request.frames.size();
    return callHost(channel_, method, request.toMap(), [channel = channel_, method, frameCount](const MethodResult& result) {
        return stillResultsFromReply(hostReplyValue(result, channel, method), frameCount);
    });
}

QCoro::Task<QVariantMap> MethodChannelNativePreviewBackend::debugFrameStats() const {
    const QString method = QStringLiteral("debugFrameStats");
    return callHost(channel_, method, QVariant(), [channel = channel_, method](const MethodResult& result) {
        const QVariant reply = hostReplyValue(result, channel, method);
        // An odd reply becomes an empty map, but a missing handler or a host error still throws
        // from hostReplyValue.
        return isChannelMap(reply) ? reply.toMap() : QVariantMap();
    });
}

QCoro::Task<void> MethodChannelNativePreviewBackend::dispose() const {
    return callHostForNothing(channel_, QStringLiteral("dispose"));
}

QCoro::Task<void> MethodChannelNativePreviewBackend::disposeHover() const {
    return callHostForNothing(channel_, QStringLiteral("disposeHover"));
}

// This is a coroutine that suspends while the host works, so it takes the request and callback by
// value; references could dangle after the first wait.
QCoro::Task<void> MethodChannelNativePreviewBackend::exportBaseVideo(NativeSphericalExportRequest request,
                                                                   std::function<void(double)> progress) {
    // A local copy, so nothing after the wait touches `this`.
    MethodChannel channel = channel_;
    // Installed before the export is requested, so that the first progress calls already find a
    // handler.
    channel.setMethodCallHandler([progress = std::move(progress)](const MethodCall& call, MethodReply reply) {
        if (call.method == QStringLiteral("exportProgress") && isChannelMap(call.arguments)) {
            // NaN stands for a progress value that is absent or not a number, and such calls are
            // ignored. Real values are clamped, so 1.2 is reported as 1.0.
            const double value = channelReal(call.arguments.toMap().value(QStringLiteral("progress")), qQNaN());
            if (!std::isnan(value) && progress) progress(std::clamp(value, 0.0, 1.0));
        }
        // Every host call is answered, including ones with an unknown method or unusable progress,
        // so the host is not left waiting for a reply.
        reply(MethodResult::success());
    });
    // The channel has no handler of host calls outside an export, whatever way this one ends.
    struct RemoveHandler {
        MethodChannel channel;
        // As a destructor it also runs when hostReplyValue throws below and when the suspended
        // coroutine is destroyed. Removing the handler also releases the caller's progress
        // callback.
        ~RemoveHandler() { channel.setMethodCallHandler({}); }
    } removeHandler{channel};
    const QString method = QStringLiteral("exportBaseVideo");
    QCoro::Task<MethodResult> call = channel.invokeMethod(method, request.toMap());
    const MethodResult result = co_await std::move(call);
    // The value is dropped; the call is here to turn an error reply or a missing handler into an
    // exception for whoever awaits the export.
    hostReplyValue(result, channel, method);
}

void MethodChannelNativePreviewBackend::cancelExportBaseVideo(const QString& outputPath) {
    // The empty callback discards the answer, errors included. The task from exportBaseVideo is
    // not ended here: it completes when the host replies to the export call itself.
    channel_.invokeMethod(QStringLiteral("cancelExportBaseVideo"), QVariantMap{{QStringLiteral("outputPath"), outputPath}},
                          [](const MethodResult&) {});
}

}  // namespace kestrovan
