// Cost of one published view state on the preview stage's overlay layer: the layer rebuilds its cards
// for the new time and paints offscreen, with a 1280 x 720 frame and ten timeline overlays (six gauges,
// a map, a title, a stopwatch and a head-up display). Prints the median per publication.

#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "tests/support/fake_preview_player.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <vector>

using namespace kestrovan;

namespace {

// Times what one playback position costs the overlay layer, from publishing it to finished pixels.
// A project with ten overlay clips is loaded into the state objects, a workspace state is built on
// top of them with substitute services, and the stage layers read from that state. Each sample
// publishes a new time and renders the layer into one reused image. Every clip spans 0 to 60 s, so
// all of them cover the sampled times, which run from 1,000 to about 4,963 ms.
OverlayClip clip(const QString& id, const QString& overlayId, int row, QPointF offset, QSizeF size) {
    OverlayClip c;
    c.clipId = id;
    c.overlayId = overlayId;
    c.trackIndex = row;
    c.timelineStartMs = 0;
    c.timelineEndMs = 60000;
    c.offset = offset;
    c.size = size;
    return c;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StudioState studio(nullptr);
    TelemetryState telemetry(nullptr);
    ProjectState project(nullptr, &telemetry);

    Project p;
    p.projectId = "bench";
    const QStringList gauges{"airspeed", "altitude", "attitude", "heading", "turnCoordinator", "verticalSpeed"};
    // Gauges start 0.16 apart and are 0.14 wide, which leaves gaps of 0.02; the sixth runs from
    // 0.82 to 0.96 and stays inside the frame.
    for (int i = 0; i < gauges.size(); ++i)
        p.timeline.overlayClips.push_back(clip("g" + QString::number(i), gauges[i], i, {0.02 + 0.16 * i, 0.02}, {0.14, 0.14}));
    p.timeline.overlayClips.push_back(clip("map", "map", 6, {0.7, 0.6}, {0.28, 0.36}));
    OverlayClip title = clip("title", "textOverlay", 7, {0.1, 0.4}, {0.5, 0.2});
    // The helper fills in only identity, row, time and geometry, so the title's text is added
    // before the clip is copied into the timeline.
    title.text = defaultTextOverlay();
    p.timeline.overlayClips.push_back(title);
    p.timeline.overlayClips.push_back(clip("stopwatch", "stopwatch", 8, {0.05, 0.75}, {0.25, 0.12}));
    p.timeline.overlayClips.push_back(clip("hud", "fighterHud", 9, {0.3, 0.3}, {0.4, 0.3}));
    project.loadProject(p);

    VideoWorkspaceState::Dependencies deps{&studio, &telemetry, &project, nullptr, nullptr, nullptr, nullptr};
    VideoWorkspaceState::Services services;
    services.makePlayer = [] { return std::unique_ptr<PreviewPlayer>(std::make_unique<testkit::FakePreviewPlayer>()); };
    services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    services.makeThumbnail = [](QString, double) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // The lambda refers to deps, which must therefore outlive the state; declaring it earlier
    // ensures that.
    VideoWorkspaceState state(std::move(services), [&] { return deps; });

    QWidget stage;
    stage.resize(1280 + 64, 720 + 64);
    PreviewStageLayers layers(state, &stage);
    layers.setFrameSize(QSizeF(1280, 720));
    layers.setStageRect(stage.rect());
    StageOverlayLayer* layer = layers.overlayLayer();
    layer->rebuild();
    // A missing card would make the figure look better than it is, so a wrong count ends the run
    // before anything is measured.
    if (layer->cards().size() != 10) {
        std::fprintf(stderr, "expected 10 cards, got %zu\n", layer->cards().size());
        return 1;
    }

    QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    for (int frame = 0; frame < 120; ++frame) {
        const double ms = 1000 + frame * 33.3;
        samples.push_back(bench::cpuMs([&] {
            // Publishing sits inside the timed block so that work done directly in response to the
            // new value is counted with the paint. The whole milliseconds are truncated: frame 1
            // publishes 1033 beside 1033.3.
            state.playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
            image.fill(Qt::black);
            QPainter painter(&image);
            // Passing DrawChildren alone leaves out the window background that render draws by
            // default, so the black fill stays behind the cards.
            layer->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }));
    }
    std::printf("cards: %zu, frames: %zu\n", layer->cards().size(), samples.size());
    bench::printFigure("stage_overlays_paint", bench::median(samples), "ms");
    return 0;
}
