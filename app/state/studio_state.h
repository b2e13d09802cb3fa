#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrovan {

// The video loaded into the single-video workspace, as the export reads it.
struct LoadedVideo {
    QString path;
    int width = 0;
    int height = 0;
    int containerRotation = 0;  // whole degrees
    int previewRotation = 0;    // whole degrees

    bool operator==(const LoadedVideo&) const = default;
};

// The studio's shared state. So far it holds what the export reads and the export status it
// shows; every write announces itself once through changed().
class StudioState : public QObject {
    Q_OBJECT
public:
    explicit StudioState(QObject* parent = nullptr);

    const std::optional<LoadedVideo>& loadedVideo() const { return loadedVideo_; }
    void setLoadedVideo(std::optional<LoadedVideo> video);
    std::optional<QString> videoPath() const;

    // The chosen output height, or none for the source size.
    std::optional<int> exportResolution() const { return exportResolution_; }
    void setExportResolution(std::optional<int> height);

    // (container rotation + preview rotation) in 0..359.
    int loadedVideoRotation() const;
    bool isQuarterTurn() const;
    int displayVideoWidth() const;
    int displayVideoHeight() const;

    bool exportRunning() const { return exportRunning_; }
    double exportProgress() const { return exportProgress_; }
    const QString& exportStatus() const { return exportStatus_; }
    const std::optional<QString>& exportError() const { return exportError_; }
    const std::optional<QString>& exportOutputDirectory() const { return exportOutputDirectory_; }
    const QStringList& exportOutputPaths() const { return exportOutputPaths_; }

    void setExportRunning(const QString& status);
    void setExportStage(const QString& status, double fraction);
    void setExportComplete(const QStringList& paths, const QString& folder);
    // Canceled and failed keep the folder and paths of the last finished export.
    void setExportCanceled();
    void setExportFailed(const QString& error);

signals:
    void changed();

private:
    std::optional<LoadedVideo> loadedVideo_;
    std::optional<int> exportResolution_;
    bool exportRunning_ = false;
    double exportProgress_ = 0;
    QString exportStatus_;
    std::optional<QString> exportError_;
    std::optional<QString> exportOutputDirectory_;
    QStringList exportOutputPaths_;
};

}  // namespace kestrovan
