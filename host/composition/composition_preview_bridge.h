#pragma once

// The host end of "kestrovan/composition_preview": opens a composition session from the UI's plan,
// passes every later plan, transport and viewport request to it, reports the playback position back,
// and, for the composition test mode, probes media files, reads statistics and dumps the shown frame to
// a PNG file. At most one session runs; a new "open" disposes of the old one first. Every call is
// handled on the main thread.

#include "app/composition/composition_plan.h"
#include "host/composition/composition_session.h"
#include "engine/method_channel.h"

#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrovan {

class BgraFrameBuffer;
class TextureRegistry;

struct CompositionPreviewBridgeOptions {
    CompositionSession::Options session;  // how sessions are made (tests, benchmarks)
};

class CompositionPreviewBridge {
public:
    using Options = CompositionPreviewBridgeOptions;

    static const QString& channelName();  // "kestrovan/composition_preview"

    CompositionPreviewBridge(BinaryMessenger* messenger, TextureRegistry* textures, Options options = {});
    ~CompositionPreviewBridge();
    CompositionPreviewBridge(const CompositionPreviewBridge&) = delete;
    CompositionPreviewBridge& operator=(const CompositionPreviewBridge&) = delete;

    TextureRegistry* textureRegistry() const { return textures_; }
    int64_t nextSessionId() const { return nextSessionId_; }
    const std::shared_ptr<CompositionSession>& session() const { return session_; }

    void handle(const MethodCall& call, const MethodReply& reply);

    // The plan of "open" and "updatePlan": a map with a text "planJson" holding a JSON object that
    // reads as a plan; nothing otherwise.
    static std::optional<CompositionPlan> parsePlan(const QVariant& arguments);
    // {"width", "height", "containerRotation", "durationMs", "frameRate"} of a file's first video
    // stream; a null value when the file is missing or has no video. Blocking: run it off the main thread.
    static QVariant probeMediaFile(const QString& path);
    // Writes an output frame as a PNG file; false (and a log line) when it cannot.
    static bool writeFramePng(const BgraFrameBuffer& frame, const QString& path);

private:
    void open(const QVariantMap& arguments, const MethodReply& reply);
    void disposeSession();

    MethodChannel channel_;
    TextureRegistry* textures_;
    Options options_;
    std::shared_ptr<CompositionSession> session_;
    int64_t nextSessionId_ = 1;
    // Held weakly by the channel handler and the position callbacks: gone with the bridge.
    std::shared_ptr<CompositionPreviewBridge*> self_;
};

}  // namespace kestrovan
