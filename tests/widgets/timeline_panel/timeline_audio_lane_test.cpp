// The timeline's audio block: the clip box look and its painters, the peaks slice and the lane under
// a pointer, the move and trim gestures with their undo steps, the editable track header, the audio
// clip menu, the shared waveform requests, a panel disposed mid-drag, and the real widget driven with
// QTest.

#include "app/util/background_task.h"
#include "app/audio/waveform_cache.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/editable_audio_track_header.h"
#include "app/widgets/timeline_panel/timeline_audio_lane.h"
#include "app/widgets/timeline_panel/timeline_audio_layout.h"
#include "app/widgets/timeline_panel/timeline_audio_painters.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include "tests/support/fake_program.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

// Tracks and clips are plain values that reach the state through load(). Fields not set here keep
// their defaults, so a test that needs a name or a muted clip sets it on the returned copy first.
AudioTrack track(const QString& id, const QString& name, bool muted = false) {
    AudioTrack t;
    t.id = id;
    t.name = name;
    t.muted = muted;
    return t;
}

// The default asset id matches no asset that the tests load, so such a clip has no media behind
// it. Trim and waveform tests pass a real id together with an asset() entry.
AudioClip clipOn(const QString& id, const QString& trackId, double startMs, double durationMs,
                 const QString& assetId = QStringLiteral("none"), double sourceStartMs = 0) {
    AudioClip c;
    c.id = id;
    c.trackId = trackId;
    c.assetId = assetId;
    c.timelineStartMs = startMs;
    c.durationMs = durationMs;
    c.sourceStartMs = sourceStartMs;
    return c;
}

// The size is read from disk at the time of the call and is 0 for a path that does not exist,
// while the modification time is a fixed number. A test that decodes real media must therefore
// write the file before it calls this.
AudioAsset asset(const QString& id, int64_t durationMs, const QString& path = QStringLiteral("/media/none.wav")) {
    AudioAsset a;
    a.id = id;
    a.sourcePath = path;
    a.durationMs = durationMs;
    a.fileSizeBytes = QFileInfo(path).size();
    a.fileMtimeMs = 1'700'000'000'000;
    return a;
}

using testkit::pinZoom;

// A project state, a studio that records analytics, and the panel state with its audio lane. Decodes
// go to a failing ffmpeg unless a test points elsewhere, and nothing touches the real support folder.
struct AudioFixture {
    // Member order matters here. The support folder has to exist before the next member writes its
    // fake program into it, and destruction runs backwards, so the lane goes before the panel it
    // was built on, and the panel before the studio and the project state.
    testkit::ScopedSupportDir support;
    testkit::ScopedFfmpegBinaryPath ffmpeg{testkit::writeFakeProgram(support.filePath("ffmpeg-fails"), "exit 1")};
    testkit::ProjectStateHarness h;
    testkit::RecordingAnalytics studioAnalytics;
    StudioState studio{&studioAnalytics};
    // Work that the panel asks to run after a frame is stored here and not run, so the panel's
    // deferred work cannot change a test's result.
    std::vector<std::function<void()>> frames;
    std::unique_ptr<TimelinePanelState> panel;
    std::unique_ptr<TimelineAudioLaneState> lane;

    // Wraps the lists in a new project and loads it over whatever the state held. A test may call
    // it again to start from other content, as the drop target test does.
    void load(std::vector<AudioTrack> tracks, std::vector<AudioClip> clips, std::vector<AudioAsset> audio = {},
              std::vector<VideoClip> video = {}) {
        Project p;
        p.projectId = QStringLiteral("project");
        p.timeline.audioTracks = std::move(tracks);
        p.timeline.audioClips = std::move(clips);
        p.timeline.videoClips = std::move(video);
        p.audioAssets = std::move(audio);
        h.state.loadProject(p);
    }

    // Builds the panel state and its lane without a widget. The workspace is bound and the zoom
    // pinned before the panel is created. At the default 0.04 px per ms one pixel is 25 ms, which
    // is the factor behind the expected times in the gesture tests.
    TimelinePanelState& make(double zoom = 0.04) {
        h.bindWorkspace();
        pinZoom(h.state, zoom);
        TimelinePanelState::Environment env;
        env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        // A null cache keeps filmstrips out of these tests, even those that load a video clip.
        env.filmstripCache = [] { return static_cast<TimelineFilmstripCache*>(nullptr); };
        panel = std::make_unique<TimelinePanelState>(h.state, &studio, env);
        panel->setContentOriginGlobalY([] { return std::optional<double>(0.0); });
        panel->setPanelSize(1216, 400);
        lane = std::make_unique<TimelineAudioLaneState>(*panel);
        return *panel;
    }

    int undoSteps() const { return int(h.state.undoStack().size()); }
    // Dereferences the lookup without a check, so the id must exist. Tests that compare with the
    // values from before an edit copy the result into a local AudioClip.
    const AudioClip& clip(const QString& id) const { return *h.state.audioClipById(id); }
    std::vector<QString> trackNames() const {
        std::vector<QString> names;
        for (const auto& t : h.state.timeline().audioTracks) names.push_back(t.name);
        return names;
    }
    // Track-area y in the middle of audio lane k (no overlay rows, no GPS row, one video track).
    double laneY(int k) const { return audioBlockTop(TimelineLaneStack()) + audioTrackPitch * k + 20; }
};

// The image starts transparent, so a pixel with alpha 0 is one the painter did not touch, and two
// images can be compared as a whole. The painter is ended before the return because it must not
// still be active on an image that leaves the function.
QImage paintImage(QSize size, const std::function<void(QPainter&)>& paint) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    return image;
}

// ---- painters ----

