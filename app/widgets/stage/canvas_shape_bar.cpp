/*
 * Lets the user choose the shape of the project's canvas and frame the clip under the playhead.
 * Clicks go to the actions object, which edits the project, the stage's crop editor id and the
 * studio's right panel; the bar then reads its labels, checks and enabled states back from those
 * in rebuild. A rebuild is set off by a stage change, or by the playhead reaching another clip.
 * When a rebuild changes the texts or the set of buttons, or the bar's width changes, the controls
 * are scaled anew to fit.
 */
#include "app/widgets/stage/canvas_shape_bar.h"

#include "app/widgets/common/shell_icon.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/stage/stage_source.h"

#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QResizeEvent>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace kestrovan {

// The order matters: fillMenu takes entry 0 as the source entry, 1 to 6 as the second section and
// the rest as the last. The source entry has the ratio 0:0, so its id must be tested before its
// numbers are divided or compared.
const std::vector<CanvasPreset>& canvasPresets() {
    static const std::vector<CanvasPreset> presets = {
        {QStringLiteral("Original"), 0, 0, QStringLiteral("source")},
        {QStringLiteral("16:9"), 16, 9, QStringLiteral("landscape")},
        {QStringLiteral("4:3"), 4, 3, QStringLiteral("classic")},
        {QStringLiteral("2.35:1"), 235, 100, QStringLiteral("cinemaWide")},
        {QStringLiteral("21:9"), 21, 9, QStringLiteral("cinema")},
        {QStringLiteral("2:1"), 2, 1, QStringLiteral("twoOne")},
        {QStringLiteral("1.85:1"), 185, 100, QStringLiteral("cinemaFlat")},
        {QStringLiteral("9:16"), 9, 16, QStringLiteral("vertical")},
        {QStringLiteral("3:4"), 3, 4, QStringLiteral("threeFour")},
        {QStringLiteral("4:5"), 4, 5, QStringLiteral("portrait")},
        {QStringLiteral("1:1"), 1, 1, QStringLiteral("square")},
    };
    return presets;
}

// The numbers must match a preset exactly and are not reduced: 235 by 100 reads "2.35:1", while
// 1920 by 1080 reads "1920:1080" and not "16:9". The source id wins over both, whatever the
// canvas's numbers are.
QString canvasShapeLabel(const ProjectCanvas& canvas) {
    if (canvas.presetId == QLatin1String("source")) return QStringLiteral("Original");
    for (const CanvasPreset& p : canvasPresets())
        if (p.presetId != QLatin1String("source") && p.widthRatio == canvas.aspectWidth && p.heightRatio == canvas.aspectHeight)
            return p.label;
    return QStringLiteral("%1:%2").arg(canvas.aspectWidth).arg(canvas.aspectHeight);
}

// The source entry goes by the canvas's id, as its own ratio says nothing; the other entries go by
// their numbers alone.
bool canvasPresetChecked(const CanvasPreset& preset, const ProjectCanvas& canvas) {
    if (preset.presetId == QLatin1String("source")) return canvas.presetId == QLatin1String("source");
    return preset.widthRatio == canvas.aspectWidth && preset.heightRatio == canvas.aspectHeight;
}

// ---- Handlers

namespace {

// What the handlers need to know of the clip under the playhead. From clipAtPlayhead the project
// is set, but the studio may be null. The clip is kept by id, and a handler that needs its current
// framing looks it up again.
struct ClipAtPlayhead {
    ProjectState* project = nullptr;
    StudioState* studio = nullptr;
    QString clipId;
    bool spherical = false;
    bool flat = false;
};

// Empty without a project, with no clip under the playhead, or when the project does not find the
// sampled clip by its id; the handlers then do nothing.
std::optional<ClipAtPlayhead> clipAtPlayhead(StageSource& state) {
    ProjectState* project = state.stageProject();
    if (!project) return std::nullopt;
    const ActiveSample sample = project->activeSampleAtPlayhead();
    if (!sample.clip) return std::nullopt;
    const VideoClip* clip = project->videoClipById(sample.clip->clipId);
    if (!clip) return std::nullopt;
    return ClipAtPlayhead{project, state.stageStudio(), clip->clipId, project->isSphericalClip(*clip), project->isFlatClip(clip->clipId)};
}

// False without a studio, so where this answers true the callers use the studio without a null
// check of their own.
bool insta360Open(const StudioState* studio) { return studio && studio->rightPanel() == QStringLiteral("insta360"); }

}  // namespace

