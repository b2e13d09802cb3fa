#pragma once

// The strip under the preview stage: play and pause, position and length, the seek slider with the
// reset markers above it, mute and volume, the canvas-shape bar, "Rotate 90°" and the full-screen
// switch. It holds no state of its own: the workspace hands it every value and callback.

#include "app/widgets/workspace/reset_markers.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;
class QTimer;

namespace kestrovan {

struct PlaybackControlsInputs {
    bool hasVideo = false;
    bool preparing = false;
    bool playing = false;
    bool fullScreen = false;
    int64_t positionMs = 0;
    int64_t lengthMs = 0;
    double volume = 0;
    std::vector<double> tripPointsMs, odoPointsMs, rtPointsMs;
    bool showTrip = false, showOdo = false, showRt = false;
    bool markersEditable = false;
    std::optional<SelectedResetMarker> selectedMarker;

    bool controlsEnabled() const { return hasVideo && !preparing; }
    bool seekingEnabled() const { return controlsEnabled() && lengthMs > 0; }
    std::vector<ResetMarker> markers() const;
    bool operator==(const PlaybackControlsInputs&) const = default;
};

struct PlaybackControlsActions {
    std::function<void()> togglePlay;
    std::function<void(double ms)> seek;
    std::function<void(ResetMarkerKind kind, double ms)> markerTap;
    std::function<void(ResetMarkerKind kind, double ms)> markerRemove;
    std::function<void()> removeSelected;
    std::function<void()> toggleMute;
    std::function<void(double value)> volumeChanged;
    std::function<void()> fullScreenSwitch;
    std::function<void()> rotate;
};

// One marker tag: a tap selects it, a press held for longPressMs removes it.
class ResetMarkerTag : public QWidget {
    Q_OBJECT
public:
    static constexpr int longPressMs = 500;
    ResetMarkerTag(ResetMarker marker, bool selected, QWidget* parent = nullptr);
    const ResetMarker& marker() const { return marker_; }
    bool selected() const { return selected_; }
    std::function<void()> onTap;
    std::function<void()> onLongPress;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ResetMarker marker_;
    bool selected_;
    QTimer* holdTimer_;
    bool longPressed_ = false;
};

class PlaybackControlsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int markerStripHeight = 20;
    explicit PlaybackControlsBar(QWidget* parent = nullptr);

    void setInputs(const PlaybackControlsInputs& inputs);
    const PlaybackControlsInputs& inputs() const { return inputs_; }
    PlaybackControlsActions actions;

    // The place the canvas-shape bar is put in (at most 300 px wide, aligned right).
    QWidget* canvasShapeBarSlot() const { return canvasShapeSlot_; }
    QToolButton* playButton() const { return play_; }
    QToolButton* muteButton() const { return mute_; }
    QToolButton* rotateButton() const { return rotate_; }
    QToolButton* fullScreenButton() const { return fullScreen_; }
    QToolButton* removeButton() const { return remove_; }
    QSlider* seekSlider() const { return seek_; }
    QSlider* volumeSlider() const { return volume_; }
    QLabel* positionLabel() const { return position_; }
    QLabel* lengthLabel() const { return length_; }
    QLabel* hintLabel() const { return hint_; }
    QWidget* markerStrip() const { return strip_; }
    // "muted", "low" or "loud".
    QString volumeIconName() const;
    std::vector<ResetMarkerTag*> markerTags() const;

    // Whether the sound and view controls sit on a second row (the bar is too narrow for one).
    bool stacked() const { return stacked_; }
    // Chooses one row or two for this width; the bar's height hint follows.
    void fitToWidth(int width);
    static constexpr int minimumSeekWidth = 120;

signals:
    // The bar went from one row to two or back; its height hint changed.
    void stackedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildMarkers();
    void placeMarkers();
    std::vector<QWidget*> soundAndView() const;
    int oneRowWidth() const;
    void setStacked(bool stacked);

    PlaybackControlsInputs inputs_;
    bool firstInputs_ = true;
    QToolButton* play_;
    QLabel* position_;
    QWidget* strip_;
    QSlider* seek_;
    QLabel* hint_;
    QToolButton* remove_;
    QLabel* length_;
    QToolButton* mute_;
    QSlider* volume_;
    QWidget* canvasShapeSlot_;
    QToolButton* rotate_;
    QToolButton* fullScreen_;
    bool applying_ = false;
    QHBoxLayout* topRow_ = nullptr;
    QHBoxLayout* bottomRow_ = nullptr;
    bool stacked_ = false;
};

}  // namespace kestrovan
