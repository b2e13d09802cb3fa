#pragma once

// The UI's client of the host's composition preview on "kestrovan/composition_preview": sessions
// opened from a plan, plan updates, transport, viewport overrides, and the position the host reports.

#include "app/models/clip_framing.h"
#include "engine/method_channel.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrovan {

struct CompositionPlan;

struct CompositionPreviewCapabilities {
    bool available = false;
    bool supportsFlat = false;

    static CompositionPreviewCapabilities unavailable() { return {}; }
    bool operator==(const CompositionPreviewCapabilities&) const = default;
};

struct CompositionPreviewSession {
    int64_t sessionId = 0;
    int64_t textureId = -1;  // the engine texture that shows the composition

    bool operator==(const CompositionPreviewSession&) const = default;
};

struct CompositionPositionUpdate {
    int64_t sessionId = 0;
    int64_t timelineUs = 0;
    bool playing = false;

    bool operator==(const CompositionPositionUpdate&) const = default;
};

struct CompositionMediaProbe {
    int width = 0;
    int height = 0;
    int containerRotation = 0;
    double durationMs = 0;
    double frameRate = 30;

    bool operator==(const CompositionMediaProbe&) const = default;
};

// A live view the host shows for one source instead of the plan's, while the user drags it.
struct CompositionViewportOverride {
    QString sourceId;
    SphericalViewport viewport;
};

class MethodChannelPreviewCompositionBackend {
public:
    using PositionHandler = std::function<void(const CompositionPositionUpdate&)>;

    static const QString& channelName();  // "kestrovan/composition_preview"

    // Installs this backend as the channel's handler of host calls (the newest backend receives them).
    explicit MethodChannelPreviewCompositionBackend(BinaryMessenger* messenger);
    ~MethodChannelPreviewCompositionBackend();
    MethodChannelPreviewCompositionBackend(const MethodChannelPreviewCompositionBackend&) = delete;
    MethodChannelPreviewCompositionBackend& operator=(const MethodChannelPreviewCompositionBackend&) = delete;

    // Receives the host's "position" reports; an empty function stops them.
    void setPositionHandler(PositionHandler handler);

    // Never fails for a missing host handler, a host error or an odd reply: those are unavailable.
    QCoro::Task<CompositionPreviewCapabilities> capabilities() const;
    // Every other call lets the host's failure through (NativeCallError, MissingHostHandlerError).
    QCoro::Task<CompositionPreviewSession> open(const CompositionPlan& plan, int outputHeight) const;
    QCoro::Task<void> updatePlan(const CompositionPlan& plan) const;
    // The same with the plan's text already written (CompositionPlan::texts).
    QCoro::Task<CompositionPreviewSession> open(const std::string& planJson, int outputHeight) const;
    QCoro::Task<void> updatePlan(const std::string& planJson) const;
    QCoro::Task<void> seek(int64_t timelineUs) const;
    QCoro::Task<void> play(std::optional<int64_t> startUs = std::nullopt) const;
    QCoro::Task<void> pause() const;
    QCoro::Task<void> setVolume(double volume) const;  // clamped to 0..1
    // Without an override the host's override is cleared.
    QCoro::Task<void> setViewportOverride(const std::optional<CompositionViewportOverride>& override) const;
    QCoro::Task<void> dispose(std::optional<int64_t> sessionId) const;
    // For the composition test mode.
    QCoro::Task<std::optional<CompositionMediaProbe>> probeMedia(const QString& path) const;
    QCoro::Task<QVariantMap> debugStats() const;
    QCoro::Task<QString> debugDumpFrame(const QString& path) const;

    // Answers every host call with null; "position" reaches the position handler.
    void handleNativeCall(const MethodCall& call, const MethodReply& reply) const;

private:
    MethodChannel channel_;
    // Shared with the installed channel handler, which outlives a replaced backend harmlessly.
    std::shared_ptr<PositionHandler> positionHandler_;
};

// The reply of "open": a map gives the session ("sessionId" 0 and "textureId" -1 when missing);
// anything else fails with "Composition open did not return a session."
CompositionPreviewSession compositionSessionFromReply(const QVariant& reply);
// The reply of "probeMedia": none unless it is a map.
std::optional<CompositionMediaProbe> compositionProbeFromReply(const QVariant& reply);
// The argument of a host "position" call; none unless it is a map.
std::optional<CompositionPositionUpdate> compositionPositionFromArguments(const QVariant& arguments);

}  // namespace kestrovan
