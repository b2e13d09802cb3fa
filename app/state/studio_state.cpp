#include "app/state/studio_state.h"

#include <algorithm>

namespace kestrovan {

StudioState::StudioState(QObject* parent) : QObject(parent) {}

void StudioState::setLoadedVideo(std::optional<LoadedVideo> video) {
    loadedVideo_ = std::move(video);
    emit changed();
}

std::optional<QString> StudioState::videoPath() const {
    if (!loadedVideo_) return std::nullopt;
    return loadedVideo_->path;
}

void StudioState::setExportResolution(std::optional<int> height) {
    exportResolution_ = height;
    emit changed();
}

int StudioState::loadedVideoRotation() const {
    if (!loadedVideo_) return 0;
    const int sum = (loadedVideo_->containerRotation + loadedVideo_->previewRotation) % 360;
    return sum < 0 ? sum + 360 : sum;
}

bool StudioState::isQuarterTurn() const {
    const int rotation = loadedVideoRotation();
    return rotation == 90 || rotation == 270;
}

int StudioState::displayVideoWidth() const {
    if (!loadedVideo_) return 0;
    return isQuarterTurn() ? loadedVideo_->height : loadedVideo_->width;
}

int StudioState::displayVideoHeight() const {
    if (!loadedVideo_) return 0;
    return isQuarterTurn() ? loadedVideo_->width : loadedVideo_->height;
}

void StudioState::setExportRunning(const QString& status) {
    exportRunning_ = true;
    exportProgress_ = 0;
    exportStatus_ = status;
    exportError_.reset();
    exportOutputDirectory_.reset();
    exportOutputPaths_.clear();
    emit changed();
}

void StudioState::setExportStage(const QString& status, double fraction) {
    exportProgress_ = std::clamp(fraction, 0.0, 1.0);
    exportStatus_ = status;
    emit changed();
}

void StudioState::setExportComplete(const QStringList& paths, const QString& folder) {
    exportRunning_ = false;
    exportProgress_ = 1;
    exportStatus_ = QStringLiteral("Export complete");
    exportError_.reset();
    exportOutputDirectory_ = folder;
    exportOutputPaths_ = paths;
    emit changed();
}

void StudioState::setExportCanceled() {
    exportRunning_ = false;
    exportProgress_ = 0;
    exportStatus_ = QStringLiteral("Export canceled");
    exportError_.reset();
    emit changed();
}

void StudioState::setExportFailed(const QString& error) {
    exportRunning_ = false;
    exportProgress_ = 0;
    exportStatus_ = QStringLiteral("Export failed");
    exportError_ = error;
    emit changed();
}

}  // namespace kestrovan
