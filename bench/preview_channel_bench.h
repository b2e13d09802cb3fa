#pragma once

// Driving the host's native preview channel from a benchmark, as the UI does.

#include "host/native/native_preview_bridge.h"
#include "bench/bench_report.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrovan::bench {

// Calls `method` and turns the event loop until it replies.
inline MethodResult call(const MethodChannel& channel, const QString& method, const QVariant& arguments = {}) {
    MethodResult result;
    bool done = false;
    channel.invokeMethod(method, arguments, [&](MethodResult r) {
        result = std::move(r);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return result;
}

// Time from `openMethod` on a two-lens file to the first announced frame whose texture
// (`textureOf(bridge)`) has a decoded picture, the median of three opens, each on a new bridge.
template <typename TextureOf>
double firstDecodedFrameMs(const QString& path, const QString& openMethod, const QString& disposeMethod, const char* label,
                           const TextureOf& textureOf) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        Engine engine;
        NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
        const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);
        QElapsedTimer clock;
        clock.start();
        double firstMs = -1;
        QObject::connect(engine.textureRegistry(), &TextureRegistry::frameAvailable, [&](qint64) {
            const auto texture = textureOf(bridge);
            if (firstMs < 0 && texture && texture->hasDecodedFrame()) firstMs = clock.nsecsElapsed() / 1e6;
        });
        const MethodResult opened = call(channel, openMethod, QVariantMap{{"sourcePath", path}, {"sourceKind", "originalInsv"}});
        const double replyMs = clock.nsecsElapsed() / 1e6;
        if (!opened.isSuccess()) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(openMethod), qPrintable(opened.errorMessage));
            std::exit(1);
        }
        while (firstMs < 0 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::printf("%s: reply after %.1f ms, first frame after %.1f ms\n", label, replyMs, firstMs);
        std::fflush(stdout);
        times.push_back(firstMs);
        call(channel, disposeMethod);
    }
    return median(times);
}

}  // namespace kestrovan::bench
