#pragma once

// The small tool row beside the transport controls: the project's canvas shape ("PROJECT") and the
// framing of the clip at the playhead ("CLIP FRAME" / "CLIP REFRAME"). The bar keeps no state: it
// rebuilds from the project and studio state and every button calls one of five handlers.

#include "app/models/clip_framing.h"
#include "app/models/project_assets.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QMenu;
class QToolButton;
class QLabel;

namespace kestrovan {

class ProjectState;
class StageSource;

struct CanvasPreset {
    QString label;
    int widthRatio = 0;
    int heightRatio = 0;
    QString presetId;
};

// The eleven presets in label-lookup order ("Original" first).
const std::vector<CanvasPreset>& canvasPresets();
// The bar's label for a canvas: "Original" for presetId "source", else a preset of the same ratios,
// else "W:H" as stored.
QString canvasShapeLabel(const ProjectCanvas& canvas);
// Whether the menu checks a preset: "Original" by presetId, any other by its ratios.
bool canvasPresetChecked(const CanvasPreset& preset, const ProjectCanvas& canvas);

// The five workspace handlers behind the bar; each acts on the clip at the playhead when it runs.
class CanvasShapeActions {
public:
    explicit CanvasShapeActions(StageSource& state) : state_(state) {}
    void choosePreset(const QString& presetId);
    void setFrameMode(ClipFrameMode mode);
    void toggleReframe();
    void zoomCrop(double factor);
    void reset();

private:
    StageSource& state_;
};

// A 30-wide box with a 28 × 16 (ratio at least 1) or 16 × 28 outline, aligned right.
class AspectGlyph : public QWidget {
    Q_OBJECT
public:
    explicit AspectGlyph(double ratio, QWidget* parent = nullptr);
    QSize outlineSize() const;
    QSize sizeHint() const override { return {30, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
};

class CanvasShapeBar : public QWidget {
    Q_OBJECT
public:
    explicit CanvasShapeBar(StageSource& state, QWidget* parent = nullptr);
    void rebuild();

    QToolButton* presetButton() const { return presetButton_; }
    QMenu* presetMenu() const { return menu_; }
    QString clipCaption() const;
    // The clip group's buttons by tooltip name: "Show full clip", "crop", "Show more source",
    // "Crop tighter", "reframe", "reset" (the toggles' tooltips change).
    QToolButton* clipButton(const QString& name) const;
    // Opens the preset menu when it is closed, else closes it.
    void togglePresetMenu();

    // The bar is drawn at this fraction of its full size: it scales down (never up) to the width it
    // is given, down to half its size.
    double scale() const { return scale_; }
    static constexpr double smallestScale = 0.5;
    static constexpr int fullHeight = 38;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillMenu(const ProjectCanvas& canvas);
    void applyScale(double scale);
    void fit();
    int widthAt(double scale) const;
    // The clip group follows the clip under the playhead, also when a seek moves it while paused.
    void bindPlayhead();
    void followPlayhead();

    StageSource& state_;
    QPointer<ProjectState> playheadProject_;
    std::optional<QString> followedClipId_;  // the clip under the playhead when the bar last looked
    CanvasShapeActions actions_;
    QToolButton* presetButton_;
    QMenu* menu_;
    QString menuShows_;  // the source ratio and checked presets the menu was last filled with
    QLabel* clipLabel_;
    QToolButton* fullClip_;
    QToolButton* crop_;
    QToolButton* moreSource_;
    QToolButton* tighter_;
    QToolButton* reframe_;
    QToolButton* reset_;
    QWidget* projectGroup_;
    QWidget* clipGroup_;
    QLabel* projectCaption_ = nullptr;
    double scale_ = 1;
};

}  // namespace kestrovan
