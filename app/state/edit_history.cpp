/*
 * Keeps the past and future of the edited project as two stacks of whole snapshots, plus one
 * baseline while a transaction is open. A new edit goes onto the undo stack and drops the redo
 * stack; stepping moves an entry between the two by way of the caller's capture and restore
 * callbacks. While a restore runs, or a transaction is open, recordsSteps() tells callers not to
 * add steps.
 */
#include "app/state/edit_history.h"

namespace kestrovan {

void EditHistory::append(ProjectEditSnapshot snapshot) {
    // A duplicate returns before redo is cleared, so an edit that changed nothing leaves the redo
    // steps usable.
    if (!undo_.empty() && undo_.back().sameFingerprint(snapshot)) return;
    undo_.push_back(std::move(snapshot));
    if (undo_.size() > kLimit) undo_.erase(undo_.begin());
    redo_.clear();
}

bool EditHistory::step(std::vector<ProjectEditSnapshot>& from, std::vector<ProjectEditSnapshot>& to,
                       const std::function<ProjectEditSnapshot()>& present,
                       const std::function<void(const ProjectEditSnapshot&)>& restore) {
    if (from.empty()) return false;
    // Captured before either stack changes, so a throw from present() leaves the history as it
    // was.
    ProjectEditSnapshot now = present();
    ProjectEditSnapshot target = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(now));
    restoring_ = true;
    try {
        restore(target);
    } catch (...) {
        // Without this reset a failed restore would leave recordsSteps() false, and later edits
        // would go unrecorded.
        restoring_ = false;
        throw;
    }
    restoring_ = false;
    return true;
}

bool EditHistory::undo(const std::function<ProjectEditSnapshot()>& present,
                       const std::function<void(const ProjectEditSnapshot&)>& restore) {
    return step(undo_, redo_, present, restore);
}

bool EditHistory::redo(const std::function<ProjectEditSnapshot()>& present,
                       const std::function<void(const ProjectEditSnapshot&)>& restore) {
    return step(redo_, undo_, present, restore);
}

void EditHistory::beginTransaction(ProjectEditSnapshot baseline) {
    if (!baseline_) baseline_ = std::move(baseline);
}

std::optional<ProjectEditSnapshot> EditHistory::endTransaction() {
    std::optional<ProjectEditSnapshot> baseline = std::move(baseline_);
    // A moved-from optional still holds a value, so without the reset the transaction would count
    // as open.
    baseline_.reset();
    return baseline;
}

void EditHistory::clear() {
    undo_.clear();
    redo_.clear();
    baseline_.reset();
}

void EditHistory::replace(std::vector<ProjectEditSnapshot> undo, std::vector<ProjectEditSnapshot> redo) {
    undo_ = std::move(undo);
    redo_ = std::move(redo);
}

void EditHistory::forEachStep(const std::function<void(ProjectEditSnapshot&)>& change, bool includeBaseline) {
    for (auto* stack : {&undo_, &redo_})
        for (auto& snapshot : *stack) change(snapshot);
    if (includeBaseline && baseline_) change(*baseline_);
}

bool EditHistory::referencesVideoAsset(const QString& assetId) const {
    for (const auto* stack : {&undo_, &redo_})
        for (const auto& snapshot : *stack)
            for (const auto& clip : snapshot.timeline->videoClips)
                if (clip.assetId == assetId) return true;
    return false;
}

std::vector<ProjectEditSnapshot> EditHistory::snapshotsFromData(const std::vector<ProjectEditSnapshotData>& data,
                                                                const std::shared_ptr<const GpsTelemetryMap>& telemetry) {
    // With 130 saved steps, first is 30 and steps 30 to 129 are converted; the test keeps the
    // unsigned subtraction from wrapping around for shorter lists.
    const size_t first = data.size() > kLimit ? data.size() - kLimit : 0;
    std::vector<ProjectEditSnapshot> out;
    out.reserve(data.size() - first);
    for (size_t i = first; i < data.size(); ++i) {
        ProjectEditSnapshot s = ProjectEditSnapshot::fromData(data[i]);
        auto docs = std::make_shared<GpsTelemetryMap>();
        for (const auto& gps : *s.gpsAssets) {
            const auto it = telemetry->find(gps.assetId);
            if (it != telemetry->end()) docs->insert(*it);
        }
        // When no listed asset has telemetry, the step keeps the map that fromData() gave it.
        if (!docs->empty()) {
            s.gpsTelemetryByAssetId = std::move(docs);
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace kestrovan
