#pragma once

// The audio lanes of the timeline panel: the gestures on audio clips (select, move in time and between
// tracks, a new track from the empty lane below the last one, trims of either edge), the track tap,
// the audio clip menu, the waveform each clip shows, and the panel layer that paints the clips, keeps
// the editable track headers in place and turns pointer input into those gestures.
//
// Audio clips are edited live: every pointer update changes the project without history, inside one
// edit transaction that the gesture's end turns into one undo step.

#include "app/audio/audio_model.h"
#include "app/widgets/timeline_panel/overlay_trim_handle.h"
#include "app/widgets/timeline_panel/timeline_audio_layout.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_waveform_requests.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kestrovan {

class EditableAudioTrackHeader;
class ProjectState;
class TimelinePanelState;
class WaveformCache;

// What the waveform child of a clip box shows.
struct AudioClipWaveform {
    bool peaksShown = false;  // else the placeholder bars
    bool loading = false;     // placeholder: the request has not completed yet
    std::shared_ptr<const std::vector<double>> peaks;  // the clip's slice, when shown
};

class TimelineAudioLaneState : public QObject {
    Q_OBJECT
public:
    static constexpr double minimumClipMs = 50;

    // The waveforms come from `cache`, else from the panel's.
    explicit TimelineAudioLaneState(TimelinePanelState& panel, WaveformCache* cache = nullptr, QObject* parent = nullptr);
    ~TimelineAudioLaneState() override;

    // Move: primary press on a clip body, pointer moves (horizontal delta, the pointer's track-area y,
    // none while the content is not laid out), release or cancel.
    void beginAudioDrag(const AudioClip& clip);
    void updateAudioMove(const AudioClip& clip, double dx, std::optional<double> trackAreaY);
    void endLaneDrag();

    // Trims: drag start of either edge handle, its updates, and its end.
    void beginAudioTrim(const AudioClip& clip);
    void updateAudioTrimEnd(const AudioClip& clip, double dx);
    void updateAudioTrimStart(const AudioClip& clip, double dx);
    void endAudioTrimEnd();
    void endAudioTrimStart();

    // A tap on a lane outside its clips.
    void selectTrack(const QString& trackId);

    const std::optional<AudioClip>& audioDragOrigin() const { return audioDragOrigin_; }
    // True while a move or trim holds its transaction (a reset of the panel's drag state ends it).
    bool gestureLive() const;

    AudioClipWaveform waveformFor(const TimelineAudioClipBox& box) const;
    TimelineWaveformRequests& waveforms() { return *waveforms_; }

signals:
    // Peaks arrived for some clip: the lanes repaint.
    void waveformsArrived();

private:
    void requestWaveforms();
    void resetGesture();
    std::optional<AudioClip> originFor(const AudioClip& clip) const;
    double assetLengthMs(const AudioClip& clip) const;

    TimelinePanelState& panel_;
    std::unique_ptr<TimelineWaveformRequests> waveforms_;
    std::optional<AudioClip> audioDragOrigin_;
    std::optional<double> dragStartMs_, dragEndMs_;
    double dragDx_ = 0;
};

// Selects the clip and offers "Delete audio clip"; the choice removes it even when the panel closed
// while the menu was open.
QCoro::Task<void> showAudioClipMenu(QPointer<ProjectState> project, QString audioClipId, QPoint globalPosition,
                                    QWidget* context = nullptr);

// The panel layer of the audio block.
class TimelineAudioLane : public TimelinePanelLayer {
public:
    explicit TimelineAudioLane(TimelinePanelContext& panel);
    ~TimelineAudioLane() override;

    TimelineAudioLaneState& state() { return *state_; }
    const std::vector<EditableAudioTrackHeader*>& headers() const { return headers_; }

    void paintChrome(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void move(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    void rebuilt() override;
    std::optional<QRegion> rebuiltRegion() const override { return rebuiltRegion_; }

    // Paints one clip box at its track-area rectangle.
    static void paintClip(QPainter& painter, const TimelineAudioClipBox& box, const AudioClipWaveform& waveform);

private:
    enum class Mode { none, move, trimLeft, trimRight, close, rowTap };
    std::optional<AudioClip> clipById(const QString& id) const;
    void syncHeaders();

    // What a move or trim repaints: the lanes its clips left and entered, while nothing else in the
    // build moved. The last build's audio block and view, to compare the next one with.
    struct BuiltLanes {
        double pxPerMs = 0, endMs = 0, contentWidth = 0, viewportHeight = 0, h = 0, v = 0, width = 0;
        std::vector<QRectF> rows;
        std::vector<std::pair<QString, QRectF>> clips;
        bool gesture = false;
    };
    BuiltLanes builtLanes() const;
    std::optional<QRegion> rebuiltRegion_;
    std::optional<BuiltLanes> lastBuilt_;

    std::unique_ptr<TimelineAudioLaneState> state_;
    std::vector<EditableAudioTrackHeader*> headers_;
    Mode mode_ = Mode::none;
    QString pressedId_;
    double lastGlobalX_ = 0;
    OverlayTrimHandle handle_;
};

}  // namespace kestrovan
