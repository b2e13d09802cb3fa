#pragma once

// The undo and redo stacks of the editing state and the baseline of an open edit transaction. Steps
// are whole snapshots: undoing installs one, so there is no inverse code to keep in step.

#include "app/state/project_edit_snapshot.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class EditHistory {
public:
    static constexpr size_t kLimit = 100;

    const std::vector<ProjectEditSnapshot>& undoStack() const { return undo_; }
    const std::vector<ProjectEditSnapshot>& redoStack() const { return redo_; }
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    bool hasOpenTransaction() const { return baseline_.has_value(); }
    bool isRestoring() const { return restoring_; }
    // Whether an edit records its own step now: not while a step is being restored, nor inside a
    // transaction (whose baseline becomes the one step).
    bool recordsSteps() const { return !restoring_ && !baseline_; }

    // Stores an undo step unless it equals the top one; keeps the last kLimit and clears redo.
    void append(ProjectEditSnapshot snapshot);

    // Moves one step back (undo) or forward (redo): the present, as `present` captures it, goes onto
    // the other stack and the step is handed to `restore`, with isRestoring() true meanwhile. False
    // (and nothing captured) when there is no step.
    bool undo(const std::function<ProjectEditSnapshot()>& present, const std::function<void(const ProjectEditSnapshot&)>& restore);
    bool redo(const std::function<ProjectEditSnapshot()>& present, const std::function<void(const ProjectEditSnapshot&)>& restore);

    // Opens a transaction with this baseline; one already open keeps its own.
    void beginTransaction(ProjectEditSnapshot baseline);
    // Closes the transaction and hands back its baseline; none when none was open.
    std::optional<ProjectEditSnapshot> endTransaction();
    void cancelTransaction() { baseline_.reset(); }

    void clear();
    // Installs stacks read from a saved project (each already within the limit).
    void replace(std::vector<ProjectEditSnapshot> undo, std::vector<ProjectEditSnapshot> redo);

    // Changes every stored step in place: both stacks and, with `includeBaseline`, the baseline of an
    // open transaction. Used to carry changes made without a step of their own into the history.
    void forEachStep(const std::function<void(ProjectEditSnapshot&)>& change, bool includeBaseline);

    // Saved steps converted in order, keeping the last kLimit; GPS documents come from `telemetry` for
    // the GPS assets each step lists, so their fingerprints agree with the live state.
    static std::vector<ProjectEditSnapshot> snapshotsFromData(const std::vector<ProjectEditSnapshotData>& data,
                                                              const std::shared_ptr<const GpsTelemetryMap>& telemetry);

    // Whether some step still has a video clip of this asset.
    bool referencesVideoAsset(const QString& assetId) const;

private:
    bool step(std::vector<ProjectEditSnapshot>& from, std::vector<ProjectEditSnapshot>& to,
              const std::function<ProjectEditSnapshot()>& present, const std::function<void(const ProjectEditSnapshot&)>& restore);

    std::vector<ProjectEditSnapshot> undo_;
    std::vector<ProjectEditSnapshot> redo_;
    std::optional<ProjectEditSnapshot> baseline_;
    bool restoring_ = false;
};

}  // namespace kestrovan