// The source entry has no ratio to set, so it is sent to matchCanvasToClip before the list is
// searched. An id that is not in the list changes nothing.
void CanvasShapeActions::choosePreset(const QString& presetId) {
    ProjectState* project = state_.stageProject();
    if (!project) return;
    if (presetId == QLatin1String("source")) return project->matchCanvasToClip();
    for (const CanvasPreset& p : canvasPresets())
        if (p.presetId == presetId) project->setCanvasAspect(p.widthRatio, p.heightRatio, p.presetId);
}

// Fit is a plain setting, but crop also works as a toggle of the crop controls. Which controls
// these are depends on the clip: a flat one uses the crop editor together with the insta360 panel,
// any other the crop editor alone.
void CanvasShapeActions::setFrameMode(ClipFrameMode mode) {
    const auto c = clipAtPlayhead(state_);
    if (!c) return;
    const bool editorOpen = state_.cropEditorClipId() == c->clipId;
    if (mode == ClipFrameMode::fit) {
        // A flat clip gives up its reframe keyframes when it goes back to showing the full clip.
        if (c->flat) c->project->clearReframeKeyframes(c->clipId);
        c->project->setClipFrameMode(c->clipId, ClipFrameMode::fit);
        if (editorOpen) state_.setCropEditorClipId(std::nullopt);
        return;
    }
    if (c->flat) {
        c->project->setClipFrameMode(c->clipId, ClipFrameMode::crop);
        c->project->ensureFlatReframeSettings(c->clipId);
        // The editor and the panel belong together here. Both open means the press closes both; if
        // either is missing, the press opens the pair, so a half-open state is completed first and
        // closed by the next press.
        if (!editorOpen || !insta360Open(c->studio)) {
            state_.setCropEditorClipId(c->clipId);
            if (c->studio) c->studio->openInsta360Panel();
        } else {
            state_.setCropEditorClipId(std::nullopt);
            if (c->studio) c->studio->closeRightPanel();
        }
        return;
    }
    // Looked up afresh to read its current mode. The first press on a clip not yet cropped turns
    // crop on and opens the editor; later presses leave the mode alone and only open or close the
    // editor. The insta360 panel is closed whenever the editor opens on this path.
    const VideoClip* clip = c->project->videoClipById(c->clipId);
    if (clip && clip->framing.mode != ClipFrameMode::crop) {
        c->project->setClipFrameMode(c->clipId, ClipFrameMode::crop);
        state_.setCropEditorClipId(c->clipId);
        if (insta360Open(c->studio)) c->studio->closeRightPanel();
        return;
    }
    if (editorOpen) {
        state_.setCropEditorClipId(std::nullopt);
    } else {
        state_.setCropEditorClipId(c->clipId);
        if (insta360Open(c->studio)) c->studio->closeRightPanel();
    }
}

// Acts on spherical and flat clips only, and makes sure the clip has its reframe settings before
// the panel changes. Closing the panel also drops the drag override; opening it first closes a
// crop editor, whichever clip that was open for.
void CanvasShapeActions::toggleReframe() {
    const auto c = clipAtPlayhead(state_);
    if (!c || !(c->spherical || c->flat)) return;
    if (c->spherical) c->project->ensureSphericalSettings(c->clipId);
    else c->project->ensureFlatReframeSettings(c->clipId);
    if (insta360Open(c->studio)) {
        c->studio->closeRightPanel();
        state_.setDragOverride(std::nullopt);
        return;
    }
    if (state_.cropEditorClipId()) state_.setCropEditorClipId(std::nullopt);
    if (c->studio) c->studio->toggleRightPanel(QStringLiteral("insta360"));
}

