/*
 * Holds sameFingerprint, which compares two project snapshots, to the answer that comparing their
 * fingerprint texts gives. The table test copies a base timeline, applies one change, wraps both
 * timelines with snapshotOf and asks both ways round. All cases run against two bases: a plain one
 * and one that already carries non-finite numbers and a lone surrogate. The last two tests cover
 * snapshots that share their lists, and the rule that a fingerprint text, once built, has to be
 * forgotten after a field is written.
 */
#include "app/state/project_edit_snapshot.h"

#include "tests/support/timeline_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kestrovan {
namespace {

using testkit::audioClip;
using testkit::gpsClip;
using testkit::mediaAsset;
using testkit::overlayClip;
using testkit::videoClip;

// NaN compares unequal even to itself, so a plain == on doubles would report a change between two
// snapshots whose texts both say null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every call allocates its own lists, so two snapshots made here share no pointer even when their
// contents match. A comparison that stopped at pointer identity would fail the "nothing" case. The
// asset gets its insta360 value because the camera model case writes through it.
ProjectEditSnapshot snapshotOf(Timeline timeline) {
    ProjectEditSnapshot s;
    MediaAsset asset = mediaAsset("asset");
    asset.insta360 = Insta360AssetInfo{};
    s.assets = std::make_shared<const std::vector<MediaAsset>>(std::vector<MediaAsset>{asset});
    GpsAsset gps;
    gps.assetId = QStringLiteral("gps");
    s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(std::vector<GpsAsset>{gps});
    s.gpsTelemetryByAssetId = std::make_shared<const GpsTelemetryMap>();
    AudioAsset sound;
    sound.id = QStringLiteral("audio");
    s.audioAssets = std::make_shared<const std::vector<AudioAsset>>(std::vector<AudioAsset>{sound});
    s.timeline = std::make_shared<const Timeline>(std::move(timeline));
    return s;
}

// The cases reach straight into what is set up here: the text of overlay 1, the stopwatch of
// overlay 0, the keyframes and the first binding of video 1, the first audio track and the first
// transition. Taking one of these out makes a case dereference an empty optional or index an empty
// list, so change the base and the table together.
Timeline baseTimeline() {
    Timeline t;
    t.videoClips = {videoClip("a", 0, 0, 4000), videoClip("b", 1000, 0, 2000, 1)};
    t.overlayClips = {overlayClip("o1", 0, 0, 1000), overlayClip("o2", 0, 1000, 2000)};
    t.overlayClips[1].text = TextOverlayData{};
    t.audioClips = {audioClip("s", 0, 3000)};
    t.gpsStagingClips = {gpsClip("g", 0, 0, 3000)};
    t.overlayClips[0].stopwatch = StopwatchOverlayData::defaults();
    t.videoClips[1].insta360 = Insta360ClipSettings::defaults();
    // Two keyframes, of which the cases edit the first; the second stays as it was, so the lists
    // keep equal length and differ inside one element.
    t.videoClips[1].insta360->keyframes = {testkit::reframeKeyframe(1200, 10), testkit::reframeKeyframe(1800, 20)};
    t.videoClips[1].externalTelemetryBindings.emplace_back();
    AudioTrack track;
    track.id = QStringLiteral("track");
    t.audioTracks = {track};
    TimelineTransition fade;
    fade.transitionId = QStringLiteral("fade");
    fade.kind = TimelineTransitionKind::fadeIn;
    fade.incomingClipId = QStringLiteral("a");
    t.transitions = {fade};
    return t;
}

// A copy of the asset list with its first asset changed.
std::shared_ptr<const std::vector<MediaAsset>> withAsset(std::vector<MediaAsset> assets,
                                                         const std::function<void(MediaAsset&)>& change) {
    // The list must not be empty. It was taken by value, so the edit stays off the list that the
    // other snapshot holds.
    change(assets[0]);
    return std::make_shared<const std::vector<MediaAsset>>(std::move(assets));
}

// The shortcut must answer exactly what comparing the two texts answers, including for numbers the
// records write as null and for changes the placement numbers do not show.
TEST(ProjectEditSnapshot, SameFingerprintAgreesWithTheTexts) {
    // One row of the table. It carries no expected answer, because the fingerprint texts decide
    // that at run time; a new row needs only a name and a change.
    struct Case {
        const char* name;
        // Runs on a copy of the base timeline before a snapshot is made of it, as the snapshot
        // then holds the timeline as const.
        std::function<void(Timeline&)> change;
        // Runs on the finished snapshot, for fields outside the timeline. Rows that leave it out
        // get an empty function, which the loop tests for before calling.
        std::function<void(ProjectEditSnapshot&)> changeSnapshot = nullptr;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Timeline&) {}},
        {"overlay moved", [](Timeline& t) { t.overlayClips[1].timelineStartMs += 1; }},
        {"overlay on another row", [](Timeline& t) { t.overlayClips[1].trackIndex = 1; }},
        {"overlay resized only", [](Timeline& t) { t.overlayClips[1].size = QSizeF(0.5, 0.5); }},
        {"overlay dragged on the frame", [](Timeline& t) { t.overlayClips[1].offset = QPointF(0.3, 0.08); }},
        {"overlay offset not finite", [](Timeline& t) { t.overlayClips[0].offset = QPointF(kNaN, 0); }},
        {"overlay offset at minus zero", [](Timeline& t) { t.overlayClips[0].offset = QPointF(-0.0, -0.0); }},
        {"overlay size not finite", [](Timeline& t) { t.overlayClips[0].size = QSizeF(kInf, 0.2); }},
        {"overlay over the whole recording", [](Timeline& t) { t.overlayClips[0].dataRange = OverlayDataRange::fullRecording; }},
        {"overlay in the tray", [](Timeline& t) { t.overlayClips[0].surface = OverlaySurface::tray; }},
        {"overlay gains a text", [](Timeline& t) { t.overlayClips[0].text = TextOverlayData{}; }},
        {"overlay loses its text", [](Timeline& t) { t.overlayClips[1].text.reset(); }},
        {"text typed", [](Timeline& t) { t.overlayClips[1].text->content += QStringLiteral("!"); }},
        {"text restyled only", [](Timeline& t) { t.overlayClips[1].text->style.italic = true; }},
        {"text with another lone surrogate",
         [](Timeline& t) {
             // The plain base's first overlay carries no text yet.
             if (!t.overlayClips[0].text) t.overlayClips[0].text.emplace();
             // The second base has the lone surrogate 0xDC00 here, so that run compares two
             // strings that differ in one code unit. Neither is valid UTF-16, so a conversion to
             // UTF-8 that substitutes a replacement character would make them alike.
             t.overlayClips[0].text->content = QString(QChar(0xDC01));
         }},
        {"overlay gains a stopwatch", [](Timeline& t) { t.overlayClips[1].stopwatch = StopwatchOverlayData::defaults(); }},
        {"overlay end not finite either way", [](Timeline& t) { t.overlayClips[1].timelineEndMs = kNaN; }},
        {"overlay at minus zero", [](Timeline& t) { t.overlayClips[0].timelineStartMs = -0.0; }},
        {"video out point", [](Timeline& t) { t.videoClips[0].sourceOutMs = 3999; }},
        {"video on the main track", [](Timeline& t) { t.videoClips[1].trackIndex = 0; }},
        {"video rotated only", [](Timeline& t) { t.videoClips[1].userRotation = 90; }},
        {"video start infinite", [](Timeline& t) { t.videoClips[1].timelineStartMs = kInf; }},
        {"audio longer", [](Timeline& t) { t.audioClips[0].durationMs = 3500; }},
        {"audio muted only", [](Timeline& t) { t.audioClips[0].muted = true; }},
        {"audio louder", [](Timeline& t) { t.audioClips[0].volume = 2; }},
        {"audio volume not finite", [](Timeline& t) { t.audioClips[0].volume = kNaN; }},
        {"audio fades", [](Timeline& t) { t.audioClips[0].fadeOutMs = 500; }},
        {"audio named", [](Timeline& t) { t.audioClips[0].name = QStringLiteral("Song"); }},
        {"video sound detached", [](Timeline& t) { t.videoClips[0].linkedAudioEnabled = false; }},
        {"video bound to a track", [](Timeline& t) { t.videoClips[0].externalTelemetryBindings.emplace_back(); }},
        {"video 360 settings", [](Timeline& t) { t.videoClips[0].insta360 = Insta360ClipSettings{}; }},
        {"gps in point", [](Timeline& t) { t.gpsStagingClips[0].sourceInMs = 10; }},
        {"clip removed", [](Timeline& t) { t.overlayClips.pop_back(); }},
        {"row count", [](Timeline& t) { t.overlayTrackCount = 2; }},
        // Detail fields: one record changes and no placement number does.
        {"text colour", [](Timeline& t) { t.overlayClips[1].text->style.fillColor = 0xFF00FF00; }},
        {"text shadow", [](Timeline& t) { t.overlayClips[1].text->style.shadow = TextShadowStyle{}; }},
        {"overlay nudged below the fuzzy compare",
         [](Timeline& t) { t.overlayClips[0].offset = QPointF(0.08 + 1e-15, 0.08); }},
        {"stopwatch accent", [](Timeline& t) { t.overlayClips[0].stopwatch->accentColor = 0xFF112233; }},
        {"stopwatch opacity", [](Timeline& t) { t.overlayClips[0].stopwatch->backgroundOpacity = 0.5; }},
        {"stopwatch marker", [](Timeline& t) { t.overlayClips[0].stopwatch->markers.push_back({100, StopwatchAction::start, 0, false}); }},
        {"crop", [](Timeline& t) { t.videoClips[0].framing.cropRect = FractionRect{0.1, 0, 0.8, 0.9}; }},
        {"crop not finite", [](Timeline& t) { t.videoClips[0].framing.cropRect.left = kNaN; }},
        {"frame mode", [](Timeline& t) { t.videoClips[0].framing.mode = ClipFrameMode::fit; }},
        {"360 keyframe yaw", [](Timeline& t) { t.videoClips[1].insta360->keyframes[0].viewport.yawDeg = 30; }},
        {"360 keyframe lock", [](Timeline& t) { t.videoClips[1].insta360->keyframes[0].lockAfter = true; }},
        {"360 default view", [](Timeline& t) { t.videoClips[1].insta360->defaultViewport.fovDeg = 120; }},
        {"360 switched off", [](Timeline& t) { t.videoClips[1].insta360->enabled = false; }},
        {"360 flow state only", [](Timeline& t) { t.videoClips[1].insta360->flowState = false; }},
        {"flat reframe", [](Timeline& t) { t.videoClips[0].flatReframe = FlatClipReframeSettings{}; }},
        {"binding range", [](Timeline& t) { t.videoClips[1].externalTelemetryBindings[0].gpsSourceOutMs = 900; }},
        {"track volume", [](Timeline& t) { t.audioTracks[0].volume = 0.5; }},
        {"track muted", [](Timeline& t) { t.audioTracks[0].muted = true; }},
        {"track renamed", [](Timeline& t) { t.audioTracks[0].name = QStringLiteral("Voice"); }},
        {"track volume not finite", [](Timeline& t) { t.audioTracks[0].volume = kInf; }},
        {"transition curve", [](Timeline& t) { t.transitions[0].curve = TimelineTransitionCurve::linear; }},
        {"transition softness", [](Timeline& t) { t.transitions[0].softness = 0.5; }},
        {"gps offset", [](Timeline& t) { t.gpsStagingClips[0].manualOffsetMs = 250; }},
        {"asset thumbnail", [](Timeline&) {},
         [](ProjectEditSnapshot& s) { s.assets = withAsset(*s.assets, [](MediaAsset& a) { a.thumbnailPath = QStringLiteral("/t.jpg"); }); }},
        {"asset 360 info", [](Timeline&) {},
         [](ProjectEditSnapshot& s) { s.assets = withAsset(*s.assets, [](MediaAsset& a) { a.spherical = SphericalAssetInfo{}; }); }},
        {"asset camera model", [](Timeline&) {},
         [](ProjectEditSnapshot& s) { s.assets = withAsset(*s.assets, [](MediaAsset& a) { a.insta360->cameraModel = QStringLiteral("X4"); }); }},
        {"asset copied unchanged", [](Timeline&) {},
         [](ProjectEditSnapshot& s) { s.assets = withAsset(*s.assets, [](MediaAsset&) {}); }},
        {"gps asset name", [](Timeline&) {},
         [](ProjectEditSnapshot& s) {
             // The list behind the pointer is const, so it is copied, edited and put back under a
             // new pointer.
             auto list = *s.gpsAssets;
             list[0].displayName = QStringLiteral("Ride");
             s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(std::move(list));
         }},
        {"gps asset bounds", [](Timeline&) {},
         [](ProjectEditSnapshot& s) {
             auto list = *s.gpsAssets;
             // Sets one bound and leaves the others at their defaults, so a comparison has to look
             // at this field by itself.
             list[0].minLat = 46.5;
             s.gpsAssets = std::make_shared<const std::vector<GpsAsset>>(std::move(list));
         }},
        {"sound asset prompt", [](Timeline&) {},
         [](ProjectEditSnapshot& s) {
             auto list = *s.audioAssets;
             list[0].aiPrompt = QStringLiteral("calm");
             s.audioAssets = std::make_shared<const std::vector<AudioAsset>>(std::move(list));
         }},
        {"playhead", [](Timeline&) {}, [](ProjectEditSnapshot& s) { s.playheadMs = 10; }},
        {"selection", [](Timeline&) {}, [](ProjectEditSnapshot& s) { s.selectedClipId = QStringLiteral("a"); }},
        {"hidden row", [](Timeline&) {}, [](ProjectEditSnapshot& s) { s.hiddenOverlayTracks = {0}; }},
        {"gps documents", [](Timeline&) {},
         [](ProjectEditSnapshot& s) {
             // Goes from an empty map to one key with a null document. The row takes no side on
             // whether that counts as a change; it only asks that the shortcut and the texts
             // agree.
             s.gpsTelemetryByAssetId =
                 std::make_shared<const GpsTelemetryMap>(GpsTelemetryMap{{QStringLiteral("gps"), nullptr}});
         }},
    };
    // Each change is compared with the base and, where the base holds a value the records write as
    // null, with that too.
    Timeline withNull = baseTimeline();
    // The row "overlay end not finite either way" turns this infinity into NaN: the numbers
    // differ, yet both are written as null.
    withNull.overlayClips[1].timelineEndMs = kInf;
    // Pairs with the row that sets the offset to NaN and 0: again two different values with the
    // same written form.
    withNull.overlayClips[0].offset = QPointF(kInf, 0);
    // Here the height is not finite, while the matching row makes the width infinite and the
    // height 0.2. The null moves to the other component, so treating a size with any non-finite
    // part as equal to another such size would be wrong.
    withNull.overlayClips[0].size = QSizeF(0.2, kNaN);
    withNull.overlayClips[0].text = TextOverlayData{};
    // Half of a surrogate pair on its own, to be compared with the different half that one of the
    // rows sets.
    withNull.overlayClips[0].text->content = QString(QChar(0xDC00));
    // The volume row replaces this with NaN, so the audio records are tested for null against null
    // as well.
    withNull.audioClips[0].volume = kInf;
    // The braces hold copies of both timelines that live until the loop ends, so base stays valid
    // and no row can alter it for the next one.
    for (const Timeline& base : {baseTimeline(), withNull}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh copy for each row keeps the changes from adding up.
            Timeline changed = base;
            c.change(changed);
            const ProjectEditSnapshot a = snapshotOf(base);
            ProjectEditSnapshot b = snapshotOf(changed);
            if (c.changeSnapshot) c.changeSnapshot(b);
            // Asked before the test requests either text, so the shortcut is exercised on the
            // fields themselves.
            const bool same = a.sameFingerprint(b);
            // The text comparison is the reference. For a row without any effect both sides are
            // true, for a visible change both are false, and a mismatch in either direction fails.
            EXPECT_EQ(same, a.fingerprint() == b.fingerprint());
            // The answer must not depend on the order of the two, nor on the texts having been
            // built by the line above.
            EXPECT_EQ(b.sameFingerprint(a), same);
        }
    }
}

