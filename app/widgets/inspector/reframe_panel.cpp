/*
 * Shows the reframing controls for the clip under the playhead: yaw, pitch, roll and field of view
 * for a spherical clip, or crop centre and zoom for a flat one, with a keyframe row below.
 * Insta360ReframePanel refreshes when the studio, the project or the playhead changes, picks the
 * matching control set and gives it the clip id, which makes it reread the project. Edits of the
 * view are written to ProjectState, preview calibration to StudioState. Display and edit both
 * start from the highlighted keyframe if there is one, so the two must agree on which keyframe is
 * current.
 */
#include "app/widgets/inspector/reframe_panel.h"
#include "app/widgets/common/theme.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/canvas_geometry.h"
#include "app/widgets/common/message_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {


QString reframeOutlinedButtonSheet() {
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2px; padding: 6px 10px; color: %3; background: transparent; }")
        .arg(themeCss(kThemeBorderRgb)).arg(kThemeRadiusControl).arg(themeCss(kThemeTextRgb));
}

struct FovPreset {
    const char* label;
    const char* id;
};
// refresh pairs presets_[index] with kPresets[index], so the chips are created from this array in
// its order. The id is what the project receives and what a viewport's fovPresetId is compared
// with; the label is display text.
constexpr FovPreset kPresets[] = {{"Linear", "linear"}, {"Ultra Wide", "ultrawide"}, {"MegaView", "megaview"},
                                  {"Globe", "globe"},   {"Narrow", "narrow"}};

QToolButton* iconButton(const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(inspectorIcon(icon, 18, kThemeMuted));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* reframeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(kThemeDividerRgb)));
    return line;
}

QHBoxLayout* titleRow(const QString& title, QToolButton* action, QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->addWidget(themeLabel(title, kThemeFontBodyLarge, QFont::DemiBold, kThemeText, parent), 1);
    row->addWidget(action);
    return row;
}

QString wholeText(double value) { return QString::number(std::lround(value)); }

void showUndoMessage(QWidget* view, ProjectState* project, const QString& text) {
    // The message may still be up when the project is gone, so its action holds a QPointer and
    // then does nothing.
    QPointer<ProjectState> state(project);
    MessageBar::showOn(view, text, QStringLiteral("Undo"), [state] {
        if (state) state->undo();
    });
}

// Converts the playhead from timeline time to source time at a one-to-one rate: a clip starting at
// 10000 ms on the timeline with sourceInMs 2000 gives 5000 for a playhead at 13000. The result is
// not limited to the clip's range.
double playheadSourceMs(const ProjectState& project, const VideoClip& clip) {
    return clip.sourceInMs + project.playheadMs() - clip.timelineStartMs;
}

}  // namespace