void CanvasShapeActions::zoomCrop(double factor) {
    const auto c = clipAtPlayhead(state_);
    if (!c) return;
    c->project->zoomClipCrop(c->clipId, factor);
}

// Spherical and flat clips have their view reset and keep the crop editor as it is; any other clip
// has its framing reset and the editor closed. The reset happens even when there is no host widget
// to show the message on.
void CanvasShapeActions::reset() {
    const auto c = clipAtPlayhead(state_);
    if (!c) return;
    if (c->spherical || c->flat) {
        c->project->resetClipView(c->clipId);
    } else {
        c->project->resetClipFraming(c->clipId);
        state_.setCropEditorClipId(std::nullopt);
    }
    // The message can outlast the project, so its undo holds a QPointer, which turns null when the
    // project is destroyed.
    QPointer<ProjectState> project = c->project;
    if (QWidget* host = state_.messageHost())
        MessageBar::showOn(host, QStringLiteral("Framing reset."), QStringLiteral("Undo"), [project] {
            if (project && project->canUndo()) project->undo();
        });
}

// ---- Glyph

AspectGlyph::AspectGlyph(double ratio, QWidget* parent) : QWidget(parent), ratio_(ratio) { setFixedSize(30, 28); }

// The ratio only picks one of two outlines: 4:3 and 21:9 both get the wide one, 9:16 and 4:5 the
// tall one. A ratio of exactly 1 counts as wide.
QSize AspectGlyph::outlineSize() const { return ratio_ >= 1 ? QSize(28, 16) : QSize(16, 28); }

void AspectGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSize s = outlineSize();
    p.setPen(QPen(QColor(255, 255, 255, int(0.74 * 255)), 1));
    // The outline sits at the right edge and is centred vertically. The wide one starts at x = 30
    // - 28 + 0.5 = 2.5 and y = (28 - 16) / 2 + 0.5 = 6.5; the halves put the one pixel pen on
    // whole pixels, and the size less 1 keeps it inside.
    p.drawRect(QRectF(width() - s.width() + 0.5, (height() - s.height()) / 2.0 + 0.5, s.width() - 1, s.height() - 1));
}

// ---- Bar

namespace {

QToolButton* iconButton(QWidget* parent, const QString& objectName, const QString& glyph, const QString& tooltip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(glyph);
    b->setToolTip(tooltip);
    // The default for the row; the constructor turns it off again for the buttons that act once
    // and have no state to show.
    b->setCheckable(true);
    b->setMinimumSize(30, 30);
    b->setAutoRaise(true);
    b->setFont(designFont(kThemeFontTitle));
    return b;
}

// Adding the caption and the child to the row makes them children of the group, whatever parent
// they were made with. The row has to stay a QHBoxLayout, because applyScale casts the group's
// layout to that type. The sizes here are those of scale 1.
QWidget* controlGroup(QWidget* parent, QLabel* caption, QWidget* child) {
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("floating-control-group"));
    group->setFixedHeight(38);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(7, 0, 5, 0);
    row->setSpacing(kThemeSpacingSmall);
    caption->setFont(designFont(kThemeFontCaption, QFont::Bold));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(themeWithAlpha(kThemeWhiteRgb, 143))));
    row->addWidget(caption);
    row->addWidget(child);
    return group;
}

}  // namespace

