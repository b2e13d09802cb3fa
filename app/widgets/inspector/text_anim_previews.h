#pragma once

// Live previews of a title's animation: the hover tile of the Motion tab and the looping preview of
// the text panel. Both draw through the title painter at a chosen clip time, so a preview is
// exactly what the timeline shows.

#include "app/models/text_overlay_data.h"

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace kestrovan {

// The font size in px at which the title fits a box of `box`, within 4 .. 0.36 × height (4 for a
// box too low for that range).
double fittedPreviewFontSize(const TextOverlayData& data, QSizeF box);
// The reference height at which the painter draws the title at its fitted size.
double textPreviewWidthPerFontSize(const TextOverlayData& data, QSizeF box);
// The title, or a copy broken onto two lines when that lets it grow.
TextOverlayData widestTextVariant(const TextOverlayData& data, QSizeF box);
// A title whose content already runs over several lines, broken afresh onto the two lines that let it
// grow when it fits below 13 px as it is; any other title unchanged. The preset stills use it.
TextOverlayData resplitTextVariant(const TextOverlayData& data, QSizeF box);

// A fixed frame of a title at rest that plays one sweep of its animation while the pointer is over it.
class TextAnimPreviewTile : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString label;
        bool selected = false;
        TextOverlayData data;
        double clipDurationMs = 1800;
        double sweepDurationMs = 1800;
        double sweepStartMs = 0;
        double restMs = 400;
        bool operator==(const Config&) const = default;
    };
    static constexpr int tileWidth = 88;
    static constexpr int stripHeight = 34;

    TextAnimPreviewTile(Config config, std::function<void()> onTap, QWidget* parent = nullptr);
    ~TextAnimPreviewTile() override;
    void setConfig(Config config);
    const Config& config() const { return config_; }

    bool hovered() const { return hovered_; }
    // Null until the pointer first enters.
    QVariantAnimation* sweep() const { return sweep_; }
    // The clip time the strip paints now.
    double clipLocalMs() const;
    // The painter's reference height: 17 px text at any size.
    double referenceHeight() const;
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);
    QRectF stripRect() const;
    Config config_;
    std::function<void()> onTap_;
    bool hovered_ = false;
    QVariantAnimation* sweep_ = nullptr;
    QLabel* label_;
    QImage restFrame_;
    bool restFrameStale_ = true;
};

// A title looping through in, hold and out, fitted into whatever box it is given. It runs only
// while it is shown.
class AnimatedAiTextPreview : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedAiTextPreview(TextOverlayData data, QWidget* parent = nullptr);
    void setData(TextOverlayData data);

    // In + out + 2000 ms, 500 ms for each phase without an AI animation.
    static double loopDurationMsOf(const TextOverlayData& data);
    double loopDurationMs() const { return loopDurationOf_; }
    QVariantAnimation* clock() const { return clock_; }
    const TextOverlayData& shownData() const { return shown_; }
    double referenceHeight() const { return referenceHeight_; }
    double clipLocalMs() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    TextOverlayData data_;
    TextOverlayData shown_;
    double referenceHeight_ = 0;
    double loopDurationOf_ = 0;
    QVariantAnimation* clock_;
};

}  // namespace kestrovan