// Gives a keyframe's distance from the clip's in point as minutes and seconds: 75400 with an in
// point of 10000 is 65.4 s and reads 1:05. Fractions are cut off, times before the in point read
// 0:00, and minutes run on past 59, so 3725 s reads 62:05.
QString reframeKeyframePositionText(double sourceTimeMs, double sourceInMs) {
    const double seconds = std::max(0.0, (sourceTimeMs - sourceInMs) / 1000.0);
    // Converting an infinite double to long would be undefined, so a value that is not finite
    // counts as 0.
    const long whole = std::isfinite(seconds) ? long(std::floor(seconds)) : 0;
    return QString::number(whole / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
}

FractionRect zoomedCropRect(const FractionRect& current, double zoom) {
    const double z = std::clamp(zoom, 1.0, 20.0);
    const double ratio = current.height > 0 ? current.width / current.height : 1.0;
    double width = std::clamp(1.0 / z, 0.05, 1.0);
    double height = width / ratio;
    // A narrow crop reaches full height before full width: with a ratio of 0.5, zoom 1 asks for a
    // height of 2, so the height is held at 1 and the width becomes 0.5. Zooms from 1 to 2
    // therefore give the same crop at that ratio.
    if (height > 1) {
        height = 1;
        width = std::clamp(ratio, 0.05, 1.0);
    }
    const double cx = current.left + current.width / 2, cy = current.top + current.height / 2;
    return clampCropRect({cx - width / 2, cy - height / 2, width, height});
}

// Moves the crop without resizing it; a missing coordinate keeps the current centre on that axis.
// A centre x of 0.7 with a width of 0.4 puts the left edge at 0.5, while 0.9 would put the right
// edge at 1.1, which is left to clampCropRect.
FractionRect movedCropRect(const FractionRect& current, std::optional<double> centreX, std::optional<double> centreY) {
    const double cx = centreX.value_or(current.left + current.width / 2);
    const double cy = centreY.value_or(current.top + current.height / 2);
    return clampCropRect({cx - current.width / 2, cy - current.height / 2, current.width, current.height});
}

// ---- Keyframe row

ReframeKeyframeRow::ReframeKeyframeRow(ProjectState& project, bool spherical, QWidget* parent)
    : QWidget(parent), project_(&project), spherical_(spherical) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingSmall);
    status_ = themeLabel(QString(), kThemeFontBody, QFont::Medium, kThemeText, this);
    column->addWidget(status_);
    auto* row = new QHBoxLayout();
    row->setSpacing(2);
    previous_ = iconButton(QStringLiteral("chevron_left"), QStringLiteral("Previous keyframe"), this);
    add_ = iconButton(QStringLiteral("diamond"), QStringLiteral("Add keyframe at playhead"), this);
    delete_ = iconButton(QStringLiteral("delete"), QStringLiteral("Delete keyframe at playhead"), this);
    next_ = iconButton(QStringLiteral("chevron_right"), QStringLiteral("Next keyframe"), this);
    // Created without a tooltip: refresh sets tooltip, accessible name and icon from the lock
    // state when a keyframe is highlighted, and hides the button otherwise.
    lock_ = iconButton(QStringLiteral("lock_open"), QString(), this);
    for (QToolButton* button : {previous_, add_, delete_, next_, lock_}) row->addWidget(button);
    row->addStretch(1);
    clear_ = new QPushButton(QStringLiteral("Clear all keyframes"), this);
    clear_->setStyleSheet(reframeOutlinedButtonSheet());
    clear_->setCursor(Qt::PointingHandCursor);
    row->addWidget(clear_);
    column->addLayout(row);

    // The second argument is the direction: true goes to the previous keyframe, false to the next.
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (project_) project_->selectAdjacentReframeKeyframe(clipId_, true);
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        if (project_) project_->selectAdjacentReframeKeyframe(clipId_, false);
    });
    connect(add_, &QToolButton::clicked, this, [this] {
        if (project_) project_->setKeyframeAtPlayhead(clipId_);
    });
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (!project_) return;
        // The highlighted keyframe goes, even when it lies away from the playhead.
        if (current_) project_->selectReframeKeyframe(clipId_, current_->first, false);
        // This call takes no keyframe time, so selecting the highlighted keyframe first is what
        // directs the deletion to it.
        project_->deleteReframeKeyframeAtPlayhead(clipId_);
        showUndoMessage(this, project_, QStringLiteral("Keyframe deleted"));
    });
    connect(lock_, &QToolButton::clicked, this, [this] {
        // Passes the opposite of the lock state seen at the last refresh, together with the
        // keyframe's source time, so the button toggles.
        if (project_ && current_) project_->setReframeKeyframeLock(clipId_, !current_->second, current_->first);
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (!project_) return;
        project_->clearReframeKeyframes(clipId_);
        showUndoMessage(this, project_, QStringLiteral("Cleared all keyframes"));
    });
}

// current holds the highlighted keyframe's source time and its lock flag. It takes precedence over
// the count in the status line; without it the line reads "Static view" for 0, "1 keyframe" for 1
// and "3 keyframes" for 3.
void ReframeKeyframeRow::refresh(int keyframeCount, std::optional<std::pair<double, bool>> current) {
    // The delete and lock handlers act on this stored copy, so it has to be replaced on each
    // refresh, by an empty value as well.
    current_ = current;
    status_->setText(current ? QStringLiteral("Editing keyframe")
                     : keyframeCount > 0
                         ? QString::number(keyframeCount) + QStringLiteral(" keyframe") + (keyframeCount == 1 ? QString() : QStringLiteral("s"))
                         : QStringLiteral("Static view"));
    const QString deleteTip = current ? QStringLiteral("Delete the highlighted keyframe") : QStringLiteral("Delete keyframe at playhead");
    delete_->setToolTip(deleteTip);
    delete_->setAccessibleName(deleteTip);
    lock_->setVisible(current.has_value());
    if (current) {
        const bool locked = current->second;
        const QString tip = locked ? (spherical_ ? QStringLiteral("Unlock position (resume gliding)") : QStringLiteral("Unlock position"))
                                   : (spherical_ ? QStringLiteral("Lock position \u2014 hold this view, then cut") : QStringLiteral("Lock position"));
        lock_->setToolTip(tip);
        lock_->setAccessibleName(tip);
        lock_->setIcon(inspectorIcon(locked ? QStringLiteral("lock") : QStringLiteral("lock_open"), 18, locked ? kThemePrimary : kThemeMuted));
        lock_->setProperty("iconColor", (locked ? kThemePrimary : kThemeMuted).rgba());
    }
    clear_->setVisible(keyframeCount > 0);
}

