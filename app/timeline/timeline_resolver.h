#pragma once

#include "app/timeline/timeline_model.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// One visible piece of one clip, on the timeline and in the output (where gaps are taken out).
struct TimelineVideoSegment {
    std::shared_ptr<const VideoClip> clip;
    double timelineStartMs = 0;  // the piece covers [timelineStartMs, timelineEndMs)
    double timelineEndMs = 0;
    // Output time at which the clip's own timelineStartMs falls under this piece's shift; below the
    // piece's output start when the piece resumes a clip that a higher track hid for a while.
    double clipOutputOriginMs = 0;
    double outputEndMs = 0;

    double outputStartMs() const { return outputEndMs - (timelineEndMs - timelineStartMs); }
};

// What is visible at one timeline instant.
struct ActiveSample {
    std::optional<QString> assetId;
    double sourceTimeMs = 0;
    std::shared_ptr<const VideoClip> clip;

    bool isEmpty() const { return clip == nullptr; }
    static const ActiveSample& empty();
};

// Flattens a timeline's video clips into the pieces that make up the output: where clips overlap the
// highest track wins, on one track the later start; gaps are compacted out of output time. Built once
// per committed edit, immutable, cheap to copy; lookups are binary searches.
class TimelineResolver {
public:
    TimelineResolver();  // over the empty timeline
    explicit TimelineResolver(Timeline timeline);
    // Shares the timeline instead of copying it.
    explicit TimelineResolver(std::shared_ptr<const Timeline> timeline);

    // The same pieces for a timeline whose video clips did not change (only overlays did).
    TimelineResolver withOverlayClips(std::vector<OverlayClip> overlayClips) const;
    // The same pieces over `timeline`, shared as it is: its video clips must equal this one's.
    TimelineResolver withTimeline(std::shared_ptr<const Timeline> timeline) const;

    const Timeline& timeline() const { return *data_->timeline; }
    // The video clips by start, then track, then clip id.
    const std::vector<std::shared_ptr<const VideoClip>>& sortedClips() const { return data_->sortedClips; }
    // A copy of the pieces in timeline order.
    std::vector<TimelineVideoSegment> videoSegments() const { return data_->segments; }
    // Length of the output with every gap removed.
    double outputDurationMs() const { return data_->outputDurationMs; }

    std::optional<TimelineVideoSegment> segmentAt(double timeMs) const;
    ActiveSample activeSampleAt(double timeMs) const;

    // The clip that shows at `timeMs` among clips in sorted order: highest track, then latest start,
    // then the first seen. None when no clip covers the time (or it is NaN).
    static std::shared_ptr<const VideoClip> clipAt(const std::vector<std::shared_ptr<const VideoClip>>& sortedClips,
                                                   double timeMs);
    static std::vector<TimelineVideoSegment> computeSegments(const std::vector<std::shared_ptr<const VideoClip>>& sortedClips);

private:
    struct Data {
        std::shared_ptr<const Timeline> timeline = std::make_shared<const Timeline>();
        std::vector<std::shared_ptr<const VideoClip>> sortedClips;
        std::vector<TimelineVideoSegment> segments;
        double outputDurationMs = 0;
    };
    explicit TimelineResolver(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    const TimelineVideoSegment* findSegment(double timeMs) const;

    std::shared_ptr<const Data> data_;
};

}  // namespace kestrovan