TEST(AudioClipPainters, PlaceholderBarsAreStableAndFollowTheClip) {
    // Pins one value of the bar formula, so a change that keeps bars in range but alters their
    // shape still fails.
    EXPECT_NEAR(AudioWaveformPlaceholderPainter::barHalfFraction(0, 0), 0.1265, 1e-4);
    // 64-bit arithmetic and a non-negative remainder for large and negative seeds.
    for (int64_t seed : {int64_t(-5), int64_t(1) << 40, int64_t(2147483647)})
        for (double x : {0.0, 4.0, 396.0}) {
            // 2^40 does not fit in 32 bits, 2147483647 overflows a 32-bit int on the next
            // addition, and the % operator gives a negative remainder for -5. Any of these could
            // push a bar out of the 0.08 to 0.30 range.
            const double half = AudioWaveformPlaceholderPainter::barHalfFraction(seed, x);
            EXPECT_GE(half, 0.08);
            EXPECT_LE(half, 0.30);
        }
    // Takes the painter by value so that a call can pass a bare list in the order muted, seed,
    // loading. The box is 38 px high, like a clip box in the layout test.
    const auto draw = [](AudioWaveformPlaceholderPainter p) {
        return paintImage({200, 38}, [&](QPainter& painter) { p.paint(painter, QSizeF(200, 38)); });
    };
    // The seed comes from the clip id, which is what gives a clip the same bars on each repaint
    // and another clip different ones.
    const int64_t a = waveformPlaceholderSeed(QStringLiteral("clip-a"));
    const int64_t b = waveformPlaceholderSeed(QStringLiteral("clip-b"));
    EXPECT_EQ(draw({false, a, false}), draw({false, a, false}));
    EXPECT_NE(draw({false, a, false}), draw({false, b, false}));
    EXPECT_NE(draw({false, a, false}), draw({true, a, false}));  // muted colours
    // Loading: one flat fill, no bars.
    const QImage loading = draw({false, a, true});
    const QColor expected = [] {
        QColor c = QColor::fromRgba(0xFF334155);
        c.setAlphaF(0.35f);
        return c;
    }();
    // Two opposite corners and an inner point, so a fill that stops short of the box shows up. The
    // tolerances allow for 8-bit rounding: 0.35 is stored as 89 of 255, which reads back as 0.349.
    for (QPoint p : {QPoint(0, 0), QPoint(101, 20), QPoint(199, 37)}) {
        const QColor got = QColor::fromRgba(loading.pixel(p));
        EXPECT_NEAR(got.alphaF(), expected.alphaF(), 0.01);
        EXPECT_NEAR(got.redF(), expected.redF(), 0.02);
    }
    EXPECT_TRUE(AudioWaveformPlaceholderPainter({false, a, false}).shouldRepaint({false, a, true}));
    EXPECT_FALSE(AudioWaveformPlaceholderPainter({false, a, false}).shouldRepaint({false, a, false}));
}

TEST(AudioClipPainters, PeaksStretchOverTheBoxAndFadeRampsShadeTheirCorner) {
    // Four peaks over 100 px: lines at 12.5, 37.5, 62.5, 87.5 around y 31, half 21 for a full peak.
    auto peaks = std::make_shared<const std::vector<double>>(std::vector<double>{1.0, 0.0, 1.0, 0.0});
    const QImage image = paintImage({100, 50}, [&](QPainter& p) { AudioWaveformPeaksPainter{peaks, false}.paint(p, {100, 50}); });
    EXPECT_GT(qAlpha(image.pixel(12, 15)), 0);
    // Below the centre line, so the stroke has to reach down as well as up.
    EXPECT_GT(qAlpha(image.pixel(62, 45)), 0);
    EXPECT_EQ(qAlpha(image.pixel(37, 15)), 0);
    // x 25 lies halfway between the lines at 12.5 and 37.5, so the gap must stay open even on the
    // centre line.
    EXPECT_EQ(qAlpha(image.pixel(25, 31)), 0);
    EXPECT_EQ(qAlpha(image.pixel(12, 5)), 0);  // above 31 - 21
    const QImage empty = paintImage({100, 50}, [&](QPainter& p) {
        AudioWaveformPeaksPainter{std::make_shared<const std::vector<double>>(), false}.paint(p, {100, 50});
    });
    // An empty list must leave the image untouched, which also covers the spacing calculation with
    // zero peaks.
    EXPECT_EQ(empty, paintImage({100, 50}, [](QPainter&) {}));
    const AudioWaveformPeaksPainter same{peaks, false};
    EXPECT_FALSE(same.shouldRepaint({peaks, false}));
    // The lists are compared by pointer, not by content: a copy with equal values still asks for a
    // repaint. Changing a list in place would go unnoticed, so new peaks need a new list.
    EXPECT_TRUE(same.shouldRepaint({std::make_shared<const std::vector<double>>(*peaks), false}));  // another list

    for (bool atStart : {true, false}) {
        const QImage ramp = paintImage({100, 66}, [&](QPainter& p) { FadeRampPainter{atStart, false}.paint(p, {100, 66}); });
        // The ramp splits the box along a diagonal. The fade at the start shades the top left and
        // the fade at the end mirrors it to the top right, so the sampled points swap sides.
        const QPoint shaded = atStart ? QPoint(8, 8) : QPoint(92, 8);
        const QPoint clear = atStart ? QPoint(92, 58) : QPoint(8, 58);
        // 0.45 of 255 is 114.75, hence 115.
        EXPECT_NEAR(qAlpha(ramp.pixel(shaded)), 115, 3) << atStart;  // black at 0.45
        EXPECT_EQ(qAlpha(ramp.pixel(clear)), 0) << atStart;
    }
    // The selected ramp's line is the accent.
    const QImage selected = paintImage({100, 66}, [](QPainter& p) { FadeRampPainter{true, true}.paint(p, {100, 66}); });
    // (50, 33) is the middle of the 100 by 66 box, where the diagonal passes. Only lower bounds
    // are checked, so a line pixel blended with its surroundings still passes.
    const QColor line = QColor::fromRgba(selected.pixel(50, 33));
    EXPECT_GT(line.blue(), 150);
    EXPECT_GT(line.green(), 120);
}

TEST(AudioClipPainters, BoxDecorationTable) {
    struct Case {
        bool selected, doomed, muted;
        QRgb fill;
        double fillAlpha;
        QRgb border;
        double width;
    };
    const Case cases[] = {
        {false, false, false, 0xFF134E4A, 1.0, 0xFF115E59, 1},
        {true, false, false, 0xFF134E4A, 1.0, 0xFF22D3EE, 2},
        {false, true, false, 0xFF134E4A, 0.5, 0xFFF87171, 2},
        {true, true, false, 0xFF134E4A, 0.5, 0xFFF87171, 2},  // doomed wins over selected
        {false, false, true, 0xFF1E293B, 0.7, 0xFF115E59, 1},
    };
    for (const auto& c : cases) {
        // The arguments are selected, doomed, muted, in the order of the table's first three
        // columns. rgb() drops the alpha, which is why the fill's opacity is compared on its own.
        const auto d = audioClipDecoration(c.selected, c.doomed, c.muted);
        EXPECT_EQ(d.fill.rgb(), QColor::fromRgba(c.fill).rgb());
        EXPECT_NEAR(d.fill.alphaF(), c.fillAlpha, 0.01);
        EXPECT_EQ(d.border.rgb(), QColor::fromRgba(c.border).rgb());
        EXPECT_EQ(d.borderWidth, c.width);
    }
    EXPECT_EQ(audioClipDecoration(false, false, true).labelColor.rgb(), QColor::fromRgba(0xFF94A3B8).rgb());
    EXPECT_EQ(audioClipDecoration(true, false, false).handleColor.rgb(), QColor::fromRgba(0xFF22D3EE).rgb());
    EXPECT_EQ(audioClipDecoration(false, false, false).handleColor.rgb(), QColor::fromRgba(0xFF5EEAD4).rgb());
}

// ---- layout ----