// ---- 360-degree controls

struct Insta360ReframeControls::Derived {
    // A copy, so it stays valid when a later write changes the project's clips.
    VideoClip clip;
    int keyframeCount = 0;
    std::optional<ReframeKeyframe> current;
    // Source time at which an edit is to be written; empty when the clip has keyframes but none is
    // highlighted.
    std::optional<double> targetMs;
    SphericalViewport shown;
};

Insta360ReframeControls::Insta360ReframeControls(StudioState& studio, ProjectState& project, QWidget* parent)
    : QWidget(parent), studio_(&studio), project_(&project) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    reset_ = iconButton(QStringLiteral("restart"), QStringLiteral("Reset static view"), this);
    column->addLayout(titleRow(QStringLiteral("View"), reset_, this));
    hint_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeMuted, this);
    column->addWidget(hint_);
    auto* chips = new QWidget(this);
    auto* chipRow = new WrapLayout(chips, 8);
    for (const FovPreset& preset : kPresets) {
        auto* chip = new FilterChip(QLatin1String(preset.label), chips);
        chipRow->addWidget(chip);
        presets_.push_back(chip);
        connect(chip, &QPushButton::clicked, this, [this, id = QLatin1String(preset.id)] {
            if (project_) project_->applyFovPreset(clipId_, id);
            refresh();
        });
    }
    column->addWidget(chips);
    // The row order is shared with moveView, which maps fields 0 to 3 to yaw, pitch, roll and FOV,
    // and with refresh, which fills view_ by the same indices.
    const std::pair<const char*, std::pair<double, double>> viewRows[] = {
        {"Yaw", {-180, 180}}, {"Pitch", {-90, 90}}, {"Roll", {-180, 180}}, {"FOV", {30, 170}}};
    for (int field = 0; field < 4; ++field) {
        auto* row = new InspectorSliderRow(QLatin1String(viewRows[field].first), viewRows[field].second.first,
                                           viewRows[field].second.second, this);
        view_[field] = row;
        row->editAsOneStep(project_, nullptr);
        row->onMove = [this, field](double value) { moveView(field, value); };
        column->addWidget(row);
    }
    column->addWidget(reframeDivider(this));
    calibrationReset_ = iconButton(QStringLiteral("restart"), QStringLiteral("Reset preview calibration"), this);
    column->addLayout(titleRow(QStringLiteral("Preview calibration"), calibrationReset_, this));
    connect(calibrationReset_, &QToolButton::clicked, this, [this] {
        if (studio_) studio_->resetInsta360RealtimeCalibration();
    });
    // Here too the index fixes the meaning: the handler below and refresh both read 0 to 3 as
    // blend, radius, lens and rear. These rows write to StudioState and not to the project, and do
    // without editAsOneStep.
    const std::pair<const char*, std::pair<double, double>> calibrationRows[] = {
        {"Blend", {0, 0.3}}, {"Radius", {0.43, 0.56}}, {"Lens", {92, 114}}, {"Rear", {-180, 180}}};
    for (int field = 0; field < 4; ++field) {
        auto* row = new InspectorSliderRow(QLatin1String(calibrationRows[field].first), calibrationRows[field].second.first,
                                           calibrationRows[field].second.second, this);
        calibration_[field] = row;
        row->onMove = [this, field](double value) {
            if (!studio_) return;
            NativeSphericalPreviewCalibration::Changes changes;
            if (field == 0) changes.seamBlendWidth = value;
            if (field == 1) changes.radiusScale = value;
            if (field == 2) changes.maxThetaDeg = value;
            if (field == 3) changes.backRotationDeg = value;
            studio_->setInsta360RealtimeCalibration(studio_->insta360RealtimeCalibration().copyWith(changes));
        };
        column->addWidget(row);
    }
    column->addWidget(reframeDivider(this));
    keyframes_ = new ReframeKeyframeRow(project, true, this);
    column->addWidget(keyframes_);
    connect(reset_, &QToolButton::clicked, this, [this] {
        if (!project_) return;
        project_->resetClipView(clipId_);
        showUndoMessage(this, project_, QStringLiteral("View reset"));
    });
}

