// Edits on a synthetic large project: 300 video clips on 3 tracks (those of one asset 360 recordings),
// 1,000 overlays on 8 rows (a tenth stopwatches, a tenth texts), 200 audio clips and 100 undo snapshots.
// Prints ms per call for each kind of edit, and the median of the edits that change only a detail field
// (text style, stopwatch setting, crop, 360 keyframe value, track volume or mute, asset fields); the
// last line is the ripple delete of a main-track clip.

#include "app/analytics/desktop_analytics.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/state/project_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/synthetic_project.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <cstdio>

using namespace kestrovan;

namespace {


using bench::msPerCall;

// Median ms of `calls` runs of `work(i)`.
template <typename F>
double medianMs(int calls, F&& work) {
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) ms.push_back(bench::timeNs([&] { work(i); }) / 1e6);
    return bench::median(std::move(ms));
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DesktopAnalytics analytics;
    ProjectState state(&analytics, nullptr);
    state.loadProject(bench::syntheticEditingProject());
    // 100 undo snapshots of small overlay moves.
    for (int i = 0; i < 100; ++i) {
        Timeline t = state.timeline();
        t.overlayClips[size_t(i)].timelineEndMs -= 1;
        state.applyTimeline(std::move(t));
    }
    std::printf("undo snapshots: %zu\n", state.undoStack().size());

    const double move = msPerCall(40, [&](int i) {
        const QString id = QStringLiteral("clip-%1").arg(1 + 3 * (i % 90), 4, 10, QChar('0'));
        state.moveVideoClipToTrack(id, 1, state.videoClipById(id)->timelineStartMs + (i % 2 ? 500 : -500));
    });
    std::printf("commit (clip move): %.3f ms\n", move);

    double deleteTotal = 0, undoTotal = 0;
    const int rounds = 30;
    for (int i = 0; i < rounds; ++i) {
        const QString id = QStringLiteral("clip-%1").arg(3 * (10 + i), 4, 10, QChar('0'));
        deleteTotal += bench::timeNs([&] { state.deleteVideoClip(id); });
        undoTotal += bench::timeNs([&] { state.undo(); });
    }
    const double rippleDelete = deleteTotal / rounds / 1e6;
    std::printf("undo: %.3f ms\n", undoTotal / rounds / 1e6);

    // Edits that change one detail field of one record; every call writes a value the record does not
    // have yet.
    struct DetailEdit {
        const char* name;
        std::function<void(int)> apply;
    };
    const auto overlayId = [](int i) { return QStringLiteral("overlay-%1").arg(i); };
    const auto clipId = [](int i) { return QStringLiteral("clip-%1").arg(i, 4, 10, QChar('0')); };
    const std::vector<DetailEdit> detailEdits = {
        {"text style", [&](int i) {
             TextOverlayData text = defaultTextOverlay();
             text.style.italic = i % 2 == 0;
             text.style.letterSpacingEm = 0.01 * (i + 1);
             state.updateTextOverlay(overlayId(5 + 10 * (i % 100)), text);
         }},
        {"stopwatch setting", [&](int i) {
             const QString id = overlayId(10 * (i % 100));
             StopwatchOverlayData data = *state.timeline().overlayClips[size_t(10 * (i % 100))].stopwatch;
             data.backgroundOpacity = i % 2 ? 0.5 : 0.75;
             state.updateStopwatch(id, data, QStringLiteral("backgroundOpacity"));
         }},
        {"crop", [&](int i) {
             state.setClipCropRect(clipId(3 * (i % 100)), FractionRect{0.05 * (i % 2), 0.0, 0.9, 0.9});
         }},
        {"360 keyframe value", [&](int i) {
             const QString id = clipId(29 + 30 * (i % 10));
             SphericalViewport view;
             view.yawDeg = 5.0 * (i + 1);
             state.setClipViewport(id, view, 3000.0);
         }},
        {"track volume", [&](int i) { state.setAudioTrackVolume(QStringLiteral("track-1"), i % 2 ? 0.5 : 0.8); }},
        {"track mute", [&](int i) { state.setAudioTrackMuted(QStringLiteral("track-1"), i % 2 == 0); }},
        {"asset thumbnail", [&](int i) {
             state.setAssetThumbnail(QStringLiteral("asset-%1").arg(i % 29), QStringLiteral("/thumbs/%1.jpg").arg(i));
         }},
        {"asset 360 info", [&](int i) {
             SphericalAssetInfo info;
             info.vendor = i % 2 ? QStringLiteral("a") : QStringLiteral("b");
             state.applySphericalAssetInfo(QStringLiteral("asset-29"), info);
         }},
    };
    double worstDetail = 0;
    for (const auto& edit : detailEdits) {
        const double ms = medianMs(30, edit.apply);
        std::printf("detail commit (%s): %.3f ms median\n", edit.name, ms);
        worstDetail = std::max(worstDetail, ms);
    }

    std::string text;
    const double save = msPerCall(10, [&](int) { text = state.toProject(AviationOverlaySettings::defaults()).toJson().dump(); });
    std::printf("toProject + JSON text: %.3f ms (%zu bytes)\n", save, text.size());

    const Project document = Project::fromJson(nlohmann::ordered_json::parse(text));
    ProjectState loaded(&analytics, nullptr);
    const double load = msPerCall(5, [&](int) { loaded.loadProject(document); });
    std::printf("loadProject: %.3f ms\n", load);

    std::printf("ripple delete: %.3f ms\n", rippleDelete);
    std::printf("slowest detail-field commit: %.3f ms median\n", worstDetail);
    bench::printFigure("project_state_edits", rippleDelete, "ms per ripple delete");
    return 0;
}
