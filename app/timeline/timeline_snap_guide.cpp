/*
 * Folds the snap targets reported during one frame into at most one write to the guide notifier,
 * made after the frame. The shared State carries the newest target from show to the scheduled
 * callback, which holds it only weakly.
 */
#include "app/timeline/timeline_snap_guide.h"

#include <utility>

namespace kestrovan {

struct SnapGuidePublisher::State {
    ValueNotifier<std::optional<double>> guide;
    std::optional<double> lastTargetMs;
    std::optional<double> pendingMs;
    bool scheduled = false;
    bool mounted = true;
};

SnapGuidePublisher::SnapGuidePublisher(ScheduleAfterFrame schedule)
    : state_(std::make_shared<State>()), schedule_(std::move(schedule)) {}

SnapGuidePublisher::~SnapGuidePublisher() = default;

void SnapGuidePublisher::show(std::optional<double> targetMs) {
    if (targetMs == state_->lastTargetMs) return;
    state_->lastTargetMs = targetMs;
    state_->pendingMs = targetMs;
    // A waiting callback reads pendingMs when it runs, so a newer target only has to be stored.
    if (state_->scheduled || !schedule_) return;
    state_->scheduled = true;
    // The publisher may be gone by the time the frame ends: the callback then does nothing.
    schedule_([weak = std::weak_ptr<State>(state_)] {
        const auto state = weak.lock();
        if (!state) return;
        // Cleared before setValue, so a show call made in response can schedule again.
        state->scheduled = false;
        const auto pending = std::exchange(state->pendingMs, std::nullopt);
        if (!state->mounted) return;
        state->guide.setValue(pending);
    });
}

void SnapGuidePublisher::setMounted(bool mounted) { state_->mounted = mounted; }

ValueNotifier<std::optional<double>>& SnapGuidePublisher::guide() { return state_->guide; }

}  // namespace kestrovan
