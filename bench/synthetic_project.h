/*
 * Builds two in-memory projects with fixed ids, sizes and times, so repeated calls give the same
 * content. The large one fills assets, video clips, overlays and audio in turn and joins them by
 * id strings made from loop indices. A change to an id format or a count therefore has to be
 * carried through to the loops that refer to it.
 */
#pragma once

// The large project the editing and saving benchmarks share: 30 assets (the last one a 360 recording),
// 300 video clips on 3 tracks, 1,000 overlays on 8 rows (a tenth stopwatches, a tenth texts) and 200
// audio clips on one track.

#include "app/timeline/timeline_model.h"

namespace kestrovan::bench {

// A project holding one ten-minute 4K recording (asset "asset", "/media/ride.mp4") and an empty timeline.
inline Project oneRecordingProject(const QString& projectId) {
    Project p;
    p.projectId = projectId;
    MediaAsset asset;
    asset.assetId = "asset";
    asset.filePath = "/media/ride.mp4";
    asset.sourceWidth = 3840;
    asset.sourceHeight = 2160;
    asset.durationMs = 600000;
    p.assets.push_back(asset);
    return p;
}

inline Project syntheticEditingProject() {
    Project p;
    p.projectId = "bench";
    for (int a = 0; a < 30; ++a) {
        MediaAsset asset;
        asset.assetId = QStringLiteral("asset-%1").arg(a);
        asset.filePath = QStringLiteral("/media/ride-%1.mp4").arg(a);
        asset.sourceWidth = 3840;
        asset.sourceHeight = 2160;
        asset.durationMs = 600000;
        if (a == 29) {
            asset.spherical = SphericalAssetInfo{};
            asset.sourceWidth = 5760;
            asset.sourceHeight = 2880;
        }
        p.assets.push_back(asset);
    }
    for (int i = 0; i < 300; ++i) {
        VideoClip c;
        // The number is padded to four digits, as in clip-0006; the audio links below must build
        // the same form.
        c.clipId = QStringLiteral("clip-%1").arg(i, 4, 10, QChar('0'));
        c.assetId = QStringLiteral("asset-%1").arg(i % 30);
        c.trackIndex = i % 3;
        const int slot = i / 3;
        c.sourceInMs = 1000;
        c.sourceOutMs = c.trackIndex == 0 ? 11000 : 6000;
        // Track 0 runs back to back with 10 s per slot, while the 5 s clips on tracks 1 and 2
        // start 2 s and 4 s into it. Clip 5 has slot 1 and track 2, so it starts at 14000.
        c.timelineStartMs = slot * 10000.0 + (c.trackIndex == 0 ? 0 : 2000 * c.trackIndex);
        // Picks the clips that use asset-29, the spherical one. Their source range is 1000 to
        // 6000, so the three keyframes fall inside it.
        if (i % 30 == 29) {
            Insta360ClipSettings settings = Insta360ClipSettings::defaults();
            for (double t : {1500.0, 3000.0, 4500.0}) {
                ReframeKeyframe k;
                k.sourceTimeMs = t;
                k.viewport.yawDeg = t / 100;
                settings.keyframes.push_back(k);
            }
            c.insta360 = settings;
        }
        p.timeline.videoClips.push_back(c);
    }
    for (int i = 0; i < 1000; ++i) {
        OverlayClip o;
        o.clipId = QStringLiteral("overlay-%1").arg(i);
        o.overlayId = i % 10 == 0 ? "stopwatch" : i % 10 == 5 ? "textOverlay" : "map";
        o.trackIndex = i % 8;
        // Integer division gives eight overlays, one per row, the same start; 6 s in each 8 s step
        // keeps a row free of overlaps. Overlay 17 sits on row 1 from 16000 to 22000.
        o.timelineStartMs = (i / 8) * 8000.0;
        o.timelineEndMs = o.timelineStartMs + 6000;
        if (o.overlayId == "stopwatch") {
            StopwatchOverlayData data;
            data.markers = {{0, StopwatchAction::start, 0, false}, {4000, StopwatchAction::stop, 0, false}};
            o.stopwatch = data;
        }
        if (o.overlayId == "textOverlay") o.text = defaultTextOverlay();
        p.timeline.overlayClips.push_back(o);
    }
    p.timeline.overlayTrackCount = 8;
    AudioTrack track;
    track.id = "track-1";
    p.timeline.audioTracks.push_back(track);
    for (int i = 0; i < 200; ++i) {
        AudioClip a;
        a.id = QStringLiteral("audio-%1").arg(i);
        a.trackId = "track-1";
        a.assetId = "sound";
        a.timelineStartMs = i * 5000.0;
        a.durationMs = 4000;
        // The number is a multiple of 3, so the link goes to a track 0 clip: audio-8 links to
        // clip-0006.
        if (i % 4 == 0) a.linkedVideoClipId = QStringLiteral("clip-%1").arg((i / 4) * 3, 4, 10, QChar('0'));
        p.timeline.audioClips.push_back(a);
    }
    return p;
}

}  // namespace kestrovan::bench