TEST(AudioLanesLayout, BoxesLabelsAndMutedLook) {
    AudioFixture f;
    // One clip with a name and one without, since the label falls back to "audio" when the name is
    // empty.
    AudioClip named = clipOn("n", "t1", 4000, 2000);
    named.name = QStringLiteral("Voice");
    AudioClip mutedClip = clipOn("m", "t1", 8000, 2000);
    mutedClip.muted = true;
    f.load({track("t1", "Audio 1"), track("t2", "Audio 2", true)},
           {clipOn("s", "t1", 1000, 500), named, mutedClip, clipOn("q", "t2", 1000, 2000)});
    auto& panel = f.make();
    f.h.state.selectAudioClip(QStringLiteral("s"));
    const auto& lanes = panel.layout().audio;
    const double top = audioBlockTop(TimelineLaneStack());
    // A selected 0.5 s clip at 0.04 px/ms: 20 px of time drawn 34 wide, selected border, 24 px right margin,
    // no close button.
    const auto* s = lanes.clip(QStringLiteral("s"));
    // An assertion, because the pointer is used right below and a missing box would crash the
    // whole test run.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key, QStringLiteral("audio-clip-s"));
    EXPECT_EQ(s->rect, QRectF(xForMs(1000, 0.04), top + 3, 34, 38));
    EXPECT_TRUE(s->selected);
    EXPECT_FALSE(s->closable);
    EXPECT_EQ(s->borderWidth, 2);
    EXPECT_DOUBLE_EQ(s->labelRect.width(), 34 - 8 - 24);
    EXPECT_EQ(s->label, QStringLiteral("audio"));
    EXPECT_NE(panel.layout().box(QStringLiteral("audio-clip-s")), nullptr);
    // Boxes are fetched again after a selection change because the layout follows the state.
    // Pointers taken from the earlier layout should not be used past this line.
    f.h.state.selectAudioClip(QStringLiteral("n"));
    const auto* n = panel.layout().audio.clip(QStringLiteral("n"));
    // At 2000 ms this clip is 80 px wide and has room for the close button, while the selected 34
    // px clip above does not.
    EXPECT_TRUE(n->closable);
    // The button is 14 px wide and starts 24 px from the right edge, which leaves 10 px beside it
    // for the trim handle's side of the box.
    EXPECT_EQ(n->closeRect, QRectF(n->rect.right() - 24, n->rect.top() + 4, 14, 14));
    EXPECT_EQ(n->label, QStringLiteral("Voice"));
    // A muted clip and a clip on a muted track look the same.
    const auto* m = panel.layout().audio.clip(QStringLiteral("m"));
    const auto* q = panel.layout().audio.clip(QStringLiteral("q"));
    // One is muted by its own flag and the other through its track, and the box carries the
    // combined result.
    EXPECT_TRUE(m->muted && q->muted);
    EXPECT_EQ(m->fill, q->fill);
    EXPECT_EQ(m->labelColor, q->labelColor);
    EXPECT_EQ(q->rect.top(), top + audioTrackPitch + 3);
    // Without an asset the clip shows the bars at once, not the loading fill.
    const auto bars = f.lane->waveformFor(*q);
    EXPECT_FALSE(bars.peaksShown);
    EXPECT_FALSE(bars.loading);
    // Headers and lanes.
    ASSERT_EQ(panel.layout().audio.headers.size(), 2u);
    // A header is 40 px high in a 48 px lane, so it sits 4 px below the lane's top. The second
    // lane starts at 48.
    EXPECT_EQ(panel.layout().audio.headers[1].rect, QRectF(0, top + 48 + 4, 116, 40));
    // Two tracks of 48 px put the new-track lane at 96, directly under the last one.
    EXPECT_EQ(panel.layout().audio.newTrackLane.top(), top + 96);
    f.h.state.selectAudioTrack(QStringLiteral("t2"));
    const auto* row = panel.layout().background(QStringLiteral("audio-row-background-1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->border.rgb(), QColor::fromRgba(0xFF22D3EE).rgb());
    EXPECT_EQ(row->fill.rgb(), QColor::fromRgba(0xFF0F172A).rgb());
    // Selected track with a selected clip: the header is not highlighted.
    EXPECT_FALSE(panel.layout().audio.header(QStringLiteral("t2"))->highlighted);
}

TEST(AudioLanesLayout, PeaksSliceAndDropTargets) {
    std::vector<double> peaks(240);
    for (int i = 0; i < 240; ++i) peaks[size_t(i)] = i / 1000.0;
    // The arguments are media length, peaks, clip length and source start. 240 peaks over 10000 ms
    // are 0.024 per ms, so a start at 4000 gives index 96 and a length of 2000 gives 48 peaks,
    // indexes 96 to 143.
    const auto slice = waveformPeaksSlice(10000, peaks, 2000, 4000);
    ASSERT_EQ(slice.size(), 48u);
    EXPECT_DOUBLE_EQ(slice.front(), 0.096);
    EXPECT_DOUBLE_EQ(slice.back(), 0.143);
    EXPECT_TRUE(waveformPeaksSlice(10000, {}, 2000, 0).empty());
    // Media shorter than a millisecond gives an empty slice, as do missing peaks and a clip of
    // zero length.
    EXPECT_TRUE(waveformPeaksSlice(0.5, peaks, 2000, 0).empty());
    EXPECT_TRUE(waveformPeaksSlice(10000, peaks, 0, 0).empty());
    // 5 ms is 0.12 of a peak and the start falls in index 239, the last one, so the minimum of one
    // peak must not run past the list.
    EXPECT_EQ(waveformPeaksSlice(10000, peaks, 5, 9999.9).size(), 1u);  // at least one peak at the end
    EXPECT_EQ(waveformPeaksSlice(1000, peaks, 5000, 0).size(), 240u);   // clamped to the list

    AudioFixture f;
    f.load({}, {});
    const double top = audioBlockTop(TimelineLaneStack());
    // Without tracks there is no new-track lane to drop on either, even at a height where a lane
    // would be.
    EXPECT_EQ(audioTrackDropTargetAt(0, f.h.state, top + 10), AudioTrackDropTarget{});  // no track: nothing
    f.load({track("t1", "Audio 1"), track("t2", "Audio 2")}, {clipOn("a", "t1", 0, 1000)});
    struct Case {
        std::optional<double> y;
        AudioTrackDropTarget expected;
    };
    // Lanes are half-open: a y on the border belongs to the lane below it. With two tracks, t1
    // takes 0 to 48, t2 takes 48 to 96, the new-track lane 96 to 144, and from 144 on there is no
    // target.
    const Case cases[] = {
        {std::nullopt, {}},
        {top - 1, {}},
        {top, {QStringLiteral("t1"), false}},
        {top + 47.9, {QStringLiteral("t1"), false}},
        {top + 48, {QStringLiteral("t2"), false}},
        {top + 96, {std::nullopt, true}},
        {top + 143.9, {std::nullopt, true}},
        {top + 144, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(audioTrackDropTargetAt(0, f.h.state, c.y), c.expected) << c.y.value_or(-1);
}

// ---- gestures ----

TEST(AudioLaneGestures, PressAndReleaseSelectsWithoutUndoAndAMoveIsOneStep) {
    AudioFixture f;
    f.load({track("t1", "Audio 1"), track("t2", "Audio 2")},
           {clipOn("a", "t1", 1000, 2000), clipOn("b", "t2", 10000, 2000)});
    f.make();
    // The revision is read before the press so that the test can tell a gesture that changed
    // nothing from one that counts as an edit.
    const int revision = f.h.state.editRevision.value();
    f.lane->beginAudioDrag(f.clip("a"));
    // Ending a press without motion must close the gesture without recording anything. The
    // selection and the opened side panel stay, because they are not part of undo.
    f.lane->endLaneDrag();
    EXPECT_EQ(f.h.state.selectedAudioClipId(), QStringLiteral("a"));
    EXPECT_EQ(f.h.state.selectedAudioTrackId(), QStringLiteral("t1"));
    EXPECT_EQ(f.studio.rightPanel(), QStringLiteral("audio"));
    EXPECT_TRUE(f.studioAnalytics.events.isEmpty());
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_EQ(f.h.state.editRevision.value(), revision);
    EXPECT_FALSE(f.panel->gestureTransactionOpen());

    // Any motion moves at once; crossing into the second lane moves the clip there and drops the emptied track.
    const AudioClip a = f.clip("a");
    f.lane->beginAudioDrag(a);
    // The pixel argument is the motion since the previous update, and the lane adds it up: 1 px is
    // 25 ms, and the 39 px below make 40 px or 1000 ms in total.
    f.lane->updateAudioMove(a, 1, f.laneY(0));
    EXPECT_DOUBLE_EQ(f.clip("a").timelineStartMs, 1025);
    f.lane->updateAudioMove(a, 39, f.laneY(0));
    EXPECT_DOUBLE_EQ(f.clip("a").timelineStartMs, 2000);
    EXPECT_EQ(f.undoSteps(), 0);
    // No further horizontal motion, so the start stays at 2000 while the pointer's height alone
    // picks the track.
    f.lane->updateAudioMove(a, 0, f.laneY(1));
    EXPECT_EQ(f.clip("a").trackId, QStringLiteral("t2"));
    // The emptied track goes while the drag is still open, which shifts the lanes under the
    // pointer for later updates.
    EXPECT_EQ(f.trackNames(), (std::vector<QString>{"Audio 2"}));
    f.lane->endLaneDrag();
    EXPECT_EQ(f.undoSteps(), 1);
    // Three updates, a change of track and a removed track add up to one revision, the same unit
    // as the undo step.
    EXPECT_EQ(f.h.state.editRevision.value(), revision + 1);
    // The undo has to bring back the dropped track as well, at its old place in the list, or the
    // clip would point to a track that is gone.
    f.h.state.undo();
    EXPECT_EQ(f.clip("a").trackId, QStringLiteral("t1"));
    EXPECT_DOUBLE_EQ(f.clip("a").timelineStartMs, 1000);
    EXPECT_EQ(f.trackNames(), (std::vector<QString>{"Audio 1", "Audio 2"}));
}

TEST(AudioLaneGestures, NewTrackLaneOccupiedSpanAndAboveTheBlock) {
    AudioFixture f;
    // Into the empty lane below the last track: "Audio " + (track count + 1).
    f.load({track("t1", "Audio 1")}, {clipOn("a", "t1", 1000, 2000), clipOn("b", "t1", 6000, 2000)});
    f.make();
    f.lane->beginAudioDrag(f.clip("a"));
    // y is top + 68, inside the new-track lane that runs from 48 to 96 while there is one track.
    // Clip b stays behind on the first track, so that one is not dropped.
    f.lane->updateAudioMove(f.clip("a"), 0, f.laneY(1));
    f.lane->updateAudioMove(f.clip("a"), 4, f.laneY(1));  // the lane is now the new track itself
    f.lane->endLaneDrag();
    EXPECT_EQ(f.trackNames(), (std::vector<QString>{"Audio 1", "Audio 2"}));
    // The new track's id is made up by the state, so the test finds it as the last in the list.
    EXPECT_EQ(f.clip("a").trackId, f.h.state.timeline().audioTracks.back().id);
    // 4 px are 100 ms on top of 1000. A second new track would have appeared above if the repeated
    // update had not recognised the lane it just filled.
    EXPECT_DOUBLE_EQ(f.clip("a").timelineStartMs, 1100);
    EXPECT_EQ(f.undoSteps(), 1);

    // Onto an occupied span: it stops against the clip it runs into.
    AudioFixture g;
    // Clip x keeps t1 alive once a leaves it. Without it t1 would be removed and lane 1 would no
    // longer be t2.
    g.load({track("t1", "Audio 1"), track("t2", "Audio 2")},
           {clipOn("a", "t1", 1000, 2000), clipOn("x", "t1", 20000, 1000), clipOn("b", "t2", 5000, 3000)});
    g.make();
    g.lane->beginAudioDrag(g.clip("a"));
    g.lane->updateAudioMove(g.clip("a"), 120, g.laneY(1));  // wants 4000..6000 on t2
    g.lane->endLaneDrag();
    EXPECT_EQ(g.clip("a").trackId, QStringLiteral("t2"));
    // b takes 5000 to 8000 on t2, so the 2000 ms clip must end at 5000 and therefore starts at
    // 3000.
    EXPECT_DOUBLE_EQ(g.clip("a").timelineStartMs, 3000);

    // With the pointer above the audio block the clip keeps its track and moves in time.
    g.lane->beginAudioDrag(g.clip("b"));
    // 200 px are 5000 ms, taking b from 5000 to 10000.
    g.lane->updateAudioMove(g.clip("b"), 200, 20.0);
    // The clip passed here already starts at 10000. The motion is still counted from the start at
    // the press, so zero extra pixels leave it at 10000 and do not add the 200 px a second time.
    g.lane->updateAudioMove(g.clip("b"), 0, std::nullopt);
    g.lane->endLaneDrag();
    EXPECT_EQ(g.clip("b").trackId, QStringLiteral("t2"));
    EXPECT_DOUBLE_EQ(g.clip("b").timelineStartMs, 10000);
    // A move update for another clip than the pressed one does nothing.
    g.lane->beginAudioDrag(g.clip("b"));
    g.lane->updateAudioMove(g.clip("x"), 200, g.laneY(0));
    g.lane->endLaneDrag();
    EXPECT_DOUBLE_EQ(g.clip("x").timelineStartMs, 20000);
}

TEST(AudioLaneGestures, TrimsKeepMinimumAndMediaBounds) {
    AudioFixture f;
    // 10 s of media; the clip shows 2..5 s of it from 3 s on the timeline.
    // A video clip far off keeps the content end (a snap target) away from the trimmed edges.
    f.load({track("t1", "Audio 1")}, {clipOn("c", "t1", 3000, 3000, "snd", 2000)}, {asset("snd", 10000)},
           {testkit::videoClip("v", 20000, 0, 10000)});
    f.make();
    // A copy of the untouched clip, needed after the loop to check that undo and the tiny trim
    // restore it.
    const AudioClip c0 = f.clip("c");
    struct Case {
        bool left;
        // dx is in pixels, and 1000 px are 25000 ms, far past each limit, so the expected numbers
        // are the limits themselves.
        double dx;
        double start, sourceStart, duration;
    };
    // The right edge can reach 10000 - 2000 = 8000 ms of length. The left edge can go back 2000 ms
    // to source 0, giving start 1000 and length 5000, or forward until 50 ms remain before the end
    // at 6000, giving start 5950 and source 4950.
    const Case cases[] = {
        {false, 1000, 3000, 2000, 8000},   // not past the media's end
        {false, -1000, 3000, 2000, 50},    // not under 50 ms
        {true, -1000, 1000, 0, 5000},      // not before the media's start
        {true, 1000, 5950, 4950, 50},      // not under 50 ms
    };
    for (const auto& c : cases) {
        f.lane->beginAudioTrim(f.clip("c"));
        if (c.left) f.lane->updateAudioTrimStart(f.clip("c"), c.dx);
        else f.lane->updateAudioTrimEnd(f.clip("c"), c.dx);
        // Copied while the gesture is open, so the limits are checked on the live clip and not
        // just on the committed one.
        const AudioClip live = f.clip("c");
        EXPECT_DOUBLE_EQ(live.timelineStartMs, c.start) << c.left << c.dx;
        EXPECT_DOUBLE_EQ(live.sourceStartMs, c.sourceStart) << c.left << c.dx;
        EXPECT_DOUBLE_EQ(live.durationMs, c.duration) << c.left << c.dx;
        const int steps = f.undoSteps();
        if (c.left) f.lane->endAudioTrimStart();
        else f.lane->endAudioTrimEnd();
        EXPECT_EQ(f.undoSteps(), steps + 1);
        // Puts the clip back, so that the next case starts from the same position.
        f.h.state.undo();
        EXPECT_DOUBLE_EQ(f.clip("c").durationMs, c0.durationMs);
    }

    // A change under 0.5 ms leaves the clip exactly as it was, with no undo step.
    const int steps = f.undoSteps();
    f.lane->beginAudioTrim(c0);
    f.lane->updateAudioTrimEnd(c0, 0.01);  // 0.25 ms
    // The small change is applied during the gesture. It is the end of the trim that discards it.
    EXPECT_NE(f.clip("c").durationMs, c0.durationMs);
    f.lane->endAudioTrimEnd();
    // An exact comparison on purpose: the original value must come back, not a nearby one.
    EXPECT_EQ(f.clip("c").durationMs, c0.durationMs);
    EXPECT_EQ(f.undoSteps(), steps);
}

TEST(AudioLaneGestures, TrimIntoTheNextClipAndCrossedBounds) {
    AudioFixture f;
    f.load({track("t1", "Audio 1")}, {clipOn("c", "t1", 1000, 3000, "snd"), clipOn("d", "t1", 5000, 1000, "snd")},
           {asset("snd", 60000)});
    f.make();
    f.lane->beginAudioTrim(f.clip("c"));
    // 100 px are 2500 ms, moving the end from 4000 to 6500 while d occupies 5000 to 6000.
    f.lane->updateAudioTrimEnd(f.clip("c"), 100);  // ends at 6500, over d
    f.lane->endAudioTrimEnd();
    EXPECT_EQ(f.trackNames().size(), 2u);
    // The trimmed clip is the one that gives way, to a new last track, and the clip in its path
    // stays where it was.
    EXPECT_EQ(f.clip("c").trackId, f.h.state.timeline().audioTracks.back().id);
    EXPECT_EQ(f.clip("d").trackId, QStringLiteral("t1"));

    // Media shorter than the clip's source start + 50 ms, a clip under 50 ms, media under 50 ms: nothing changes.
    AudioFixture g;
    g.load({track("t1", "Audio 1")},
           {clipOn("short", "t1", 1000, 30), clipOn("tiny", "t1", 5000, 100, "tinyMedia")}, {asset("tinyMedia", 40)});
    g.make();
    // With 40 ms of media and a 50 ms minimum, the lower limit for the tiny clip lies above the
    // upper one. Such a pair cannot be clamped to, so the trim has to leave the clip alone.
    for (const QString& id : {QStringLiteral("short"), QStringLiteral("tiny")}) {
        const AudioClip before = g.clip(id);
        g.lane->beginAudioTrim(before);
        // Both edges are tried within one gesture, by 500 ms each, before it is ended once.
        g.lane->updateAudioTrimEnd(before, 20);
        g.lane->updateAudioTrimStart(before, -20);
        EXPECT_DOUBLE_EQ(g.clip(id).durationMs, before.durationMs) << id.toStdString();
        EXPECT_DOUBLE_EQ(g.clip(id).timelineStartMs, before.timelineStartMs) << id.toStdString();
        g.lane->endAudioTrimEnd();
    }

    // A clip whose source starts later than its timeline start never trims to before time 0.
    AudioFixture k;
    k.load({track("t1", "Audio 1")}, {clipOn("e", "t1", 500, 2000, "snd", 3000)}, {asset("snd", 60000)});
    k.make();
    k.lane->beginAudioTrim(k.clip("e"));
    // -400 px ask for 10000 ms. The media would allow 3000 ms, but the clip starts at 500, so 500
    // is the limit: the source start drops to 2500 and the length grows to 2500.
    k.lane->updateAudioTrimStart(k.clip("e"), -400);
    EXPECT_DOUBLE_EQ(k.clip("e").timelineStartMs, 0);
    EXPECT_DOUBLE_EQ(k.clip("e").sourceStartMs, 2500);
    EXPECT_DOUBLE_EQ(k.clip("e").durationMs, 2500);
    k.lane->endAudioTrimStart();
}

TEST(AudioLaneGestures, ResetDragStateEndsTheGestureAndItsTransaction) {
    AudioFixture f;
    f.load({track("t1", "Audio 1")}, {clipOn("a", "t1", 1000, 2000)});
    f.make();
    f.lane->beginAudioDrag(f.clip("a"));
    f.lane->updateAudioMove(f.clip("a"), 40, f.laneY(0));
    // The reset keeps what the drag has done so far and commits it as one undo step. It does not
    // roll the clip back.
    f.panel->resetDragState();
    EXPECT_FALSE(f.panel->gestureTransactionOpen());
    EXPECT_EQ(f.undoSteps(), 1);
    // Later updates of the torn-down gesture change nothing.
    f.lane->updateAudioMove(f.clip("a"), 40, f.laneY(0));
    EXPECT_DOUBLE_EQ(f.clip("a").timelineStartMs, 2000);
    // The normal end may still arrive after a reset, and it must not commit a second step.
    f.lane->endLaneDrag();
    EXPECT_EQ(f.undoSteps(), 1);
}

// ---- the header ----

struct HeaderFixture {
    AudioFixture f;
    std::unique_ptr<EditableAudioTrackHeader> header;

    // The header is a window of its own here, without a panel around it, and works directly on the
    // project state and the studio. The exposure check is an EXPECT because an ASSERT returns from
    // the function, which a constructor does not allow.
    HeaderFixture() {
        f.load({track("t1", "Music"), track("t2", "Voice")}, {clipOn("a", "t1", 0, 1000)});
        header = std::make_unique<EditableAudioTrackHeader>(track("t1", "Music"), &f.h.state, &f.studio);
        header->resize(116, 40);
        header->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(header.get()));
    }
    QLineEdit* field() const { return header->nameField(); }
};

TEST(EditableAudioTrackHeaderTest, DoubleClickTypeAndReturnRenames) {
    HeaderFixture x;
    QTest::mouseDClick(x.header.get(), Qt::LeftButton, {}, QPoint(30, 20));
    ASSERT_TRUE(x.header->isEditing());
    EXPECT_TRUE(x.field()->isVisible());
    // The whole name is selected when editing starts, so typing replaces it. The spaces typed
    // around the new name are trimmed on commit.
    EXPECT_EQ(x.field()->selectedText(), QStringLiteral("Music"));
    QTest::keyClicks(x.field(), QStringLiteral("  Score  "));
    QTest::keyClick(x.field(), Qt::Key_Return);
    EXPECT_FALSE(x.header->isEditing());
    EXPECT_EQ(x.f.h.state.audioTrackById(QStringLiteral("t1"))->name, QStringLiteral("Score"));
    EXPECT_EQ(x.f.undoSteps(), 1);

    // Blank or unchanged: the old name comes back and nothing is recorded.
    x.header->setTrack(*x.f.h.state.audioTrackById(QStringLiteral("t1")));
    // The header keeps its own track value, and no panel updates it here, so the renamed track was
    // handed over above. A blank entry falls back to that name.
    for (const QString& typed : {QStringLiteral("   "), QStringLiteral("Score")}) {
        x.header->startEditing();
        x.field()->setText(typed);
        QTest::keyClick(x.field(), Qt::Key_Return);
        EXPECT_EQ(x.field()->text(), QStringLiteral("Score"));
        // Still the single step from the first rename.
        EXPECT_EQ(x.f.undoSteps(), 1) << typed.toStdString();
    }
    // Focus loss commits.
    x.header->startEditing();
    QTest::keyClicks(x.field(), QStringLiteral("Ambience"));
    // clearFocus() sends a focus-out event just when the field really holds the focus, which
    // depends on the window being active. Sending one by hand makes the test independent of that.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    x.field()->clearFocus();
    QCoreApplication::sendEvent(x.field(), &out);
    EXPECT_FALSE(x.header->isEditing());
    EXPECT_EQ(x.f.h.state.audioTrackById(QStringLiteral("t1"))->name, QStringLiteral("Ambience"));
}

// Shows that selecting the track is not enough for the highlight while a clip is selected, and
// that a click on the header clears the clip selection.
TEST(EditableAudioTrackHeaderTest, ClickHighlightMuteAndReuse) {
    HeaderFixture x;
    x.f.h.state.selectAudioClip(QStringLiteral("a"));  // also selects t1
    EXPECT_FALSE(x.header->highlighted());
    // Clicks are ignored while editing.
    x.header->startEditing();
    QTest::mouseClick(x.header.get(), Qt::LeftButton, {}, QPoint(110, 2));
    // A click that got through would have cleared the clip selection, as the one after the commit
    // does.
    EXPECT_EQ(x.f.h.state.selectedAudioClipId(), QStringLiteral("a"));
    // The name was not changed, so this commit records nothing, and the mute further down is the
    // first undo step.
    x.header->commitName();
    QTest::mouseClick(x.header.get(), Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_FALSE(x.f.h.state.selectedAudioClipId());
    EXPECT_EQ(x.f.h.state.selectedAudioTrackId(), QStringLiteral("t1"));
    EXPECT_TRUE(x.header->highlighted());
    EXPECT_EQ(x.f.studio.rightPanel(), QStringLiteral("audio"));
    EXPECT_TRUE(x.f.studioAnalytics.events.isEmpty());

    EXPECT_EQ(x.header->muteButton()->toolTip(), QStringLiteral("Mute track"));
    QTest::mouseClick(x.header->muteButton(), Qt::LeftButton);
    EXPECT_TRUE(x.f.h.state.audioTrackById(QStringLiteral("t1"))->muted);
    EXPECT_EQ(x.f.undoSteps(), 1);
    // The tooltip follows the header's own track value, so the muted track has to be passed in
    // before the text changes.
    x.header->setTrack(*x.f.h.state.audioTrackById(QStringLiteral("t1")));
    EXPECT_EQ(x.header->muteButton()->toolTip(), QStringLiteral("Unmute track"));

    // The same track renamed elsewhere while editing keeps the edit; another track drops it.
    x.header->startEditing();
    x.field()->setText(QStringLiteral("half-typ"));
    x.header->setTrack(track("t1", "Renamed", true));
    EXPECT_EQ(x.field()->text(), QStringLiteral("half-typ"));
    // A different id means the widget now serves another row. Keeping the half-typed text would
    // show it, and could commit it, under the wrong track.
    x.header->setTrack(track("t2", "Voice"));
    EXPECT_FALSE(x.header->isEditing());
    EXPECT_EQ(x.field()->text(), QStringLiteral("Voice"));
}

// ---- the menu ----

struct MenuPresenterScope {
    // The presenter is global and the test lambdas hold references to local variables. Resetting
    // it in a destructor also covers a test that leaves early through an ASSERT.
    ~MenuPresenterScope() { setTimelineMenuPresenter({}); }
};

// The menu outlives its panel: the choice arrives after the panel is destroyed, and the delete
// must still reach the project state, which is why that state is passed in separately from the
// panel.
TEST(AudioClipMenu, DeleteAlsoAfterThePanelClosed) {
    AudioFixture f;
    f.load({track("t1", "Audio 1")}, {clipOn("a", "t1", 0, 1000), clipOn("b", "t1", 2000, 1000)});
    MenuPresenterScope scope;
    std::vector<TimelineMenuEntry> seen;
    // Stands for the user's choice. The fake menu stays open until this promise finishes, and it
    // is shared because both the test and the presenter use it.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    setTimelineMenuPresenter([&seen, promise](std::vector<TimelineMenuEntry> entries, QPoint,
                                              TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
        // Stored before the wait, so the test can look at the entries while the menu is still
        // open.
        seen = entries;
        const QString value = co_await promise->future();
        if (value.isEmpty()) co_return std::nullopt;
        co_return value;
    });
    {
        auto panel = std::make_unique<TimelinePanel>(f.h.state, &f.studio);
        runInBackground(showAudioClipMenu(&f.h.state, QStringLiteral("a"), QPoint(10, 10), panel.get()), "Showing the menu");
        EXPECT_EQ(f.h.state.selectedAudioClipId(), QStringLiteral("a"));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].value, QStringLiteral("remove"));
        EXPECT_EQ(seen[0].text, QStringLiteral("Delete audio clip"));
        EXPECT_EQ(seen[0].icon, QStringLiteral("delete"));
    }  // the panel goes away while the menu is open
    promise->addResult(QStringLiteral("remove"));
    promise->finish();
    // The coroutine resumes through the event loop, so the clip is not yet gone when finish()
    // returns.
    EXPECT_TRUE(testkit::waitUntil([&] { return f.h.state.audioClipById(QStringLiteral("a")) == nullptr; }));
    EXPECT_EQ(f.undoSteps(), 1);

    // Closed without a choice: nothing.
    setTimelineMenuPresenter([](std::vector<TimelineMenuEntry>, QPoint, TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    });
    runInBackground(showAudioClipMenu(&f.h.state, QStringLiteral("b"), QPoint(), nullptr), "Showing the menu");
    EXPECT_NE(f.h.state.audioClipById(QStringLiteral("b")), nullptr);
}

