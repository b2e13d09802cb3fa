/*
 * Drives the composition preview on the host side by sending named calls with map arguments over a
 * method channel and turning the replies into typed results. Plans travel as JSON text, and the
 * overloads that take a plan object serialize it and forward to the text versions. In the other
 * direction the host reports playback positions, which are decoded and passed to a replaceable
 * handler. That handler sits in a shared object which the channel callback only holds weakly, so
 * the callback can outlive the backend.
 */
#include "app/composition/method_channel_preview_composition_backend.h"

#include "app/composition/composition_plan.h"
#include "app/native_preview/host_channel_call.h"
#include "app/native_preview/native_spherical_export_request.h"

#include <algorithm>
#include <stdexcept>

namespace kestrovan {
namespace {

// The width sent with open, while the height comes from the caller.
constexpr int kOutputWidth = 1280;


// Every host call is answered with null; a "position" report reaches the handler when there is one.
void answerHostCall(const MethodChannelPreviewCompositionBackend::PositionHandler* handler, const MethodCall& call,
                    const MethodReply& reply) {
    // Two things can be missing: the pointer is null once the backend is gone, and the function it
    // points to is empty until a handler is set.
    if (call.method == QLatin1String("position") && handler && *handler) {
        // A report whose arguments are not a map is dropped here, yet the host still gets its
        // success answer below.
        if (const auto update = compositionPositionFromArguments(call.arguments)) (*handler)(*update);
    }
    if (reply) reply(MethodResult::success());
}

}  // namespace

// A reply that is not a map throws, since there is no session to work with. Inside a map, a
// missing session id reads as 0 and a missing texture id as -1.
CompositionPreviewSession compositionSessionFromReply(const QVariant& reply) {
    if (!isChannelMap(reply)) throw std::runtime_error("Composition open did not return a session.");
    const QVariantMap map = reply.toMap();
    return {channelWholeNumber(map.value(QStringLiteral("sessionId")), 0),
            channelWholeNumber(map.value(QStringLiteral("textureId")), -1)};
}

// Unlike the session reply, a reply that is not a map is an ordinary "no result" here and does not
// throw.
std::optional<CompositionMediaProbe> compositionProbeFromReply(const QVariant& reply) {
    if (!isChannelMap(reply)) return std::nullopt;
    const QVariantMap map = reply.toMap();
    auto whole = [&map](const char* key) {
        // Clamped while still 64 bits wide, so that narrowing to int cannot wrap: 3,000,000,000
        // becomes 2,147,483,647.
        return int(std::clamp<int64_t>(channelWholeNumber(map.value(QLatin1String(key)), 0), INT32_MIN, INT32_MAX));
    };
    CompositionMediaProbe probe;
    probe.width = whole("width");
    probe.height = whole("height");
    probe.containerRotation = whole("containerRotation");
    probe.durationMs = channelReal(map.value(QStringLiteral("durationMs")), 0);
    probe.frameRate = channelReal(map.value(QStringLiteral("frameRate")), 30);
    return probe;
}

// The session id is passed along unchecked, so telling apart reports from different sessions is
// left to the handler.
std::optional<CompositionPositionUpdate> compositionPositionFromArguments(const QVariant& arguments) {
    if (!isChannelMap(arguments)) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    return CompositionPositionUpdate{channelWholeNumber(map.value(QStringLiteral("sessionId")), 0),
                                     channelWholeNumber(map.value(QStringLiteral("timelineUs")), 0),
                                     channelIsTrue(map.value(QStringLiteral("playing")))};
}

const QString& MethodChannelPreviewCompositionBackend::channelName() {
    static const QString name = QStringLiteral("kestrovan/composition_preview");
    return name;
}

MethodChannelPreviewCompositionBackend::MethodChannelPreviewCompositionBackend(BinaryMessenger* messenger)
    : channel_(messenger, channelName(), ChannelSide::ui), positionHandler_(std::make_shared<PositionHandler>()) {
    // The callback captures this weak pointer instead of the backend. Once the backend is
    // destroyed, lock returns null and calls are merely answered; during a call, the locked
    // pointer keeps the handler object alive.
    std::weak_ptr<PositionHandler> handler = positionHandler_;
    channel_.setMethodCallHandler([handler](const MethodCall& call, MethodReply reply) {
        const auto receiver = handler.lock();
        answerHostCall(receiver.get(), call, reply);
    });
}

// The installed handler stays until a newer backend replaces it; without this backend it only answers.
MethodChannelPreviewCompositionBackend::~MethodChannelPreviewCompositionBackend() = default;

// Assigns into the shared object rather than replacing it, so the callback installed in the
// constructor sees the new handler at once. An empty handler stops the reports from being
// delivered.
void MethodChannelPreviewCompositionBackend::setPositionHandler(PositionHandler handler) {
    *positionHandler_ = std::move(handler);
}

// Takes the same path as a call arriving over the channel, including the reply.
void MethodChannelPreviewCompositionBackend::handleNativeCall(const MethodCall& call, const MethodReply& reply) const {
    answerHostCall(positionHandler_.get(), call, reply);
}

QCoro::Task<CompositionPreviewCapabilities> MethodChannelPreviewCompositionBackend::capabilities() const {
    return callHost(channel_, QStringLiteral("capabilities"), QVariant(), [](const MethodResult& result) {
        // A failed call or an unexpected reply counts as "unavailable" rather than as an error, so
        // callers can ask without handling exceptions for these cases.
        if (!result.isSuccess() || !isChannelMap(result.value)) return CompositionPreviewCapabilities::unavailable();
        return CompositionPreviewCapabilities{true, channelIsTrue(result.value.toMap().value(QStringLiteral("supportsFlat")))};
    });
}

QCoro::Task<CompositionPreviewSession> MethodChannelPreviewCompositionBackend::open(const CompositionPlan& plan,
                                                                                   int outputHeight) const {
    return open(plan.toJsonText(), outputHeight);
}

QCoro::Task<CompositionPreviewSession> MethodChannelPreviewCompositionBackend::open(const std::string& planJson,
                                                                                   int outputHeight) const {
    const QVariantMap arguments{{QStringLiteral("planJson"), QString::fromStdString(planJson)},
                                {QStringLiteral("outputWidth"), kOutputWidth},
                                {QStringLiteral("outputHeight"), outputHeight}};
    const QString method = QStringLiteral("open");
    // The callback owns copies of the channel and the method name and does not capture the
    // backend, so decoding the reply does not depend on the backend still existing.
    return callHost(channel_, method, arguments, [channel = channel_, method](const MethodResult& result) {
        return compositionSessionFromReply(hostReplyValue(result, channel, method));
    });
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::updatePlan(const CompositionPlan& plan) const {
    return updatePlan(plan.toJsonText());
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::updatePlan(const std::string& planJson) const {
    return callHostForNothing(channel_, QStringLiteral("updatePlan"),
                              QVariantMap{{QStringLiteral("planJson"), QString::fromStdString(planJson)}});
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::seek(int64_t timelineUs) const {
    // The qint64 cast gives QVariant a type it has a constructor for; where int64_t is long, the
    // plain value would be ambiguous.
    const QVariantMap arguments{{QStringLiteral("timelineUs"), qint64(timelineUs)}, {QStringLiteral("exact"), false}};
    return callHostForNothing(channel_, QStringLiteral("seek"), arguments);
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::play(std::optional<int64_t> startUs) const {
    QVariantMap arguments{{QStringLiteral("rate"), 1.0}};
    // A missing start time is expressed by leaving the key out, because 0 is itself a valid
    // position to start from.
    if (startUs) arguments.insert(QStringLiteral("timelineUs"), qint64(*startUs));
    return callHostForNothing(channel_, QStringLiteral("play"), arguments);
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::pause() const {
    return callHostForNothing(channel_, QStringLiteral("pause"));
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::setVolume(double volume) const {
    // Values outside 0 to 1 are pulled to the nearest end, so 1.4 is sent as 1.0.
    return callHostForNothing(channel_, QStringLiteral("setVolume"),
                              QVariantMap{{QStringLiteral("volume"), std::clamp(volume, 0.0, 1.0)}});
}

QCoro::Task<void> MethodChannelPreviewCompositionBackend::setViewportOverride(
    const std::optional<CompositionViewportOverride>& override) const {
    // With no override the map goes out empty, through the same host method that sets one.
    QVariantMap arguments;
    if (override) {
        arguments.insert(QStringLiteral("sourceId"), override->sourceId);
        arguments.insert(QStringLiteral("viewport"), sphericalViewportMap(override->viewport));
    }
    return callHostForNothing(channel_, QStringLiteral("setViewportOverride"), arguments);
}

// Without a session id the host gets an empty map, so no particular session is named.
QCoro::Task<void> MethodChannelPreviewCompositionBackend::dispose(std::optional<int64_t> sessionId) const {
    QVariantMap arguments;
    if (sessionId) arguments.insert(QStringLiteral("sessionId"), qint64(*sessionId));
    return callHostForNothing(channel_, QStringLiteral("dispose"), arguments);
}

QCoro::Task<std::optional<CompositionMediaProbe>> MethodChannelPreviewCompositionBackend::probeMedia(const QString& path) const {
    const QString method = QStringLiteral("probeMedia");
    return callHost(channel_, method, QVariantMap{{QStringLiteral("path"), path}},
                    [channel = channel_, method](const MethodResult& result) {
                        // The result is empty when the host answers with something other than a
                        // map.
                        return compositionProbeFromReply(hostReplyValue(result, channel, method));
                    });
}

QCoro::Task<QVariantMap> MethodChannelPreviewCompositionBackend::debugStats() const {
    const QString method = QStringLiteral("debugStats");
    return callHost(channel_, method, QVariant(), [channel = channel_, method](const MethodResult& result) {
        const QVariant reply = hostReplyValue(result, channel, method);
        // Any reply that is not a map becomes an empty one, so callers can look up keys without
        // checking first.
        return isChannelMap(reply) ? reply.toMap() : QVariantMap();
    });
}

QCoro::Task<QString> MethodChannelPreviewCompositionBackend::debugDumpFrame(const QString& path) const {
    const QString method = QStringLiteral("debugDumpFrame");
    return callHost(channel_, method, QVariantMap{{QStringLiteral("path"), path}},
                    [channel = channel_, method](const MethodResult& result) {
                        // A reply that cannot be converted to text comes back as an empty string.
                        return hostReplyValue(result, channel, method).toString();
                    });
}

}  // namespace kestrovan
