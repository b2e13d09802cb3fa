#pragma once

// Media entering the timeline from the panel: the "Import GPS" and "Import audio" pickers, files
// dropped from the system (sorted into GPS tracks, videos, audio and unsupported files, each sent
// where it belongs), the new-track preview while files hover over the video tracks, the question
// that binds a GPS file to matching video clips, and AI music tracks dragged in from the AI panel.
// The import work itself is the ProjectState's and the video workspace's.

#include "app/ai/ai_audio_drag_payload.h"
#include "app/project/missing_media_dialog_state.h"
#include "app/state/gps_telemetry_match.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kestrovan {

class AiAudioState;
class MediaImportService;
class ProjectState;
struct AudioImportOptions;
struct GpsAsset;
struct MediaStreamProbeResult;

// Dropped paths sorted into four lists, each in the order of the dropped files.
struct DroppedPathGroups {
    QStringList audioPaths, gpsPaths, unsupportedPaths, videoPaths;
    bool operator==(const DroppedPathGroups&) const = default;
};

// The audio extensions accepted by the panel's imports (lower case, without the dot).
const QStringList& timelineAudioExtensions();
bool hasTimelineAudioExtension(const QString& path);

// Each path decides alone: .gpx, then an importable video (so .mp4 and .mov are videos), then audio.
DroppedPathGroups classifyDroppedPaths(const QStringList& paths);
// On the audio tracks an .mp4 or .mov is probed: audio without video is audio, anything else
// (a failed probe too) a video.
using StreamProbe = std::function<QCoro::Task<MediaStreamProbeResult>(QString path)>;
QCoro::Task<DroppedPathGroups> classifyDroppedPathsForAudioArea(QStringList paths, StreamProbe probe);

// "Use this GPS file for <n> matching video clip(s)?" and "GPS combined with <n> video clip(s)." for
// the number of different video clips among the matches.
int distinctMatchedClipCount(const std::vector<GpsTelemetryMatch>& matches);
QString gpsMatchQuestion(int clipCount);
QString gpsCombinedMessage(int clipCount);
// A failure's text as the user sees it: the first "Exception: " removed.
QString userFacingFailure(const QString& text);

inline const QString kGpsImportFailedMessage = QStringLiteral("Could not import GPS data from that GPX file.");
inline const QString kAudioImportFailedMessage = QStringLiteral(
    "Could not import audio. The file may have no decodable audio stream, or FFmpeg could not read its duration.");
inline const QString kUnsupportedFileMessage = QStringLiteral("Unsupported file type.");

class TimelineImports final : public QObject, public TimelinePanelLayer {
    Q_OBJECT
public:
    explicit TimelineImports(TimelinePanelContext& panel);
    ~TimelineImports() override;

    // --- Seams (tests replace them). ---
    // The system's open dialog for several files; an empty list when cancelled.
    std::function<QCoro::Task<QStringList>(std::vector<MediaFileTypeGroup> groups)> openMediaFiles;
    // The "GPS match found" question; true when the user accepts.
    std::function<QCoro::Task<bool>(std::vector<GpsTelemetryMatch> matches, QString question)> askGpsMatch;
    StreamProbe probeStreams;
    void setAiAudioState(AiAudioState* state);

    // --- The toolbar's buttons. ---
    QCoro::Task<> importGpsFromPicker();
    QCoro::Task<> importAudioFromPicker();
    QCoro::Task<> offerGpsMatches(GpsAsset asset);

    // --- Files from the system (panel coordinates). ---
    void updateMediaDropPreview(QPointF panelPoint);
    void clearMediaDropPreview(bool clearLastPreview = false);
    QCoro::Task<> handleMediaDrop(QStringList paths, QPointF panelPoint);
    QCoro::Task<> importDroppedFiles(QStringList paths, int track, double timeMs, double trackAreaY);
    double mediaDropTimeAt(double panelX) const;
    bool mediaDropHovering() const;
    std::optional<int> lastMediaDropNewTrack() const { return lastNewTrack_; }
    std::optional<double> lastMediaDropMs() const { return lastMs_; }

    // --- AI music. ---
    QCoro::Task<> dropAiTrack(AiMedia track, double timeMs);

    // Layer hooks: system file drags and AI track drops; the accent top border while files hover.
    bool dragMove(QDragMoveEvent& event) override;
    void dragLeave() override;
    bool drop(QDropEvent& event) override;
    void paintTrackArea(QPainter& painter) override;
    void paintTop(QPainter& painter) override;

private:
    bool shown() const;
    void showMessage(const QString& text);
    // The workspace's import, none while the panel runs without a workspace.
    MediaImportService* importService() const;
    int highestVideoTrack() const;
    // The video track under a track-area y for files dragged over it: read against the tracks as they
    // stand, without the new track's row that the preview shows above them (that row pushes the
    // tracks down, and must not take the place of the track the pointer moves on to).
    int videoTrackForDrop(double trackY) const;

    QPointer<QObject> aiAudio_;  // the AiAudioState
    std::optional<int> lastNewTrack_;
    std::optional<double> lastMs_;
};

}  // namespace kestrovan