// ---- the widget ----

struct AudioWidgetFixture {
    // Here the fixture's own panel and lane stay empty, because make() is not called. The widget
    // brings its own panel state and, declared last, is destroyed before the project state it
    // uses.
    AudioFixture f;
    std::unique_ptr<TimelinePanel> widget;

    // Call load() first. As in make(), the workspace and the zoom are set before the panel exists.
    // The final processEvents() lets posted work run before a test asks for box positions.
    void show(QSize size = {1216, 360}) {
        f.h.bindWorkspace();
        pinZoom(f.h.state, 0.04);
        widget = std::make_unique<TimelinePanel>(f.h.state, &f.studio);
        widget->resize(size);
        widget->setPanelHeight(size.height());
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QCoreApplication::processEvents();
    }
    TimelineAudioLane* lane() const { return widget->findLayer<TimelineAudioLane>(); }
    // A point fx pixels from the clip's left edge at half its height, converted from track-area to
    // widget coordinates. It reads the current layout, so call it again after the clip has moved;
    // the clip must exist.
    QPoint clipPoint(const QString& id, double fx) const {
        const auto* box = widget->state()->layout().audio.clip(id);
        return widget->panelPointForTrackArea({box->rect.left() + fx, box->rect.center().y()}).toPoint();
    }
    // A drag move as Qt delivers it: no button caused the event, but the left one is held.
    // sendEvent() handles it before returning, so the state can be checked straight away.
    void moveTo(QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget.get(), &move);
    }
    // Writes a picture for people to look at and compares it with nothing. The test fails just
    // when the file cannot be written.
    void save(const QString& name) {
        const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + name));
    }
};