CanvasShapeBar::CanvasShapeBar(StageSource& state, QWidget* parent)
    : QWidget(parent), state_(state), actions_(state) {
    setObjectName(QStringLiteral("canvas-shape-bar"));
    presetButton_ = new QToolButton(this);
    presetButton_->setObjectName(QStringLiteral("canvas-shape-button"));
    presetButton_->setToolTip(QStringLiteral("Canvas shape"));
    presetButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    presetButton_->setMinimumHeight(30);
    presetButton_->setAutoRaise(true);
    presetButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 0 6px; }").arg(themeCss(kThemeWhiteRgb)));
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("canvas-shape-menu"));
    connect(presetButton_, &QToolButton::clicked, this, &CanvasShapeBar::togglePresetMenu);

    auto* clipRow = new QWidget(this);
    auto* clipLayout = new QHBoxLayout(clipRow);
    clipLayout->setContentsMargins(0, 0, 0, 0);
    clipLayout->setSpacing(0);
    fullClip_ = iconButton(clipRow, QStringLiteral("Show full clip"), QString(), QStringLiteral("Show full clip"));
    crop_ = iconButton(clipRow, QStringLiteral("crop"), QString(), QStringLiteral("Crop and keyframe clip"));
    for (auto [button, name] : {std::pair{fullClip_, "fit_frame"}, std::pair{crop_, "crop"}}) {
        button->setIcon(QIcon(shellIcon(QLatin1String(name), 18, kThemeText, button->devicePixelRatioF())));
        button->setIconSize(QSize(18, 18));
    }
    moreSource_ = iconButton(clipRow, QStringLiteral("Show more source"), QStringLiteral("⤢"), QStringLiteral("Show more source"));
    tighter_ = iconButton(clipRow, QStringLiteral("Crop tighter"), QStringLiteral("⤡"), QStringLiteral("Crop tighter"));
    reframe_ = iconButton(clipRow, QStringLiteral("reframe"), QStringLiteral("360"), QStringLiteral("Reframe 360 view"));
    reset_ = iconButton(clipRow, QStringLiteral("reset"), QStringLiteral("↺"), QStringLiteral("Reset clip frame"));
    // These act once per click. The other three stay checkable; Qt flips their check on a click by
    // itself, and rebuild sets it to what the state says.
    for (QToolButton* b : {moreSource_, tighter_, reset_}) b->setCheckable(false);
    for (QToolButton* b : {reframe_, fullClip_, crop_, moreSource_, tighter_, reset_}) clipLayout->addWidget(b);
    connect(fullClip_, &QToolButton::clicked, this, [this] { actions_.setFrameMode(ClipFrameMode::fit); });
    connect(crop_, &QToolButton::clicked, this, [this] { actions_.setFrameMode(ClipFrameMode::crop); });
    connect(moreSource_, &QToolButton::clicked, this, [this] { actions_.zoomCrop(1.12); });
    connect(tighter_, &QToolButton::clicked, this, [this] { actions_.zoomCrop(0.88); });
    connect(reframe_, &QToolButton::clicked, this, [this] { actions_.toggleReframe(); });
    connect(reset_, &QToolButton::clicked, this, [this] { actions_.reset(); });

    clipLabel_ = new QLabel(this);
    projectCaption_ = new QLabel(QStringLiteral("PROJECT"), this);
    projectGroup_ = controlGroup(this, projectCaption_, presetButton_);
    clipGroup_ = controlGroup(this, clipLabel_, clipRow);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kThemeSpacingSmall);
    row->addWidget(projectGroup_);
    row->addWidget(clipGroup_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The project itself may have been exchanged, so the playhead connection is renewed before the
    // controls are read again.
    state_.onStageChanged(this, [this] {
        bindPlayhead();
        rebuild();
    });
    // Needs every button, both captions and both groups to exist, as it goes through them all
    // without null checks; rebuild and the fit it may call need them too.
    applyScale(1);
    bindPlayhead();
    rebuild();
}

// Follows the playhead of the stage's current project. With the same project it returns at once,
// so repeated stage changes do not stack up connections. The clip under the playhead is noted at
// binding, so the first playhead step inside that clip does not cause a rebuild.
void CanvasShapeBar::bindPlayhead() {
    ProjectState* project = state_.stageProject();
    if (project == playheadProject_) return;
    if (playheadProject_) disconnect(&playheadProject_->playheadNotifier, nullptr, this, nullptr);
    playheadProject_ = project;
    followedClipId_.reset();
    if (!project) return;
    const ActiveSample sample = project->activeSampleAtPlayhead();
    if (sample.clip) followedClipId_ = sample.clip->clipId;
    // A seek on the ruler moves only the playhead: the workspace announces no change of its own then.
    connect(&project->playheadNotifier, &ValueNotifierBase::changed, this, &CanvasShapeBar::followPlayhead);
}

