#pragma once

#include "app/models/overlay_catalog.h"
#include "app/state/overlay_ui_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace kestrovan {

class DesktopAnalytics;

// The editor's UI state: open panels, the selected overlay kind, where each overlay kind sits, the
// loaded video and its rotations, and the export status fields. Most UI events reach analytics
// through it, with properties describing the editor at that moment.
class StudioState : public QObject {
    Q_OBJECT
public:
    explicit StudioState(DesktopAnalytics* analytics = nullptr, QObject* parent = nullptr);
    ~StudioState() override;

    // Reporting.
    void trackEvent(const QString& name, const QVariantMap& properties = {});
    void trackOverlayEvent(const QString& name, const QString& overlayId, const QVariantMap& extra = {});
    void trackOverlaySettingChanged(const QString& overlayId, const QString& setting, const QVariant& value = {});
    void trackSelectedOverlaySetting(const QString& setting, const QVariant& value);
    // The reported text of a setting value: "true"/"false", whole numbers in digits, real numbers in
    // their shortest form with ".0" when whole, colours as their ARGB number, texts as they are.
    static QString settingValueText(const QVariant& value);

    std::vector<OverlayDefinition> enabledOverlays() const;
    std::vector<OverlayDefinition> videoOverlays() const;
    static const OverlayDefinition* overlayDefinition(const QString& overlayId);

    // Panels.
    std::optional<QString> leftPanel() const { return leftPanel_; }
    std::optional<QString> rightPanel() const { return rightPanel_; }
    std::optional<OverlayCategoryId> gaugesCategoryFilter() const { return gaugesCategoryFilter_; }
    void setGaugesCategoryFilter(std::optional<OverlayCategoryId> filter);
    std::optional<QString> selectedOverlayId() const { return selectedOverlayId_; }
    void openAccountPanel();
    void toggleAiAudioPanel();
    void toggleRightPanel(const QString& panelId);
    void closeRightPanel();
    void toggleInsta360Panel() { toggleRightPanel(QStringLiteral("insta360")); }
    void openInsta360Panel();
    void openOverlayPanel();
    void openTransitionPanel();
    void closePanel();

    // Video and rotation.
    std::optional<QString> videoPath() const { return videoPath_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }
    int containerRotation() const { return containerRotation_; }
    int previewRotation() const { return previewRotation_; }
    double videoPositionMs() const { return videoPositionMs_; }
    void setVideoPositionMs(double positionMs) { videoPositionMs_ = positionMs; }
    void setVideo(const QString& path);
    static QString fileExtensionOf(const QString& path);
    void closeVideo();
    void setVideoSize(int width, int height);
    void assignPreviewRotation(int degrees) { previewRotation_ = normalizeRotation(degrees); }
    void assignContainerRotation(int degrees) { containerRotation_ = normalizeRotation(degrees); }
    void setPreviewRotation(int degrees);
    void rotatePreviewClockwise() { setPreviewRotation(previewRotation_ + 90); }
    void setDetectedRotation(int degrees);
    // (container rotation + preview rotation) in 0..359; a quarter turn swaps the displayed sides.
    int loadedVideoRotation() const { return normalizeRotation(containerRotation_ + previewRotation_); }
    bool isQuarterTurn() const;
    int displayVideoWidth() const;
    int displayVideoHeight() const;
    static int normalizeRotation(int degrees);

    // Overlay placement.
    OverlayUiState overlayState(const QString& overlayId) const { return overlayStates_.value(overlayId); }
    bool isOverlayEnabled(const QString& overlayId) const;
    static bool isSquareGauge(const QString& overlayId);
    static QSizeF normalizeOverlaySize(const QString& overlayId, QSizeF size);
    static QPointF clampOverlayOffset(QPointF offset, QSizeF size);
    static QSizeF defaultOverlaySize(const QString& overlayId);
    void selectOverlay(const QString& overlayId);
    void moveOverlayToVideo(const QString& overlayId, QPointF point);
    void setOverlayGeometry(const QString& overlayId, QPointF offset, QSizeF size);
    void trackOverlayResized(const QString& overlayId);
    void trackOverlayMoved(const QString& overlayId);
    void setOverlaySurface(const QString& overlayId);
    void resetOverlay(const QString& overlayId);
    static QString sizeBucket(double fraction);

    // The chosen output height, or none for the source size.
    std::optional<int> exportResolution() const { return exportResolution_; }
    void setExportResolution(std::optional<int> height);

    // Export status, written only by the export pipeline through the setters below.
    bool exportRunning() const { return exportRunning_; }
    double exportProgress() const { return exportProgress_; }
    const QString& exportStatus() const { return exportStatus_; }
    const std::optional<QString>& exportError() const { return exportError_; }
    const std::optional<QString>& exportOutputDirectory() const { return exportOutputDirectory_; }
    const QStringList& exportedFiles() const { return exportedFiles_; }

    void setExportRunning(const QString& status);
    void setExportStage(const QString& status, double fraction);
    void setExportComplete(const QStringList& paths, const QString& folder);
    // Canceled and failed keep the folder and files of the last finished export.
    void setExportCanceled();
    void setExportFailed(const QString& error);

signals:
    void changed();

private:
    QVariantMap overlayProperties(const QString& overlayId) const;
    void setRightPanel(const QString& panelId, const QString& openedEvent, const QVariantMap& properties = {});

    QPointer<DesktopAnalytics> analytics_;
    QHash<QString, OverlayUiState> overlayStates_;
    std::optional<OverlayCategoryId> gaugesCategoryFilter_;
    std::optional<QString> leftPanel_;
    std::optional<QString> selectedOverlayId_;
    std::optional<QString> rightPanel_;
    std::optional<QString> videoPath_;
    int videoWidth_ = 1920;
    int videoHeight_ = 1080;
    int containerRotation_ = 0;
    int previewRotation_ = 0;
    double videoPositionMs_ = 0;
    std::optional<int> exportResolution_;
    bool exportRunning_ = false;
    double exportProgress_ = 0;
    QString exportStatus_ = QStringLiteral("Ready to export");
    std::optional<QString> exportError_;
    std::optional<QString> exportOutputDirectory_;
    QStringList exportedFiles_;
};

}  // namespace kestrovan