TEST(AudioLaneWidget, DragIntoTheNewTrackLaneAndRenameATrack) {
    AudioWidgetFixture w;
    AudioClip voice = clipOn("a", "t1", 1000, 4000);
    voice.name = QStringLiteral("Voice take");
    w.f.load({track("t1", "Audio 1")}, {voice, clipOn("b", "t1", 8000, 3000)}, {},
             {testkit::videoClip("v", 0, 0, 12000)});
    w.show();
    ASSERT_TRUE(w.lane());
    // 60 px into a clip that is 4000 ms or 160 px wide, well away from the edges where a press
    // would start a trim.
    const QPoint from = w.clipPoint("a", 60);
    // A copy and not a reference, since the drag rebuilds the layout while these numbers are still
    // in use.
    const auto lanes = w.widget->state()->layout().audio;
    const QPoint to = w.widget->panelPointForTrackArea({lanes.clip("a")->rect.left() + 100, lanes.newTrackLane.center().y()}).toPoint();
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, from);
    // Eight steps, the last of which lands exactly on the target, so the release adds no motion of
    // its own.
    for (int i = 1; i <= 8; ++i) w.moveTo(from + (to - from) * i / 8);
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, to);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.f.trackNames(), (std::vector<QString>{"Audio 1", "Audio 2"}));
    EXPECT_EQ(w.f.clip("a").trackId, w.f.h.state.timeline().audioTracks.back().id);
    EXPECT_EQ(w.f.undoSteps(), 1);
    EXPECT_EQ(w.f.studio.rightPanel(), QStringLiteral("audio"));

    // Double-click the first track's header, type a name, Return.
    ASSERT_EQ(w.lane()->headers().size(), 2u);
    EditableAudioTrackHeader* header = w.lane()->headers()[0];
    EXPECT_TRUE(header->isVisible());
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(30, 20));
    ASSERT_TRUE(header->isEditing());
    QTest::keyClicks(header->nameField(), QStringLiteral("Dialogue"));
    QTest::keyClick(header->nameField(), Qt::Key_Return);
    EXPECT_EQ(w.f.h.state.timeline().audioTracks.front().name, QStringLiteral("Dialogue"));
    // The rename is a step of its own after the drag.
    EXPECT_EQ(w.f.undoSteps(), 2);

    // A secondary press on a clip selects it and opens its menu.
    MenuPresenterScope scope;
    int menus = 0;
    setTimelineMenuPresenter([&menus](std::vector<TimelineMenuEntry> entries, QPoint,
                                      TimelineMenuOptions) -> QCoro::Task<std::optional<QString>> {
        ++menus;
        EXPECT_EQ(entries.front().text, QStringLiteral("Delete audio clip"));
        co_return std::nullopt;
    });
    QTest::mouseClick(w.widget.get(), Qt::RightButton, {}, w.clipPoint("b", 40));
    // Checked without running the event loop: the menu is requested during the click itself.
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(w.f.h.state.selectedAudioClipId(), QStringLiteral("b"));

    // A trim through the right handle, a tap on the close button, and a tap on an empty part of a lane.
    const auto* bBox = w.widget->state()->layout().audio.clip("b");
    // 4 px inside the right edge, on the trim handle rather than the clip's body.
    const QPoint handle = w.widget->panelPointForTrackArea({bBox->rect.right() - 4, bBox->rect.center().y()}).toPoint();
    const double bDuration = w.f.clip("b").durationMs;
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, handle);
    // Ends 20 px to the left, which is 500 ms less. The positions are absolute, so the four moves
    // do not add up to more.
    for (int i = 1; i <= 4; ++i) w.moveTo(handle - QPoint(5 * i, 0));
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, handle - QPoint(20, 0));
    EXPECT_DOUBLE_EQ(w.f.clip("b").durationMs, bDuration - 500);
    EXPECT_EQ(w.f.undoSteps(), 3);
    // The close button belongs to the selected clip, and b was selected by the secondary press.
    w.f.h.state.selectAudioClip(QStringLiteral("a"));
    const auto* aBox = w.widget->state()->layout().audio.clip("a");
    ASSERT_TRUE(aBox->closable);
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, w.widget->panelPointForTrackArea(aBox->closeRect.center()).toPoint());
    EXPECT_EQ(w.f.h.state.audioClipById(QStringLiteral("a")), nullptr);
    EXPECT_EQ(w.f.undoSteps(), 4);
    ASSERT_FALSE(w.widget->state()->layout().audio.rows.empty());
    // Copied, because the selection change below can rebuild the layout that holds the row.
    const TimelineAudioTrackRow firstRow = w.widget->state()->layout().audio.rows[0];
    const QString firstTrack = firstRow.trackId;
    // Cleared first, so that a selected track afterwards can have come from the tap alone.
    w.f.h.state.selectAudioTrack(std::nullopt);
    QTest::mouseClick(w.widget.get(), Qt::LeftButton, {},
                      w.widget->panelPointForTrackArea({xForMs(6000, 0.04), firstRow.rect.center().y()}).toPoint());
    // The tap was at 6000 ms, where this track is empty because b starts at 8000.
    EXPECT_EQ(w.f.h.state.selectedAudioTrackId(), firstTrack);
    w.f.h.state.selectAudioClip(QStringLiteral("b"));

    // The selected clip shows its accent border on screen.
    QCoreApplication::processEvents();
    const QImage image = w.widget->grab().toImage();
    const auto* b = w.widget->state()->layout().audio.clip("b");
    // Half a pixel below the top edge, within the selected clip's 2 px border.
    const QPoint edge = w.widget->panelPointForTrackArea({b->rect.center().x(), b->rect.top() + 0.5}).toPoint();
    // The grabbed image is in device pixels while the point is in logical ones, so on a scaled
    // display the coordinates have to be multiplied.
    const double ratio = image.devicePixelRatio();
    const QColor border = QColor::fromRgb(image.pixel(int(edge.x() * ratio), int(edge.y() * ratio)));
    // The accent border has a blue value of 238 and the normal one 89, so 150 tells them apart
    // with room for blending.
    EXPECT_GT(border.blue(), 150) << border.name().toStdString();
    w.save(QStringLiteral("timeline_audio_lanes.png"));
}