TEST(ProjectEditSnapshot, SnapshotsSharingEverythingAreTheSame) {
    const ProjectEditSnapshot a = snapshotOf(baseTimeline());
    // Copying the snapshot copies its shared pointers, so a and b point to the very same lists,
    // unlike the pairs in the table test.
    ProjectEditSnapshot b = a;
    EXPECT_TRUE(a.sameFingerprint(b));
    b.playheadMs = kNaN;  // written as null, like an infinite playhead
    // Copied from a and not from b, and before any text is requested, so that each playhead is set
    // ahead of the text that has to show it.
    ProjectEditSnapshot c = a;
    c.playheadMs = kInf;
    EXPECT_TRUE(b.sameFingerprint(c));
    EXPECT_EQ(b.fingerprint(), c.fingerprint());
}

TEST(ProjectEditSnapshot, AChangedFieldIsSeenOnceTheTextIsForgotten) {
    ProjectEditSnapshot s = snapshotOf(baseTimeline());
    // Kept as a string of its own, so it still holds the old text after the snapshot forgets its
    // copy.
    const std::string before = s.fingerprint();
    s.selectedClipId = QStringLiteral("a");
    // The step that must follow a write to a field once fingerprint() has been called; otherwise
    // the kept text would go on describing the old value.
    s.forgetFingerprint();
    EXPECT_NE(s.fingerprint(), before);
    // Looks for the new selection itself, so the difference found above cannot come from some
    // unrelated part of the text. The pattern relies on JSON written without spaces.
    EXPECT_NE(s.fingerprint().find("\"selectedClipId\":\"a\""), std::string::npos);
}

}  // namespace
}  // namespace kestrovan