// Runs at each playhead notification but rebuilds only when the clip under it is another one. A
// gap counts as an empty id, so going from a clip into a gap and back to the same clip rebuilds
// twice.
void CanvasShapeBar::followPlayhead() {
    if (!playheadProject_) return;
    const ActiveSample sample = playheadProject_->activeSampleAtPlayhead();
    const std::optional<QString> clipId = sample.clip ? std::optional<QString>(sample.clip->clipId) : std::nullopt;
    if (clipId == followedClipId_) return;
    followedClipId_ = clipId;
    rebuild();
}

// Sets each scaled size from its value at scale 1, never from the current one, so repeated calls
// do not add up rounding. At 0.9 a group of 38 becomes 34 high and a button of 30 becomes 27. A
// size never falls below 1. A size changed here has to be changed in widthAt as well.
void CanvasShapeBar::applyScale(double scale) {
    scale_ = scale;
    const auto px = [scale](double size) { return std::max(1, int(std::lround(size * scale))); };
    for (QWidget* group : {projectGroup_, clipGroup_}) {
        group->setFixedHeight(px(38));
        auto* row = static_cast<QHBoxLayout*>(group->layout());
        row->setContentsMargins(px(7), 0, px(5), 0);
        row->setSpacing(px(6));
    }
    for (QLabel* caption : {projectCaption_, clipLabel_}) caption->setFont(designFont(10 * scale, QFont::Bold));
    presetButton_->setFont(designFont(13 * scale));
    presetButton_->setMinimumHeight(px(30));
    presetButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 0 %2px; }").arg(themeCss(kThemeWhiteRgb)).arg(px(6)));
    for (QToolButton* b : {fullClip_, crop_, moreSource_, tighter_, reframe_, reset_}) {
        b->setFixedSize(px(30), px(30));
        b->setIconSize(QSize(px(18), px(18)));
        b->setFont(designFont(14 * scale));
        b->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    }
    static_cast<QHBoxLayout*>(layout())->setSpacing(px(6));
    // Lays the bar out now instead of at the next layout request.
    layout()->activate();
}

// Works out the width without touching the widgets, so fit can try several scales before applying
// one.
int CanvasShapeBar::widthAt(double scale) const {
    // The sizes applyScale gives, added up; the texts are measured in the fonts of that scale.
    const auto px = [scale](double size) { return std::max(1, int(std::lround(size * scale))); };
    const QFontMetrics caption(designFont(10 * scale, QFont::Bold));
    const QFontMetrics preset(designFont(13 * scale));
    int buttons = 0;
    for (QToolButton* b : {fullClip_, crop_, moreSource_, tighter_, reframe_, reset_})
        if (!b->isHidden()) ++buttons;
    // At scale 1 the margins and spacing take 7 + 5 + 6 = 18 in each group. On a shown bar a clip
    // that is not spherical has five buttons, so 150 more, and a spherical one has two, so 60. The
    // buttons are counted by isHidden because isVisible is false for all of them while the bar
    // itself is not shown.
    const int group = px(7) + px(5) + px(6);
    const int project = group + caption.horizontalAdvance(projectCaption_->text()) +
                        preset.horizontalAdvance(presetButton_->text()) + 2 * px(6) + 8;
    const int clip = group + caption.horizontalAdvance(clipLabel_->text()) + buttons * px(30);
    // A little room for the style's own frame and rounding.
    return int(std::ceil((project + px(6) + clip) * 1.05)) + 4;
}

QSize CanvasShapeBar::sizeHint() const { return {widthAt(1), fullHeight}; }

// Together with sizeHint this lets a layout squeeze the bar down to its smallest scale; the height
// stays the same at both ends.
QSize CanvasShapeBar::minimumSizeHint() const { return {widthAt(smallestScale), fullHeight}; }