// The keyframe row needs the same id before refresh so that its buttons act on the clip being
// displayed. The panel calls this on each of its refreshes while a spherical clip is active,
// whether or not the id changed.
void Insta360ReframeControls::setClipId(const QString& clipId) {
    clipId_ = clipId;
    keyframes_->setClipId(clipId);
    refresh();
}

// Collects what both refresh and moveView need, so that a slider edit starts from the same
// keyframe and viewport that are on display. Empty when the project is gone or the clip id no
// longer resolves.
std::optional<Insta360ReframeControls::Derived> Insta360ReframeControls::derive() const {
    if (!project_) return std::nullopt;
    const VideoClip* clip = project_->videoClipById(clipId_);
    if (!clip) return std::nullopt;
    Derived d{.clip = *clip};
    const Insta360ClipSettings settings = clip->insta360.value_or(Insta360ClipSettings{});
    d.keyframeCount = int(settings.keyframes.size());
    d.current = project_->currentReframeKeyframe(*clip);
    const double playheadSource = playheadSourceMs(*project_, *clip);
    // A highlighted keyframe is edited at its own time, even if the playhead is elsewhere. Without
    // keyframes the playhead's source time is used. With keyframes but none highlighted, targetMs
    // stays empty and setClipViewport is called without a time.
    if (d.current) d.targetMs = d.current->sourceTimeMs;
    else if (d.keyframeCount == 0) d.targetMs = playheadSource;
    d.shown = d.current ? d.current->viewport : project_->sphericalViewportAt(*clip, playheadSource);
    return d;
}

// Starts from the displayed viewport and changes one value, so the other three carry over: with
// yaw 30 and pitch 10 shown, moving pitch to 20 writes yaw 30 and pitch 20.
void Insta360ReframeControls::moveView(int field, double value) {
    const std::optional<Derived> d = derive();
    if (!d) return;
    // The view is also filed under the linear preset, whichever one was shown before, so moving a
    // slider can change which chip refresh selects.
    SphericalViewport::Changes changes{.fovPresetId = QStringLiteral("linear")};
    if (field == 0) changes.yawDeg = value;
    if (field == 1) changes.pitchDeg = value;
    if (field == 2) changes.rollDeg = value;
    if (field == 3) changes.fovDeg = value;
    project_->setClipViewport(clipId_, d->shown.copyWith(changes), d->targetMs);
}

void Insta360ReframeControls::refresh() {
    const std::optional<Derived> d = derive();
    if (!d) return;
    reset_->setToolTip(d->current ? QStringLiteral("Reset highlighted keyframe view") : QStringLiteral("Reset static view"));
    if (d->keyframeCount == 0) {
        hint_->setText(QStringLiteral("Drag to pan \u00B7 scroll to zoom \u00B7 Shift+drag to roll. Your first move starts a keyframe; add more with \u25C6."));
    } else if (!d->current) {
        hint_->setText(QStringLiteral("Drag to adjust the highlighted keyframe \u00B7 \u25C6 adds a new one."));
    } else {
        hint_->setText(QStringLiteral("Editing the keyframe at ") + reframeKeyframePositionText(d->current->sourceTimeMs, d->clip.sourceInMs) +
                       QStringLiteral(" \u00B7 drag adjusts it, \u25C6 adds a new one."));
    }
    for (size_t index = 0; index < presets_.size(); ++index) {
        presets_[index]->setSelected(d->shown.fovPresetId == QLatin1String(kPresets[index].id));
    }
    const SphericalViewport& v = d->shown;
    view_[0]->display(v.yawDeg, wholeText(v.yawDeg));
    view_[1]->display(v.pitchDeg, wholeText(v.pitchDeg));
    view_[2]->display(v.rollDeg, wholeText(v.rollDeg));
    view_[3]->display(v.fovDeg, wholeText(v.fovDeg));
    if (studio_) {
        const NativeSphericalPreviewCalibration& c = studio_->insta360RealtimeCalibration();
        // Two and three decimals suit the narrow ranges 0 to 0.3 and 0.43 to 0.56, where whole
        // numbers would hide the change.
        calibration_[0]->display(c.seamBlendWidth, QString::number(c.seamBlendWidth, 'f', 2));
        calibration_[1]->display(c.radiusScale, QString::number(c.radiusScale, 'f', 3));
        calibration_[2]->display(c.maxThetaDeg, wholeText(c.maxThetaDeg));
        calibration_[3]->display(c.backRotationDeg, wholeText(c.backRotationDeg));
    }
    std::optional<std::pair<double, bool>> current;
    if (d->current) current = std::make_pair(d->current->sourceTimeMs, d->current->lockAfter);
    keyframes_->refresh(d->keyframeCount, current);
}