// The project state outlives the panel, so a transaction left open by a destroyed panel would take
// in the edits that follow.
TEST(AudioLaneWidget, DisposingThePanelMidDragKeepsTheMovesAsOneEdit) {
    AudioWidgetFixture w;
    w.f.load({track("t1", "Audio 1")}, {clipOn("a", "t1", 1000, 4000)});
    w.show();
    const int revision = w.f.h.state.editRevision.value();
    const QPoint from = w.clipPoint("a", 60);
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i) w.moveTo(from + QPoint(8 * i, 0));
    // Five moves end 40 px to the right, which is 1000 ms.
    EXPECT_DOUBLE_EQ(w.f.clip("a").timelineStartMs, 2000);
    EXPECT_TRUE(w.f.h.state.hasOpenTransaction());
    w.widget.reset();
    EXPECT_FALSE(w.f.h.state.hasOpenTransaction());
    EXPECT_EQ(w.f.undoSteps(), 1);
    EXPECT_EQ(w.f.h.state.editRevision.value(), revision + 1);
    // A later edit is its own step and counted.
    w.f.h.state.renameAudioTrack(QStringLiteral("t1"), QStringLiteral("Music"));
    EXPECT_EQ(w.f.undoSteps(), 2);
    w.f.h.state.undo();
    // The first undo takes back the rename and this one the whole drag, not just its last move.
    w.f.h.state.undo();
    EXPECT_DOUBLE_EQ(w.f.clip("a").timelineStartMs, 1000);
}