// Starts from 1 each time, so the bar grows again when it gets more room. At smallestScale the
// search ends even if the width still does not fit. The small tolerance keeps rounding left by the
// repeated subtraction from costing an extra step.
void CanvasShapeBar::fit() {
    // The largest scale, in steps of 5 %, whose width fits the width the bar has.
    double scale = 1;
    while (scale > smallestScale + 1e-9 && widthAt(scale) > width()) scale = std::max(smallestScale, scale - 0.05);
    if (std::abs(scale - scale_) > 1e-9) applyScale(scale);
}

void CanvasShapeBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scale depends on the width alone, so a change of height needs no new search.
    if (event->size().width() != event->oldSize().width()) fit();
}

QString CanvasShapeBar::clipCaption() const { return clipLabel_->text(); }

// Finds a button by its object name, such as "crop" or "Show full clip"; null for a name none of
// them has.
QToolButton* CanvasShapeBar::clipButton(const QString& name) const {
    for (QToolButton* b : {fullClip_, crop_, moreSource_, tighter_, reframe_, reset_})
        if (b->objectName() == name) return b;
    return nullptr;
}

void CanvasShapeBar::togglePresetMenu() {
    if (menu_->isVisible()) {
        menu_->close();
        return;
    }
    menu_->popup(presetButton_->mapToGlobal(QPoint(0, presetButton_->height())));
}

// Fills the menu for this canvas. The source entry's glyph takes the canvas's own ratio, or 16:9
// when the height is not positive, which also avoids a division by zero.
void CanvasShapeBar::fillMenu(const ProjectCanvas& canvas) {
    const double sourceRatio = canvas.aspectHeight > 0 ? double(canvas.aspectWidth) / canvas.aspectHeight : 16.0 / 9.0;
    // What the entries show: the rebuild runs at every playhead step while playing, and making the
    // menu's widgets again each time costs the UI thread for nothing.
    QString shown = QString::number(sourceRatio, 'g', 12);
    for (const CanvasPreset& preset : canvasPresets())
        if (canvasPresetChecked(preset, canvas)) shown += QLatin1Char(',') + preset.presetId;
    // The key holds the ratio and the ids of the ticked entries, such as "1.77777777778,landscape"
    // for 16:9. Labels and order are fixed, so an equal key means equal entries. Anything new that
    // an entry shows has to go into the key, or the menu keeps its old look.
    if (shown == menuShows_ && !menu_->isEmpty()) return;
    menuShows_ = shown;
    menu_->clear();
    const auto addPreset = [&](const CanvasPreset& preset) {
        const bool checked = canvasPresetChecked(preset, canvas);
        const double ratio = preset.presetId == QLatin1String("source") ? sourceRatio : double(preset.widthRatio) / preset.heightRatio;
        auto* item = new QWidget(menu_);
        auto* layout = new QHBoxLayout(item);
        layout->setContentsMargins(8, 2, 8, 2);
        auto* check = new QLabel(checked ? QStringLiteral("✓") : QString(), item);
        check->setFixedSize(16, 16);
        layout->addWidget(check);
        layout->addWidget(new QLabel(preset.label, item), 1);
        auto* glyph = new AspectGlyph(ratio, item);
        glyph->setObjectName(QStringLiteral("aspect-glyph"));
        layout->addWidget(glyph);
        // The action takes ownership of the entry's widget, and the menu owns the action, so
        // clearing the menu removes both.
        auto* action = new QWidgetAction(menu_);
        action->setDefaultWidget(item);
        action->setText(preset.label);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setData(preset.presetId);
        const QString id = preset.presetId;
        connect(action, &QAction::triggered, this, [this, id] {
            menu_->close();
            actions_.choosePreset(id);
        });
        menu_->addAction(action);
    };
    const std::vector<CanvasPreset>& presets = canvasPresets();
    addPreset(presets[0]);
    QAction* custom = menu_->addAction(QStringLiteral("Custom"));
    custom->setEnabled(false);
    menu_->addSeparator();
    // The entries are picked by position, so a preset added to the list may shift the section
    // bounds: 16:9 to 1.85:1 come first, then 9:16 to 1:1.
    for (size_t i = 1; i <= 6; ++i) addPreset(presets[i]);
    menu_->addSeparator();
    for (size_t i = 7; i < presets.size(); ++i) addPreset(presets[i]);
}