// ---- Flat controls

FlatReframeControls::FlatReframeControls(ProjectState& project, QWidget* parent) : QWidget(parent), project_(&project) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    reset_ = iconButton(QStringLiteral("restart"), QStringLiteral("Reset clip view"), this);
    column->addLayout(titleRow(QStringLiteral("View"), reset_, this));
    connect(reset_, &QToolButton::clicked, this, [this] {
        if (!project_) return;
        project_->resetClipView(clipId_);
        showUndoMessage(this, project_, QStringLiteral("View reset"));
    });
    auto* buttons = new QHBoxLayout();
    fit_ = new QPushButton(QStringLiteral("Fit Source"), this);
    fill_ = new QPushButton(QStringLiteral("Fill Canvas"), this);
    for (QPushButton* button : {fit_, fill_}) {
        button->setStyleSheet(reframeOutlinedButtonSheet());
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    // Fit Source discards the clip's keyframes before it switches the frame mode, whereas Fill
    // Canvas switches to crop and then calls resetClipView, as the reset button does.
    connect(fit_, &QPushButton::clicked, this, [this] {
        if (!project_) return;
        project_->clearReframeKeyframes(clipId_);
        project_->setClipFrameMode(clipId_, ClipFrameMode::fit);
    });
    connect(fill_, &QPushButton::clicked, this, [this] {
        if (!project_) return;
        project_->setClipFrameMode(clipId_, ClipFrameMode::crop);
        project_->resetClipView(clipId_);
    });
    // X and Y are the crop's centre as fractions of the source, so 0.5 is the middle; applyRect
    // and refresh use the same order of rows. The zoom slider ends at 12, while zoomedCropRect and
    // the displayed text go up to 20.
    const std::pair<const char*, std::pair<double, double>> rows[] = {{"X", {0, 1}}, {"Y", {0, 1}}, {"Zoom", {1, 12}}};
    for (int index = 0; index < 3; ++index) {
        auto* row = new InspectorSliderRow(QLatin1String(rows[index].first), rows[index].second.first, rows[index].second.second, this);
        rows_[index] = row;
        row->editAsOneStep(project_, nullptr);
        row->onMove = [this, index](double value) { applyRect(index, value); };
        column->addWidget(row);
    }
    column->addWidget(reframeDivider(this));
    keyframes_ = new ReframeKeyframeRow(project, false, this);
    column->addWidget(keyframes_);
}

void FlatReframeControls::setClipId(const QString& clipId) {
    clipId_ = clipId;
    keyframes_->setClipId(clipId);
    refresh();
}

// Works out the new crop from the displayed one, then stores it. Row 0 moves x, row 1 moves y and
// row 2 zooms: with a centred crop 0.5 wide, setting X to 0.6 moves its left edge from 0.25 to
// 0.35.
void FlatReframeControls::applyRect(int row, double value) {
    if (!project_) return;
    const VideoClip* found = project_->videoClipById(clipId_);
    if (!found) return;
    // Copied because found points to a clip held by the project, which the writes below change.
    const VideoClip clip = *found;
    const std::optional<FlatReframeKeyframe> current = project_->currentFlatReframeKeyframe(clip);
    const FlatReframeViewport shown = current ? current->viewport : project_->flatViewportAt(clip, playheadSourceMs(*project_, clip));
    const FractionRect& rect = shown.cropRect;
    const FractionRect next = row == 0 ? movedCropRect(rect, value, std::nullopt)
                              : row == 1 ? movedCropRect(rect, std::nullopt, value)
                                         : zoomedCropRect(rect, value);
    // Read before the frame mode is written, so the choice below rests on the clip as it was when
    // the crop was computed.
    const bool hasKeyframes = clip.flatReframe && !clip.flatReframe->keyframes.empty();
    project_->setClipFrameMode(clipId_, ClipFrameMode::crop);
    // A clip with keyframes gets the crop through its reframe viewport, at the highlighted
    // keyframe's time or with no time given when none is highlighted; a clip without keyframes
    // gets a static crop rectangle.
    if (hasKeyframes || current) {
        project_->setFlatReframeViewport(clipId_, shown.withCropRect(next),
                                         current ? std::optional<double>(current->sourceTimeMs) : std::nullopt);
    } else {
        project_->setClipCropRect(clipId_, next);
    }
}

