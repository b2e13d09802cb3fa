#pragma once

// Keeps at most one host composition session in step with the open project: asks once whether the
// host can compose, builds the plan at most once per 150 ms burst of edits, opens a session or sends
// the changed plan, forwards transport and viewport overrides, applies the host's position reports,
// closes the session when the timeline empties or the canvas changes shape, and reports failures to
// crash reporting. Failures never reach the user: the workspace keeps its media-player preview.

#include "app/composition/method_channel_preview_composition_backend.h"
#include "app/util/enum_names.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrovan {

class BinaryMessenger;
class DelayTimers;
class ProjectState;

// The step a synchronisation is at, reported with its failures.
enum class CompositionSyncStage { buildComposition, openComposition, seekComposition, updateComposition, disposeComposition };
template <>
struct EnumNames<CompositionSyncStage> {
    static constexpr std::array<std::string_view, 5> names{"buildComposition", "openComposition", "seekComposition",
                                                           "updateComposition", "disposeComposition"};
};

class PreviewCompositionController : public QObject {
    Q_OBJECT
public:
    static constexpr int kCoalescingDelayMs = 150;
    static constexpr int kDisposeDelayMs = 100;
    static constexpr int kOutputWidth = 1280;

    // `timers` must outlive the controller and every synchronisation it started.
    explicit PreviewCompositionController(BinaryMessenger* messenger, DelayTimers* timers = nullptr,
                                          QObject* parent = nullptr);
    ~PreviewCompositionController() override;

    // Installed by the workspace right after creation.
    std::function<void(double positionMs, bool playing)> positionCallback;
    std::function<void(bool active)> activeChangedCallback;
    // Where the controller's debug lines go (qDebug by default).
    std::function<void(const QString& line)> debugLog;

    const std::optional<CompositionPreviewSession>& session() const { return session_; }
    // The open session's display aspect (width / height).
    std::optional<double> sessionAspect() const { return sessionAspect_; }
    bool isPlaying() const { return playing_; }
    double positionMs() const { return positionMs_; }
    bool isEnabled() const { return enabled_; }
    bool capabilitiesChecked() const { return capabilitiesChecked_; }
    bool isDisposed() const { return disposed_; }
    CompositionSyncStage stage() const { return stage_; }

    // Synchronises 150 ms after the first call of a burst, with the state of the last call.
    void scheduleSync(ProjectState* state);
    // One synchronisation at a time; a call while one runs asks for a single rerun. Never fails.
    QCoro::Task<void> sync(ProjectState* state);
    // Closes the open session: listeners hear at once, the host is told 100 ms later.
    QCoro::Task<void> deactivate(QString reason);

    // Transport acts on the open session only.
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> seek(double positionMs);
    QCoro::Task<void> setVolume(double volume);
    // Without a viewport the override is released: it is cleared only after the next plan update, so
    // the live view stays until the plan holding the released view has reached the host.
    QCoro::Task<void> setViewportOverride(const QString& sourceId, std::optional<SphericalViewport> viewport);

    void handlePosition(const CompositionPositionUpdate& update);
    // Final: cancels the pending synchronisation, stops position reports and closes the session.
    void dispose();

    // 1280 / aspect, rounded half away from zero, made even, at least 2.
    static int outputHeightFor(double aspect);

signals:
    void changed();

private:
    QCoro::Task<void> syncNow(QPointer<ProjectState> state);
    void recordFailure(const std::exception_ptr& failure);
    void log(const QString& line) const;

    std::shared_ptr<MethodChannelPreviewCompositionBackend> backend_;
    DelayTimers* timers_;
    std::optional<CompositionPreviewSession> session_;
    std::optional<double> sessionAspect_;
    bool capabilitiesChecked_ = false;
    bool enabled_ = false;
    int revisionCounter_ = 0;
    std::optional<std::string> lastPlanText_;
    std::optional<std::string> failedPlanText_;
    CompositionSyncStage stage_ = CompositionSyncStage::buildComposition;
    std::shared_ptr<void> coalescingTimer_;
    bool syncRunning_ = false;
    bool syncRequestedAgain_ = false;
    QPointer<ProjectState> pendingState_;
    bool disposed_ = false;
    bool playing_ = false;
    double positionMs_ = 0;
    std::optional<QString> pendingOverrideClear_;
    int videoClipCount_ = 0;  // of the state last synchronised, for failure reports
};

}  // namespace kestrovan