void CanvasShapeBar::rebuild() {
    const ProjectState* project = state_.stageProject();
    const StudioState* studio = state_.stageStudio();
    const ProjectCanvas canvas = project ? project->effectiveCanvas() : ProjectCanvas{};
    // Taken before anything changes, to tell at the end whether the width is affected. One
    // button's visibility is enough, since the four crop buttons are shown exactly when it is
    // hidden.
    const QString shownBefore = presetButton_->text() + clipLabel_->text() + QString::number(reframe_->isHidden());
    presetButton_->setText(QStringLiteral("▢ ") + canvasShapeLabel(canvas));
    // An open menu keeps its entries, as filling would remove them under the user's pointer; the
    // next rebuild after it closes catches up.
    if (!menu_->isVisible()) fillMenu(canvas);

    const VideoClip* clip = nullptr;
    if (project) {
        const ActiveSample sample = project->activeSampleAtPlayhead();
        if (sample.clip) clip = project->videoClipById(sample.clip->clipId);
    }
    const bool spherical = clip && project->isSphericalClip(*clip);
    // Wider than the flat of setFrameMode: here it is every clip that is not spherical, while
    // panelOpen also asks isFlatClip. It is false without a clip, which protects the reads of the
    // clip's framing below.
    const bool flat = clip && !spherical;
    const bool editorOpen = clip && state_.cropEditorClipId() == clip->clipId;
    const bool panelOpen = clip && (spherical || project->isFlatClip(clip->clipId)) && studio &&
                           studio->rightPanel() == QStringLiteral("insta360");
    clipLabel_->setText(spherical ? QStringLiteral("CLIP REFRAME") : QStringLiteral("CLIP FRAME"));
    reframe_->setVisible(spherical);
    for (QToolButton* b : {fullClip_, crop_, moreSource_, tighter_}) b->setVisible(!spherical);
    reframe_->setChecked(spherical && panelOpen);
    reframe_->setToolTip(panelOpen ? QStringLiteral("Done reframing") : QStringLiteral("Reframe 360 view"));
    const bool cropMode = flat && clip->framing.mode == ClipFrameMode::crop;
    fullClip_->setEnabled(flat);
    fullClip_->setChecked(flat && clip->framing.mode == ClipFrameMode::fit);
    crop_->setEnabled(flat);
    // The check tells that the crop controls are open, not that the clip is cropped. A cropped
    // clip with its controls closed therefore has neither this button nor the full clip one
    // checked.
    crop_->setChecked(flat && (editorOpen || panelOpen));
    crop_->setToolTip(editorOpen ? QStringLiteral("Close crop controls") : QStringLiteral("Crop and keyframe clip"));
    moreSource_->setEnabled(cropMode);
    tighter_->setEnabled(cropMode);
    reset_->setEnabled(clip != nullptr);
    reset_->setToolTip(spherical ? QStringLiteral("Reset reframe view") : QStringLiteral("Reset clip frame"));
    if (presetButton_->text() + clipLabel_->text() + QString::number(reframe_->isHidden()) != shownBefore) {
        // The parent layout learns of the new size hints, and the scale is fitted here as well,
        // because the bar's width may stay the same and then no resize would do it.
        updateGeometry();
        fit();
    }
}

// The groups' backgrounds are painted by the bar, beneath its child widgets, from the groups'
// current geometry. The half pixel inset keeps the one pixel border sharp and inside each group.
void CanvasShapeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (QWidget* group : {projectGroup_, clipGroup_}) {
        p.setPen(QPen(QColor(255, 255, 255, int(0.12 * 255)), 1));
        p.setBrush(QColor(255, 255, 255, int(0.06 * 255)));
        p.drawRoundedRect(QRectF(group->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

}  // namespace kestrovan