void FlatReframeControls::refresh() {
    if (!project_) return;
    const VideoClip* found = project_->videoClipById(clipId_);
    if (!found) return;
    const VideoClip clip = *found;
    const int count = clip.flatReframe ? int(clip.flatReframe->keyframes.size()) : 0;
    const std::optional<FlatReframeKeyframe> current = project_->currentFlatReframeKeyframe(clip);
    const FlatReframeViewport shown = current ? current->viewport : project_->flatViewportAt(clip, playheadSourceMs(*project_, clip));
    const FractionRect& rect = shown.cropRect;
    reset_->setToolTip(current ? QStringLiteral("Reset highlighted keyframe view") : QStringLiteral("Reset clip view"));
    const double cx = rect.left + rect.width / 2, cy = rect.top + rect.height / 2;
    // The inverse of zoomedCropRect's width: 0.25 of the source reads 4.0x. A width of 0 reads
    // 1.0x, and the clamp uses the same limits of 1 and 20.
    const double zoom = std::clamp(rect.width > 0 ? 1.0 / rect.width : 1.0, 1.0, 20.0);
    rows_[0]->display(cx, QString::number(cx, 'f', 2));
    rows_[1]->display(cy, QString::number(cy, 'f', 2));
    rows_[2]->display(zoom, QString::number(zoom, 'f', 1) + QLatin1Char('x'));
    std::optional<std::pair<double, bool>> highlighted;
    if (current) highlighted = std::make_pair(current->sourceTimeMs, current->lockAfter);
    keyframes_->refresh(count, highlighted);
}

// ---- Panel

Insta360ReframePanel::Insta360ReframePanel(StudioState& studio, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Clip Reframe"), 340,
                          [state = QPointer<StudioState>(&studio)] {
                              if (state) state->closeRightPanel();
                          },
                          {}, parent),
      studio_(&studio), project_(&project) {
    setObjectName(QStringLiteral("Insta360ReframePanel"));
    message_ = themeLabel(QString(), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, this);
    spherical_ = new Insta360ReframeControls(studio, project, this);
    flat_ = new FlatReframeControls(project, this);
    body()->addWidget(message_);
    body()->addWidget(spherical_);
    body()->addWidget(flat_);
    connect(&studio, &StudioState::changed, this, &Insta360ReframePanel::refresh);
    connect(&project, &ProjectState::changed, this, &Insta360ReframePanel::refresh);
    // The playhead has its own notifier, connected separately so that moving it brings up the clip
    // and keyframe at the new position.
    connect(&project.playheadNotifier, &ValueNotifierBase::changed, this, &Insta360ReframePanel::refresh);
    refresh();
}

// Decides which one of the message, the spherical controls and the flat controls is visible. The
// spherical test comes before the flat one, and a clip that passes neither leaves the default, the
// message. The chosen control set gets its clip id before it is made visible, so it does not
// appear with the values of a previous clip.
void Insta360ReframePanel::refresh() {
    if (!project_) return;
    const ActiveSample sample = project_->activeSampleAtPlayhead();
    enum class Shown { message, spherical, flat } shown = Shown::message;
    if (!sample.clip) {
        message_->setText(QStringLiteral("Select a video clip on the timeline to reframe."));
    } else if (project_->isSphericalClipId(sample.clip->clipId)) {
        shown = Shown::spherical;
        spherical_->setClipId(sample.clip->clipId);
    } else if (project_->isFlatClip(sample.clip->clipId)) {
        shown = Shown::flat;
        flat_->setClipId(sample.clip->clipId);
    } else {
        message_->setText(QStringLiteral("Reframe is available for video clips."));
    }
    message_->setVisible(shown == Shown::message);
    spherical_->setVisible(shown == Shown::spherical);
    flat_->setVisible(shown == Shown::flat);
}

}  // namespace kestrovan
