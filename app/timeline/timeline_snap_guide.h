#pragma once

// The snap guide: the line that shows which target the latest snap hit. Gestures report every snap's
// target; the guide publishes only after the current frame, so several snaps within one frame show
// once, at the last target, and never while the panel is being built.

#include "app/util/value_notifier.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

// The guide is a 2 px line centred on the target's x.
inline constexpr double snapGuideWidth = 2;

class SnapGuidePublisher {
public:
    // Runs a callback once after the current frame.
    using ScheduleAfterFrame = std::function<void(std::function<void()>)>;

    explicit SnapGuidePublisher(ScheduleAfterFrame schedule);
    ~SnapGuidePublisher();
    SnapGuidePublisher(const SnapGuidePublisher&) = delete;
    SnapGuidePublisher& operator=(const SnapGuidePublisher&) = delete;

    // The target of the latest snap, or none to hide the guide.
    void show(std::optional<double> targetMs);
    // While not mounted a scheduled publication is dropped.
    void setMounted(bool mounted);

    // The published guide time, none while hidden.
    ValueNotifier<std::optional<double>>& guide();

private:
    struct State;
    std::shared_ptr<State> state_;
    ScheduleAfterFrame schedule_;
};

}  // namespace kestrovan