// Each pointer move rebuilds the layout and asks for the clip's waveform again. The requests made
// during a running decode must share it instead of starting another.
TEST(AudioLaneWidget, FiftyPointerMovesOverAClipWithoutPeaksStartOneDecode) {
    AudioWidgetFixture w;
    const QString media = w.f.support.filePath("media");
    QDir().mkpath(media);
    const QString wav = media + "/tone.wav";
    // The system ffmpeg makes a real two second tone, since the fixture's own fake program fails
    // at once.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", wav}));
    // An ffmpeg that logs each start and takes its time, so the moves happen while it decodes.
    const QString log = media + "/starts.txt";
    // Appends a line per start, waits 0.3 s and then hands its arguments to the real ffmpeg, so
    // the log counts processes and the result is still a usable decode.
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::writeFakeProgram(
        media + "/ffmpeg", QStringLiteral("echo start >> '%1'\nsleep 0.3\nexec '%2' \"$@\"").arg(log, testkit::systemFfmpegPath())));
    const AudioAsset tone = asset("tone", 2000, wav);
    // Without a cached file the peaks have to come from a decode, which is what the test counts.
    ASSERT_FALSE(QFileInfo::exists(WaveformCache::cacheFilePath(tone)));
    w.f.load({track("t1", "Audio 1")}, {clipOn("a", "t1", 1000, 2000, "tone")}, {tone});
    w.show();
    const QPoint from = w.clipPoint("a", 40);
    // While the decode runs the clip shows the loading fill.
    EXPECT_TRUE(w.lane()->state().waveformFor(*w.widget->state()->layout().audio.clip("a")).loading);
    QTest::mousePress(w.widget.get(), Qt::LeftButton, {}, from);
    const int buildsBefore = w.widget->state()->buildCount();
    for (int i = 1; i <= 50; ++i) {
        w.moveTo(from + QPoint(i, 0));
        QCoreApplication::processEvents();
    }
    // Proves that the moves really caused rebuilds. Without that, a single decode would say
    // nothing about sharing.
    EXPECT_GE(w.widget->state()->buildCount() - buildsBefore, 50);
    QTest::mouseRelease(w.widget.get(), Qt::LeftButton, {}, from + QPoint(50, 0));
    TimelineAudioLane* lane = w.lane();
    // Looks the box up again at each poll, as the layout may have been rebuilt since the last one.
    const auto shown = [&] {
        const auto* box = w.widget->state()->layout().audio.clip("a");
        return box && lane->state().waveformFor(*box).peaksShown;
    };
    ASSERT_TRUE(testkit::waitUntil(shown, 15000));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Counts the processes that really ran, while the next line checks the lane's own counter.
    // They must agree.
    EXPECT_EQ(file.readAll().count("start"), 1);
    EXPECT_EQ(lane->state().waveforms().startedCount(), 1);
    const auto waveform = lane->state().waveformFor(*w.widget->state()->layout().audio.clip("a"));
    ASSERT_TRUE(waveform.peaks);
    EXPECT_EQ(waveform.peaks->size(), 240u);  // the clip covers the whole 2 s source
    // The decode also leaves the peaks file that was missing at the start.
    EXPECT_TRUE(QFileInfo::exists(WaveformCache::cacheFilePath(tone)));
}

}  // namespace
}  // namespace kestrovan
