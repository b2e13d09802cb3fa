/*
 * Draws the timeline panel and shares its input out between the layers, the panel's own press
 * handling and the state object. Positions come from the state's layout and pass through three
 * coordinate systems: panel, content (below the toolbar, scrolled sideways) and track area (below
 * the ruler, scrolled both ways). Painting is stacked in three levels: paintEvent draws ruler,
 * backgrounds and clip fills, the filmstrip child widgets lie above that, and the front layer
 * draws chrome, headers and playhead on top. A press belongs either to one layer (pressOwner_) or
 * to the panel (press_) until it is released or cancelled. Strips and layers reach into the state,
 * so bindStates and the destructor remove them before the state goes.
 */
#include "app/widgets/timeline_panel/timeline_panel.h"

#include "app/util/background_task.h"
#include "app/widgets/common/widget_stacking.h"
#include "app/widgets/common/theme.h"

#include "app/ai/ai_audio_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_view.h"
#include "app/util/design_font.h"
#include "app/widgets/timeline_panel/reframe_rail_layer.h"
#include "app/widgets/timeline_panel/ripple_feedback.h"
#include "app/widgets/timeline_panel/timeline_audio_lane.h"
#include "app/widgets/timeline_panel/timeline_gps_lane.h"
#include "app/widgets/timeline_panel/timeline_hover_frames.h"
#include "app/widgets/timeline_panel/timeline_imports.h"
#include "app/widgets/timeline_panel/timeline_shortcuts.h"
#include "app/widgets/timeline_panel/timeline_split_tool.h"
#include "app/widgets/timeline_panel/timeline_toolbar.h"
#include "app/widgets/timeline_panel/timeline_track_headers.h"
#include "app/widgets/timeline_panel/timeline_transitions.h"
#include "app/widgets/timeline_panel/timeline_video_clip_menu.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrovan {

namespace {

// Pointer travel in pixels, measured per axis, from which a press becomes a drag. Moving a clip
// press by (1.5, 1.5) still leaves a click, while (2, 0) starts a drag.
constexpr double kGestureSlopPx = 2;

}  // namespace

// The layer above the filmstrips: clip chrome, the drag ghost, headers, playhead, hover marker and
// snap guide. It never takes pointer input.
class TimelinePanel::FrontLayer : public QWidget {
public:
    // The panel is also the Qt parent and so owns this widget; the plain back pointer needs no
    // release.
    explicit FrontLayer(TimelinePanel* panel) : QWidget(panel), panel_(panel) {
        // The layer covers the whole panel, so without this it would take the mouse events the
        // panel handles.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps Qt from filling the widget before painting; the filmstrips below have to show
        // through.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // The exposed rectangle lets paintFront skip clips and headers that a small repaint does
        // not touch.
        panel_->paintFront(painter, event->rect());
    }

private:
    TimelinePanel* panel_;
};

// The panel as its lanes and tools see it.
class TimelinePanel::LayerContext final : public TimelinePanelContext {
public:
    explicit LayerContext(TimelinePanel& panel) : panel_(panel) {}

    TimelinePanelState* state() const override { return panel_.state(); }
    ProjectState* project() const override { return panel_.project(); }
    StudioState* studio() const override { return panel_.studio(); }
    QWidget& widget() const override { return panel_; }
    QPointF panelPointForTrackArea(QPointF trackAreaPoint) const override {
        return panel_.panelPointForTrackArea(trackAreaPoint);
    }
    QPointF contentPointForPanel(QPointF panelPoint) const override { return panel_.contentPointForPanel(panelPoint); }
    TimelinePointer pointerAt(QPointF panelPoint, QPointF globalPoint, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers) const override {
        return panel_.pointerAt(panelPoint, globalPoint, button, modifiers);
    }
    void repaintFront() override { panel_.repaintFront(); }

protected:
    // Answers plain pointers in ascending order. They are still owned by layers_ and go stale as
    // soon as bindStates or the destructor clears it.
    std::vector<TimelinePanelLayer*> layers() const override {
        std::vector<TimelinePanelLayer*> all;
        all.reserve(panel_.layers_.size());
        for (const auto& [order, layer] : panel_.layers_) all.push_back(layer.get());
        return all;
    }

private:
    TimelinePanel& panel_;
};

// Leaves the panel unbound. Until bindStates supplies a project, state_ is null, paintEvent stops
// after the background fill and the pointer handlers start no gesture.
TimelinePanel::TimelinePanel(QWidget* parent) : QWidget(parent), context_(std::make_unique<LayerContext>(*this)) {
    setObjectName(QStringLiteral("TimelinePanel"));
    setFocusPolicy(Qt::ClickFocus);
    // Qt then sends moves without a pressed button too, which the hover marker and the layers'
    // hover calls depend on.
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    front_ = new FrontLayer(this);
    front_->setGeometry(rect());
    // The bars only follow the panel's scroll positions and move them when dragged.
    horizontalBar_ = new QScrollBar(Qt::Horizontal, this);
    verticalBar_ = new QScrollBar(Qt::Vertical, this);
    horizontalBar_->setObjectName(QStringLiteral("timeline-horizontal-scroll"));
    verticalBar_->setObjectName(QStringLiteral("timeline-vertical-scroll"));
    // Hidden until syncScrollBars finds a layout with at least one pixel to scroll.
    for (QScrollBar* bar : {horizontalBar_, verticalBar_}) bar->hide();
    // The bar reports an absolute value while the state scrolls by a difference: at offset 120,
    // dragging the bar to 150 scrolls by 30. syncScrollBars blocks this signal when it writes the
    // offset back, which keeps the two from driving each other.
    connect(horizontalBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (state_) state_->scrollTimelineBy(value - state_->horizontalOffset());
    });
    connect(verticalBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (state_) state_->scrollTracksBy(value - state_->verticalOffset());
    });
}

TimelinePanel::TimelinePanel(ProjectState& project, StudioState* studio, TimelinePanelState::Environment environment,
                             QWidget* parent)
    : TimelinePanel(parent) {
    // The delegated constructor has already made the front layer and the scroll bars, which
    // bindStates connects to and uses while it lays the panel out.
    bindStates(&project, studio, std::move(environment));
}

TimelinePanel::~TimelinePanel() {
    // Unmounting closes what a gesture left open before the layers and the state go.
    if (state_) state_->setMounted(false);
    // The owner points into layers_, so it is dropped before the layers are destroyed. The layers
    // go while the state they reach through the context still exists.
    pressOwner_ = nullptr;
    layers_.clear();
    // The strips let go of their cache while it exists: it may be the state's own.
    for (auto& [id, view] : filmstrips_) delete view;
    // Deleting a child widget also takes it off its Qt parent, so the base class destructor does
    // not delete the strips a second time.
    filmstrips_.clear();
}

ProjectState* TimelinePanel::project() const { return project_; }

TimelinePanelContext& TimelinePanel::layerContext() const { return *context_; }

// Null while the panel is unbound, or when it was bound without a studio.
StudioState* TimelinePanel::studio() const { return state_ ? state_->studio() : nullptr; }

// Keeps layers_ sorted by order and puts a layer behind those of equal order. Adding a second 20
// to 0, 5, 5, 10, 10, 10, 20 lands at the end, so it paints after the first 20 and, as input runs
// backwards, is asked before it. A null layer is ignored.
void TimelinePanel::addLayer(std::unique_ptr<TimelinePanelLayer> layer, int order) {
    if (!layer) return;
    const auto at = std::upper_bound(layers_.begin(), layers_.end(), order,
                                     [](int o, const auto& entry) { return o < entry.first; });
    layers_.emplace(at, order, std::move(layer));
}

// Adds a full set without looking for layers already there, so layers_ must be empty, as
// bindStates leaves it. Among equal orders the sequence of these calls decides painting and input.
void TimelinePanel::installLayers() {
    // Lanes and tools; input reaches the highest order first, painting runs lowest first.
    addLayer(std::make_unique<TimelineToolbarLayer>(*context_), 0);
    addLayer(std::make_unique<TimelineVideoClipMenuLayer>(*context_), 5);
    addLayer(std::make_unique<RippleFeedbackLayer>(*context_), 5);
    addLayer(std::make_unique<TimelineHoverFrameLayer>(*context_), 10);
    addLayer(std::make_unique<TimelineImports>(*context_), 10);
    addLayer(std::make_unique<TimelineShortcuts>(*context_), 10);
    addLayer(std::make_unique<TimelineOverlayLaneLayer>(*context_), 20);
    addLayer(std::make_unique<TimelineAudioLane>(*context_), 20);
    addLayer(std::make_unique<TimelineGpsLaneLayer>(*context_), 30);
    addLayer(std::make_unique<ReframeRailLayer>(*context_), ReframeRailLayer::order);
    addLayer(std::make_unique<TimelineTransitionsLayer>(*context_), TimelineTransitionsLayer::order);
    addLayer(std::make_unique<TimelineTrackHeadersLayer>(*context_), 90);
    addLayer(std::make_unique<TimelineSplitTool>(*context_), 1000);  // takes every pointer while on

    // The toolbar's import buttons open the imports' pickers.
    TimelineToolbarLayer* toolbar = findLayer<TimelineToolbarLayer>();
    TimelineImports* imports = findLayer<TimelineImports>();
    // The AI audio state can be set before a project is bound, when no imports layer exists to
    // receive it. The pointer kept by setAiAudioState is therefore handed to each newly made layer
    // here.
    if (imports) imports->setAiAudioState(static_cast<AiAudioState*>(aiAudio_.data()));
    if (toolbar && imports && toolbar->toolbar()) {
        // The lambdas hold the imports layer by plain pointer, which relies on toolbar and imports
        // being replaced together, as bindStates does by clearing all layers at once.
        connect(toolbar->toolbar(), &TimelineToolbar::importGpsRequested, this,
                [imports] { runInBackground(imports->importGpsFromPicker(), "Importing GPS"); });
        connect(toolbar->toolbar(), &TimelineToolbar::importAudioRequested, this,
                [imports] { runInBackground(imports->importAudioFromPicker(), "Importing audio"); });
    }
}

void TimelinePanel::repaintFront() { front_->update(); }

// Puts one pointer position into all the coordinate systems a layer may need. Supposing a 40 px
// toolbar, a 24 px ruler and scroll offsets of 100 across and 30 down, panel point (300, 120)
// gives content (400, 80) and track (400, 86).
TimelinePointer TimelinePanel::pointerAt(QPointF panelPoint, QPointF globalPoint, Qt::MouseButton button,
                                         Qt::KeyboardModifiers modifiers) const {
    TimelinePointer p;
    p.panel = panelPoint;
    p.global = globalPoint;
    p.button = button;
    p.modifiers = modifiers;
    p.content = contentPointForPanel(panelPoint);
    const double v = state_ ? state_->verticalOffset() : 0;
    p.track = QPointF(p.content.x(), p.content.y() - rulerHeight + v);
    p.inRuler = p.content.y() >= 0 && p.content.y() < rulerHeight;
    // Tested on the panel position because the headers are pinned: scrolling sideways moves the
    // content under them but not the column itself.
    p.inHeaders = panelPoint.x() < headerColumnWidth;
    return p;
}

// Tells the state a height without resizing the widget. The next resizeEvent replaces it with the
// widget's real height.
void TimelinePanel::setPanelHeight(double height) {
    if (state_) state_->setPanelSize(width(), height);
}

// Binding the same project and studio again does nothing, and the environment passed along is then
// dropped. Any other call takes the old state down completely; a null project leaves the panel
// unbound.
void TimelinePanel::bindStates(ProjectState* project, StudioState* studio, TimelinePanelState::Environment environment) {
    if (project == project_ && state_ && state_->studio() == studio) return;
    // The strips go first because their cache source reads state_, and may hand out a cache that
    // the state owns.
    for (auto& [id, view] : filmstrips_) delete view;
    filmstrips_.clear();
    if (state_) state_->setMounted(false);
    // Neither gesture holder may outlive what it refers to: pressOwner_ points into layers_, and
    // the trim callbacks kept in press_ call state_ without testing it.
    pressOwner_ = nullptr;
    press_ = ActivePress{};
    layers_.clear();
    state_.reset();
    project_ = project;
    if (!project) {
        update();
        return;
    }
    state_ = std::make_unique<TimelinePanelState>(*project, studio, std::move(environment));
    // Where the content begins on screen, just below the toolbar. It is computed on each call
    // because the window can move, and there is no answer while the widget is hidden and has not
    // been created yet.
    state_->setContentOriginGlobalY([this]() -> std::optional<double> {
        if (!isVisible() && !testAttribute(Qt::WA_WState_Created)) return std::nullopt;
        return double(mapToGlobal(QPoint(0, int(toolbarHeight))).y());
    });
    connect(state_.get(), &TimelinePanelState::rebuilt, this, &TimelinePanel::onRebuilt);
    // Scrolling takes the same path as a rebuild, since filmstrip geometry and masks, scroll bar
    // values and everything painted depend on the offsets.
    connect(state_.get(), &TimelinePanelState::scrolled, this, &TimelinePanel::onRebuilt);
    // Two kinds of repaint: this one redraws the whole front layer, the next only the strips that
    // a moving mark left and entered. Playhead, hover, ghost offset and guide change often and use
    // the narrow one.
    const auto repaintFront = [this] { front_->update(); };
    const auto repaintMarks = [this] { repaintFrontMarks(); };
    connect(&project->playheadNotifier, &ValueNotifierBase::changed, front_, repaintMarks);
    connect(&state_->hoverMarkerX, &ValueNotifierBase::changed, front_, repaintMarks);
    connect(&state_->videoDragOffset, &ValueNotifierBase::changed, front_, repaintMarks);
    // A new target row or outcome changes the row highlight and the clip chrome.
    connect(&state_->videoDragPreview, &ValueNotifierBase::changed, front_, repaintFront);
    connect(&state_->snapGuideMs(), &ValueNotifierBase::changed, front_, repaintMarks);
    // The layers come after state_ is set, because they reach it through the context, and before
    // the size is passed on, so that any rebuild setPanelSize causes finds both the connections
    // and the layers in place.
    installLayers();
    state_->setPanelSize(width(), height());
}

void TimelinePanel::setAiAudioState(AiAudioState* state) {
    aiAudio_ = state;
    if (TimelineImports* imports = findLayer<TimelineImports>()) imports->setAiAudioState(state);
}

// The inverse of the track mapping in pointerAt. With the same assumed sizes (toolbar 40, ruler
// 24, offsets 100 and 30), track (400, 86) goes back to panel (300, 120).
QPointF TimelinePanel::panelPointForTrackArea(QPointF p) const {
    const double h = state_ ? state_->horizontalOffset() : 0, v = state_ ? state_->verticalOffset() : 0;
    return {p.x() - h, toolbarHeight + rulerHeight + p.y() - v};
}

// Adds only the horizontal offset. Content coordinates include the ruler, which does not scroll
// down with the tracks; whoever needs a track position subtracts the ruler and adds the vertical
// offset.
QPointF TimelinePanel::contentPointForPanel(QPointF p) const {
    const double h = state_ ? state_->horizontalOffset() : 0;
    return {p.x() + h, p.y() - toolbarHeight};
}

// Null when the clip has no box in the layout last synced. The panel owns the view and deletes it
// once the clip leaves the layout, so the pointer should not be kept.
TimelineFilmstripView* TimelinePanel::filmstripFor(const QString& clipId) const {
    const auto it = filmstrips_.find(clipId);
    return it == filmstrips_.end() ? nullptr : it->second;
}

// Spans the full width, header column included, so callers that must stay clear of the headers cut
// that part off. The height stops at zero when the panel is shorter than toolbar and ruler.
QRectF TimelinePanel::trackAreaViewport() const {
    const double top = toolbarHeight + rulerHeight;
    return QRectF(0, top, width(), std::max(0.0, height() - top));
}

// Answers a copy, so the clip passed to a state call keeps its values even while that call changes
// the project.
std::optional<VideoClip> TimelinePanel::clipById(const QString& clipId) const {
    if (!project_) return std::nullopt;
    const VideoClip* c = project_->videoClipById(clipId);
    return c ? std::optional<VideoClip>(*c) : std::nullopt;
}

void TimelinePanel::resizeEvent(QResizeEvent*) {
    front_->setGeometry(rect());
    front_->raise();
    if (state_) state_->setPanelSize(width(), height());
}

// Brings both bars in line with the state's extents and offsets. A direction with less than one
// pixel to scroll gets no bar, and an empty layout or a missing state hides both.
void TimelinePanel::syncScrollBars() {
    const bool content = state_ && !state_->layout().empty;
    const double hMax = content ? state_->horizontalMaxExtent() : 0;
    const double vMax = content ? state_->verticalMaxExtent() : 0;
    // Setting range and value would otherwise fire valueChanged and scroll the state by the
    // rounding error: offset 120.4 is shown as 120 and would come back as a scroll of -0.4.
    const QSignalBlocker blockH(horizontalBar_), blockV(verticalBar_);
    const bool showH = content && hMax >= 1, showV = content && vMax >= 1;
    horizontalBar_->setVisible(showH);
    verticalBar_->setVisible(showV);
    if (showH) {
        // Rounded up so the bar can reach a fractional end: an extent of 350.2 gives a range up to
        // 351.
        horizontalBar_->setRange(0, int(std::ceil(hMax)));
        horizontalBar_->setPageStep(std::max(1, width()));
        horizontalBar_->setValue(int(std::lround(state_->horizontalOffset())));
        // Begins right of the pinned headers, which do not scroll sideways.
        horizontalBar_->setGeometry(int(headerColumnWidth), height() - 10, std::max(0, width() - int(headerColumnWidth)), 10);
    }
    if (showV) {
        const int top = int(toolbarHeight + rulerHeight);
        verticalBar_->setRange(0, int(std::ceil(vMax)));
        verticalBar_->setPageStep(std::max(1, int(state_->trackAreaHeight())));
        verticalBar_->setValue(int(std::lround(state_->verticalOffset())));
        // Stops 10 px above the bottom edge, leaving the corner to the horizontal bar.
        verticalBar_->setGeometry(width() - 10, top, 10, std::max(0, height() - top - 10));
    }
}

// Runs after each rebuild and each scroll. All layers take in the new layout before the first is
// asked for a repaint region, so a region can depend on what another layer worked out.
void TimelinePanel::onRebuilt() {
    for (const auto& [order, layer] : layers_) layer->rebuilt();
    // None means that no layer narrowed the repaint, and everything is redrawn. One layer
    // answering a region is enough to limit the repaint to the union of the answers, and an empty
    // union requests no repaint here at all.
    std::optional<QRegion> dirty;
    for (const auto& [order, layer] : layers_)
        if (auto region = layer->rebuiltRegion()) dirty = dirty ? *dirty + *region : *region;
    syncFilmstrips();
    syncScrollBars();
    // Filmstrips made just now are new children and start on top of their siblings, so the front
    // layer and the bars have to be raised again.
    stackOnTop({front_, horizontalBar_, verticalBar_});
    if (dirty) {
        // The front layer lies over the whole panel: its region repaints the panel and the filmstrips below.
        if (!dirty->isEmpty()) front_->update(*dirty);
        return;
    }
    update();
    front_->update();
}

// Matches strips to the layout by clip id. Each view still needed moves from filmstrips_ to kept,
// so what remains at the end belongs to clips that are gone and is deleted. Ids must be unique
// within a layout, as kept holds one view for each.
void TimelinePanel::syncFilmstrips() {
    if (!state_) return;
    const auto& layout = state_->layout();
    std::map<QString, TimelineFilmstripView*> kept;
    // Cuts off the header column. The second rectangle reaches past the right edge, but the
    // intersection ends at the panel's width.
    const QRectF viewport = trackAreaViewport().intersected(QRectF(headerColumnWidth, 0, width(), height()));
    for (const auto& box : layout.videoClips) {
        const QRectF strip(panelPointForTrackArea(box.filmstripRect.topLeft()), box.filmstripRect.size());
        TimelineFilmstripView* view = nullptr;
        if (auto it = filmstrips_.find(box.clipId); it != filmstrips_.end()) {
            view = it->second;
            filmstrips_.erase(it);
        }
        auto inputs = state_->filmstripInputsFor(box);
        if (!view) {
            // The state of the moment: a new binding deletes the strips before its state goes.
            TimelineFilmstripView::CacheSource source = [this]() -> TimelineFilmstripCache* {
                return state_ ? state_->filmstripCache() : nullptr;
            };
            view = new TimelineFilmstripView(std::move(inputs), this, std::move(source));
            // Leaves presses on a strip to the panel, which finds clips through the layout and not
            // through child widgets.
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            view->setObjectName(QStringLiteral("filmstrip-") + box.clipId);
        } else {
            view->setInputs(std::move(inputs));
        }
        const QRect geometry = strip.toAlignedRect();
        const QRect visible = viewport.toAlignedRect().intersected(geometry);
        // A strip scrolled out of sight is hidden but kept, so scrolling back shows the same view
        // again.
        if (visible.isEmpty() || geometry.width() <= 0) {
            view->hide();
        } else {
            view->setGeometry(geometry);
            // The painters' clips do not apply to child widgets, so a mask in the strip's own
            // coordinates keeps it off headers and ruler. With a 120 px header column, a strip
            // spanning x 50 to 250 is shown from its own x of 70.
            view->setMask(QRegion(visible.translated(-geometry.topLeft())));
            view->show();
        }
        kept[box.clipId] = view;
    }
    for (auto& [id, view] : filmstrips_) delete view;
    filmstrips_ = std::move(kept);
}

// ---------------------------------------------------------------------------------------------
// Painting

void TimelinePanel::paintEvent(QPaintEvent* event) {
    const QRectF exposed = event->rect();
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kThemeTimelineSurfaceRgb));
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(kThemeDividerRgb));
    if (!state_) return;
    const auto& l = state_->layout();
    if (l.empty) {
        drawElidedText(painter, QRectF(0, toolbarHeight, width(), std::max(0.0, height() - toolbarHeight)), emptyMessage(),
                   designFont(kThemeFontBody), kThemeSmallText, Qt::AlignCenter);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = state_->horizontalOffset(), v = state_->verticalOffset();
    painter.save();
    painter.setClipRect(QRectF(0, toolbarHeight, width(), l.viewportHeight));
    // From here the painter works in content coordinates, with y = 0 at the top of the ruler.
    painter.translate(-h, toolbarHeight);

    // Ruler.
    painter.fillRect(QRectF(0, 0, l.contentWidth, rulerHeight), kThemeField);
    const QFont rulerFont = designFont(kThemeFontTiny);
    for (const auto& tick : l.ticks) {
        // A tick occupies 62 px, as its label box starts 2 px to its right and is 60 px wide. If
        // the exposed area starts at 200, a tick at panel x 130 ends at 192 and is skipped, while
        // one at 140 ends at 202 and is drawn.
        if (tick.x - h > exposed.right() || tick.x - h + 62 < exposed.left()) continue;
        painter.fillRect(QRectF(tick.x, rulerHeight - 6, 1, 6), kThemeBorder);
        painter.setFont(rulerFont);
        painter.setPen(kThemeSmallText);
        painter.drawText(QRectF(tick.x + 2, 2, 60, rulerHeight - 4), int(Qt::AlignLeft | Qt::AlignTop), tick.label);
    }

    // Track area.
    painter.setClipRect(QRectF(h, rulerHeight, width(), std::max(0.0, l.viewportHeight - rulerHeight)));
    // Switches to track-area coordinates. The clip was set before this shift, so it stays below
    // the ruler however far the tracks are scrolled.
    painter.translate(0, rulerHeight - v);
    // What lies outside the exposed rectangle is not drawn at all (a ghost step repaints a small one).
    const QPointF trackOrigin(-h, toolbarHeight + rulerHeight - v);
    // Moves a track rectangle into panel coordinates and widens it by 2 px, so outlines and
    // smoothed edges reaching past it count as well. trackOrigin repeats the painter's shifts
    // above, so the two must change together.
    const auto exposedTrack = [&](const QRectF& r) { return r.translated(trackOrigin).adjusted(-2, -2, 2, 2).intersects(exposed); };
    for (const auto& b : l.backgrounds) {
        if (!exposedTrack(b.rect)) continue;
        painter.setPen(b.borderWidth > 0 ? QPen(b.border, b.borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(b.fill);
        painter.drawRoundedRect(b.rect, 6, 6);
    }
    for (const auto& g : l.gpsClips) {
        if (!exposedTrack(g.rect)) continue;
        painter.setPen(QPen(QColor::fromRgba(0xFF115E59), 1));
        painter.setBrush(QColor::fromRgba(0xFF0F766E));
        painter.drawRoundedRect(g.rect, 5, 5);
        drawElidedText(painter, g.rect.adjusted(8, 0, -8, 0), g.label, designFont(kThemeFontCaption, QFont::DemiBold), Qt::white);
    }
    for (const auto& c : l.videoClips) {
        if (!exposedTrack(c.rect)) continue;
        const auto deco = videoClipDecoration(c.selected);
        painter.setPen(Qt::NoPen);
        // Only the fill is drawn here, below the filmstrip widgets; paintFront adds border, label
        // and handles above them.
        painter.setBrush(deco.fill);
        painter.drawRoundedRect(c.rect, deco.radius, deco.radius);
    }
    // Layers paint in track-area coordinates, clipped to the area below the ruler. Saving and
    // restoring around each one keeps its pen, clip or transform from reaching the next.
    for (const auto& [order, layer] : layers_) {
        painter.save();
        layer->paintTrackArea(painter);
        painter.restore();
    }
    painter.restore();

    if (dropHover_) {
        painter.setPen(QPen(rgba(kThemeAccentRgb, 0.45), 1));
        painter.setBrush(rgba(kThemeAccentRgb, 0.06));
        // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the
        // area.
        painter.drawRect(QRectF(0, toolbarHeight, width(), l.viewportHeight).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// The panel rectangles that the moving marks cover at this moment. The half widths have to match
// what paintFront draws (4 for the hover head, 6 for the playhead head, 1 for the guide), or a
// moving mark would leave traces behind.
TimelinePanel::FrontMarks TimelinePanel::frontMarks() const {
    FrontMarks marks;
    if (!state_ || state_->layout().empty || !project_) return marks;
    const auto& l = state_->layout();
    const double h = state_->horizontalOffset(), v = state_->verticalOffset();
    const auto line = [&](double contentX, double halfWidth) {
        // Playhead at content x 500, offset 100 and half width 6 cover 394 to 406, widened by a
        // pixel on each side to 393 to 407.
        return QRectF(contentX - h - halfWidth, toolbarHeight, 2 * halfWidth, l.viewportHeight).toAlignedRect().adjusted(-1, 0, 1, 0);
    };
    if (const auto& offset = state_->videoDragOffset.value()) {
        const TimelineVideoDragLayer drag = state_->buildVideoDragLayer();
        if (drag.visible) {
            // The outcome label in the ghost ends 126 px from its left edge even when the ghost is
            // narrower, so at least 136 px are counted to erase it fully.
            const QRectF body(offset->x() - h, offset->y() + toolbarHeight + rulerHeight - v,
                              std::max(drag.ghostWidth, 136.0), videoTrackHeight);
            marks.ghost = body.toAlignedRect().adjusted(-2, -2, 2, 2);
        }
    }
    if (const auto& hover = state_->hoverMarkerX.value()) marks.hover = line(*hover, 4);
    marks.playhead = line(xForMs(project_->playheadNotifier.value(), l.pxPerMs), 6);
    if (const auto& guide = state_->snapGuideMs().value()) marks.guide = line(xForMs(*guide, l.pxPerMs), 1);
    return marks;
}

// Compares with the marks last painted, not last requested. If the playhead was painted at 100 and
// moves to 110 and then 120 before the next paint, both calls still include 100, so the old line
// is erased.
void TimelinePanel::repaintFrontMarks() {
    const FrontMarks now = frontMarks();
    QRegion dirty;
    const auto add = [&](const std::optional<QRect>& was, const std::optional<QRect>& is) {
        // Rectangles are whole pixels, so a playhead step too small to change its rectangle causes
        // no repaint.
        if (was == is) return;
        if (was) dirty += *was;
        if (is) dirty += *is;
    };
    add(paintedMarks_.ghost, now.ghost);
    add(paintedMarks_.hover, now.hover);
    add(paintedMarks_.playhead, now.playhead);
    add(paintedMarks_.guide, now.guide);
    if (!dirty.isEmpty()) front_->update(dirty);
}

void TimelinePanel::paintFront(QPainter& painter, const QRectF& exposed) {
    // Recorded before the early return, so that once the layout is empty no old mark is remembered
    // as painted.
    paintedMarks_ = frontMarks();
    if (!state_ || state_->layout().empty || !project_) return;
    const auto& l = state_->layout();
    const double h = state_->horizontalOffset(), v = state_->verticalOffset();
    const QPointF trackOrigin(-h, toolbarHeight + rulerHeight - v);
    const auto exposedTrack = [&](const QRectF& r) { return r.translated(trackOrigin).adjusted(-2, -2, 2, 2).intersects(exposed); };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    painter.translate(-h, toolbarHeight);

    // Clip chrome and the drag layer, under the pinned headers.
    painter.save();
    // The painter is already shifted by -h, so adding h keeps the clip fixed at the header
    // column's right edge. The headers are slightly translucent (alpha 0.94) and would let chrome
    // drawn beneath them show through.
    painter.setClipRect(QRectF(h + headerColumnWidth, rulerHeight, std::max(0.0, width() - headerColumnWidth),
                               std::max(0.0, l.viewportHeight - rulerHeight)));
    painter.translate(0, rulerHeight - v);
    for (const auto& c : l.videoClips) {
        if (!exposedTrack(c.rect)) continue;
        const auto deco = videoClipDecoration(c.selected);
        painter.setPen(QPen(deco.border, deco.borderWidth));
        painter.setBrush(Qt::NoBrush);
        // Half the border width, so the stroke falls wholly inside the clip: a 2 px border is
        // drawn 1 px in.
        const double inset = deco.borderWidth / 2;
        painter.drawRoundedRect(c.rect.adjusted(inset, inset, -inset, -inset), deco.radius, deco.radius);
        // Leaves 12 px on each side and 18 more on the right of a selected clip: a 100 px clip has
        // 76 px for its label, or 58 when selected.
        QRectF labelRect(c.rect.left() + 12, c.rect.top() + 6, c.rect.width() - 24 - (c.selected ? 18 : 0), 16);
        painter.setPen(Qt::NoPen);
        const QFont labelFont = designFont(kThemeFontSmall, QFont::Bold);
        const double textWidth = std::min(labelRect.width(), QFontMetricsF(labelFont).horizontalAdvance(c.label) + 8);
        // The backing is the text width plus 8 px of padding, limited to the label's room. At 8 or
        // less no text would fit: a 30 px clip leaves 6 px and gets no label.
        if (textWidth > 8) {
            painter.setBrush(rgba(0xFF020617, 0.6));
            painter.drawRoundedRect(QRectF(labelRect.left() - 4, labelRect.top(), textWidth, 16), 4, 4);
            drawElidedText(painter, labelRect.adjusted(0, 0, 0, 0), c.label, labelFont, QColor::fromRgba(0xFFE0F2FE));
        }
        OverlayTrimHandle::paintPair(painter, c.leftHandleRect, c.rightHandleRect, c.handleColor);
        if (c.closeButton) {
            painter.setPen(QPen(kThemeSoftText, 1.6, Qt::SolidLine, Qt::RoundCap));
            const QRectF x = c.closeRect.adjusted(3.5, 3.5, -3.5, -3.5);
            painter.drawLine(x.topLeft(), x.bottomRight());
            painter.drawLine(x.topRight(), x.bottomLeft());
        }
    }
    const TimelineVideoDragLayer drag = state_->buildVideoDragLayer();
    if (drag.visible) {
        painter.setPen(QPen(rgba(kThemeAccentRgb, drag.newTrack ? 0.95 : 0.82), drag.newTrack ? 2 : 1.5));
        painter.setBrush(rgba(kThemeAccentRgb, drag.newTrack ? 0.18 : 0.1));
        painter.drawRoundedRect(drag.rowRect, 6, 6);
        if (drag.newTrack) {
            // Adding the horizontal offset cancels the painter's shift, so this label stays at a
            // fixed place in the panel while the row highlight scrolls with the tracks.
            const QRectF r = drag.newTrackHeaderRect.translated(h, 0);
            painter.setPen(QPen(rgba(kThemeAccentRgb, 0.65), 1));
            painter.setBrush(rgba(0xFF083344, 0.95));
            painter.drawRoundedRect(r, 5, 5);
            drawElidedText(painter, r.adjusted(7, 4, -7, -4), drag.newTrackHeaderText, designFont(kThemeFontCaption, QFont::Black),
                       QColor::fromRgba(0xFFE0F2FE));
        }
        if (const auto& offset = state_->videoDragOffset.value()) {
            painter.save();
            // The offset is the ghost's top left corner in track-area coordinates; frontMarks
            // turns the same value into the rectangle to repaint.
            painter.translate(*offset);
            const auto deco = videoClipDecoration(true);
            const QRectF body(0, 0, drag.ghostWidth, videoTrackHeight);
            painter.setPen(QPen(deco.border, deco.borderWidth));
            painter.setBrush(rgba(kThemeDialogButtonHoverRgb, 0.74));
            painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), deco.radius, deco.radius);
            drawElidedText(painter, body.adjusted(10, 8, -10, -8), drag.ghostLabel, designFont(kThemeFontSmall, QFont::ExtraBold),
                       QColor::fromRgba(0xFFE0F2FE));
            // Fixed in size whatever the ghost's width. Widening or moving it means adapting the
            // 136 px minimum in frontMarks.
            const QRectF pill(8, 8, 118, 20);
            painter.setPen(QPen(rgba(kThemeAccentRgb, 0.7), 1));
            painter.setBrush(rgba(0xFF020617, 0.82));
            painter.drawRoundedRect(pill, 5, 5);
            drawElidedText(painter, pill.adjusted(7, 0, -7, 0), drag.outcomeLabel, designFont(kThemeFontCaption, QFont::ExtraBold),
                       QColor::fromRgba(0xFFE0F2FE));
            painter.restore();
        }
    }
    // The layers' chrome comes after clips and ghost and so lies over them, still clipped clear of
    // ruler and headers.
    for (const auto& [order, layer] : layers_) {
        painter.save();
        layer->paintChrome(painter);
        painter.restore();
    }
    painter.restore();

    // Headers, pinned at the left edge.
    painter.save();
    // The clip now includes the header column. The painter remains shifted by -h, so for a header
    // to stay at the left edge its layout rectangle must already carry the offset: x = h lands on
    // panel x 0.
    painter.setClipRect(QRectF(h, rulerHeight, width(), std::max(0.0, l.viewportHeight - rulerHeight)));
    painter.translate(0, rulerHeight - v);
    for (const auto& hd : l.headers) {
        if (!exposedTrack(hd.rect)) continue;
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(hd.key.startsWith(QLatin1String("video-row-header-")) ? kThemeTileRgb : kThemeFieldRgb, 0.94));
        painter.drawRect(hd.rect);
        painter.fillRect(QRectF(hd.rect.right() - 1, hd.rect.top(), 1, hd.rect.height()), rgba(kThemeWhiteRgb, 0.06));
        drawElidedText(painter, hd.rect.adjusted(37, 0, -8, 0), hd.label, designFont(kThemeFontCaption, QFont::Bold),
                   kThemeSmallText);
    }
    for (const auto& [order, layer] : layers_) {
        painter.save();
        layer->paintHeaders(painter);
        painter.restore();
    }
    painter.restore();

    // Playhead, hover marker and snap guide over the whole content height.
    const double fullHeight = l.viewportHeight;
    // The restore above brought back content coordinates, so y = 0 is the top of the ruler and the
    // lines run through it. The order of drawing puts the playhead over the hover marker and the
    // snap guide over both.
    const double playheadX = xForMs(project_->playheadNotifier.value(), l.pxPerMs);
    painter.setClipRect(QRectF(h, 0, width(), fullHeight));
    if (const auto& hover = state_->hoverMarkerX.value()) {
        painter.fillRect(QRectF(*hover - 0.5, 0, 1, fullHeight), rgba(0xFFBAE6FD, 0.38));
        QPainterPath head;
        head.moveTo(*hover - 4, 0);
        head.lineTo(*hover + 4, 0);
        head.lineTo(*hover, 6);
        head.closeSubpath();
        painter.fillPath(head, rgba(0xFFE0F2FE, 0.52));
    }
    painter.fillRect(QRectF(playheadX - 1, 0, 2, fullHeight), QColor::fromRgba(kThemeAccentRgb));
    QPainterPath head;
    head.moveTo(playheadX - 6, 0);
    head.lineTo(playheadX + 6, 0);
    head.lineTo(playheadX, 9);
    head.closeSubpath();
    painter.fillPath(head, QColor::fromRgba(kThemeAccentRgb));
    if (const auto& guide = state_->snapGuideMs().value())
        painter.fillRect(QRectF(xForMs(*guide, l.pxPerMs) - 1, 0, 2, fullHeight), rgba(kThemeYellowRgb, 0.9));
    painter.restore();
    // Here the painter is back in panel coordinates with no clip left from above, so a layer can
    // draw over toolbar, ruler and headers too. With an empty layout this point is not reached.
    for (const auto& [order, layer] : layers_) {
        painter.save();
        layer->paintTop(painter);
        painter.restore();
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer input

void TimelinePanel::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // A popup menu opened by the last press took its release: with no other button held, that gesture is over.
    if ((pressOwner_ || press_.kind != Press::none) && !(event->buttons() & ~event->button())) cancelActivePress();
    // While another button is still held, the running gesture goes on and the new press is
    // ignored.
    if (!state_ || !project_ || state_->layout().empty || press_.kind != Press::none || pressOwner_) return;
    const QPointF pos = event->position();
    // The toolbar strip is neither offered to the layers nor used to seek.
    if (pos.y() < toolbarHeight) return;
    const TimelinePointer pointer = pointerAt(pos, event->globalPosition(), event->button(), event->modifiers());
    // The first layer to accept becomes the owner and receives the following moves and the release
    // or cancel alone. The panel's own press_ then stays at none, so the two kinds of gesture do
    // not run together.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (it->second->press(pointer)) {
            pressOwner_ = it->second.get();
            return;
        }
    const auto& l = state_->layout();
    const QPointF content = contentPointForPanel(pos);
    press_ = ActivePress{};
    press_.downPanel = pos;
    press_.lastGlobal = event->globalPosition();
    const bool secondary = event->button() == Qt::RightButton;
    if (content.y() < rulerHeight) {
        // A secondary press on the ruler leaves the kind at none, so its release does nothing.
        if (!secondary) press_.kind = Press::ruler;
        return;
    }
    const QPointF track(content.x(), content.y() - rulerHeight + state_->verticalOffset());
    // Headers are tested before clips because clips scroll beneath them; a press there must not
    // reach a hidden clip. Inert holds the press without any effect until release.
    for (const auto& hd : l.headers)
        if (hd.rect.contains(track)) {
            press_.kind = Press::inert;
            return;
        }
    // Searched backwards because later clips are painted over earlier ones: where two overlap, the
    // one on top takes the press.
    for (auto it = l.videoClips.rbegin(); it != l.videoClips.rend(); ++it) {
        if (!it->rect.contains(track)) continue;
        press_.clipId = it->clipId;
        if (secondary) {
            // The clip menus land with the context menus; a secondary press selects the clip.
            project_->selectVideoClip(it->clipId);
            press_.kind = Press::inert;
            return;
        }
        // The order settles overlaps: the close button wins over the handles, and on a clip so
        // narrow that the handles meet, the right one wins over the left.
        if (it->closeButton && it->closeRect.contains(track)) press_.kind = Press::clipClose;
        else if (it->rightHandleRect.contains(track)) press_.kind = Press::trimRight;
        else if (it->leftHandleRect.contains(track)) press_.kind = Press::trimLeft;
        else press_.kind = Press::clipBody;
        if (press_.kind == Press::trimLeft || press_.kind == Press::trimRight) {
            const bool left = press_.kind == Press::trimLeft;
            const QString id = it->clipId;
            // The callbacks keep the id and look the clip up each time, because the layout box may
            // be replaced by a rebuild during the trim. If the clip has vanished, updates do
            // nothing, yet the end call still reaches the state so the trim is closed.
            press_.handle.grab(
                left, pos,
                [this, id] {
                    if (const auto clip = clipById(id)) state_->beginClipTrim(*clip);
                },
                [this, id, left](double dx) {
                    const auto clip = clipById(id);
                    if (!clip) return;
                    if (left) state_->updateInPointTrim(*clip, dx);
                    else state_->updateOutPointTrim(*clip, dx);
                },
                [this, left] {
                    if (left) state_->endInPointTrim();
                    else state_->endOutPointTrim();
                });
        }
        return;
    }
    if (secondary) {
        press_.kind = Press::inert;
        return;
    }
    // Boxes of the other lanes that no layer claimed hold the press as inert, so a click on them
    // does not move the playhead.
    for (const auto* list : {&l.overlayClips, &l.gpsClips, &l.audioClips})
        for (const auto& b : *list)
            if (b.rect.contains(track)) {
                press_.kind = Press::inert;
                return;
            }
    // Near the playhead a press can be dragged to scrub. On empty ground a drag has no effect, and
    // the release moves the playhead to where the pointer then is.
    press_.kind = playheadGrabHit(content.x(), project_->playheadMs(), l.pxPerMs) ? Press::band : Press::empty;
}

void TimelinePanel::mouseMoveEvent(QMouseEvent* event) {
    if (!state_) return;
    const QPointF pos = event->position();
    if (pressOwner_) {
        pressOwner_->move(pointerAt(pos, event->globalPosition(), Qt::NoButton, event->modifiers()));
        return;
    }
    if (press_.kind == Press::none) {
        const TimelinePointer pointer = pointerAt(pos, event->globalPosition(), Qt::NoButton, event->modifiers());
        // A layer that takes the hover ends the search and leaves the hover marker as it was.
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
            if (it->second->hover(pointer)) return;
        // Hover marker: follows the pointer over the content right of the header column.
        const auto& l = state_->layout();
        const QPointF content = contentPointForPanel(pos);
        // The header column's right edge is compared in content coordinates, so headerLeft has to
        // be added to its width.
        if (l.empty || pos.y() < toolbarHeight || content.x() < l.headerLeft + headerColumnWidth) {
            state_->hoverMarkerX.setValue(std::nullopt);
            return;
        }
        const auto& shown = state_->hoverMarkerX.value();
        // Steps below a tenth of a pixel are dropped, which spares listeners and repaints.
        if (!shown || std::abs(*shown - content.x()) >= 0.1) state_->hoverMarkerX.setValue(content.x());
        return;
    }
    const QPointF global = event->globalPosition();
    const QPointF delta = global - press_.lastGlobal;
    const bool beyondSlop = std::abs(pos.x() - press_.downPanel.x()) >= kGestureSlopPx ||
                            std::abs(pos.y() - press_.downPanel.y()) >= kGestureSlopPx;
    switch (press_.kind) {
    case Press::ruler:
    case Press::band:
        if (!press_.dragging) {
            // Only sideways travel starts a scrub, as vertical movement has no meaning in time.
            // Staying within the slop leaves a click for the release to handle.
            if (std::abs(pos.x() - press_.downPanel.x()) < kGestureSlopPx) break;
            press_.dragging = true;
            // The scrub begins at the point pressed, not where the slop was crossed; the preview
            // below then brings it to the pointer.
            state_->beginScrub(state_->msForLocalDx(contentPointForPanel(press_.downPanel).x()));
        }
        state_->previewScrub(state_->msForLocalDx(contentPointForPanel(pos).x()));
        break;
    case Press::clipBody:
        if (const auto clip = clipById(press_.clipId)) {
            if (!press_.dragging) {
                if (!beyondSlop) return;  // keep the travel for the first update
                press_.dragging = true;
                state_->beginClipMove(*clip);
                // lastGlobal is still the press point, as the early return skipped its update.
                // Pressed at 100, moved to 101 and then to 104, the first update carries the full
                // 4 px and the clip does not lag behind the pointer.
                const QPointF downGlobal = press_.lastGlobal;
                state_->updateClipMove(*clip, global - downGlobal, global.y());
            } else {
                state_->updateClipMove(*clip, delta, global.y());
            }
        }
        break;
    case Press::trimLeft:
    case Press::trimRight:
        press_.handle.pointerMove(pos);
        break;
    default:
        break;
    }
    press_.lastGlobal = global;
}

void TimelinePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (pressOwner_) {
        // The owner is cleared before the call, so if the release leads to another press or a
        // cancel, the finished gesture is not found again.
        TimelinePanelLayer* owner = std::exchange(pressOwner_, nullptr);
        owner->release(pointerAt(event->position(), event->globalPosition(), event->button(), event->modifiers()));
        return;
    }
    if (!state_ || press_.kind == Press::none) return;
    // Taken out first for the same reason: the calls below can change the project, and they run
    // with no press active.
    ActivePress done = std::move(press_);
    press_ = ActivePress{};
    const QPointF content = contentPointForPanel(event->position());
    switch (done.kind) {
    case Press::ruler:
    case Press::band:
        // After a drag the commit takes no position and closes the running scrub; a plain click
        // passes the time under the pointer.
        if (done.dragging) state_->commitScrub();
        else state_->commitScrub(state_->msForLocalDx(content.x()));
        break;
    case Press::empty:
        state_->commitScrub(state_->msForLocalDx(content.x()));
        break;
    case Press::clipBody:
        if (done.dragging) {
            // A clip that vanished during its drag cannot be dropped, so the move is cancelled to
            // keep the state from staying in a drag.
            if (const auto clip = clipById(done.clipId)) state_->endClipMove(*clip);
            else state_->cancelClipMove();
        } else if (project_) {
            project_->selectVideoClip(done.clipId);
        }
        break;
    case Press::clipClose: {
        // The box is looked up again because the layout may have changed since the press. The
        // release must also lie on the button, so sliding off before letting go keeps the clip.
        const auto* box = state_->layout().videoClip(done.clipId);
        const QPointF track(content.x(), content.y() - rulerHeight + state_->verticalOffset());
        if (box && box->closeButton && box->closeRect.contains(track)) state_->removeVideoClip(done.clipId);
        break;
    }
    case Press::trimLeft:
    case Press::trimRight:
        done.handle.pointerUp();
        break;
    default:
        break;
    }
}

// Ends the press without committing a scrub or move. A ruler or clip press that never became a
// drag has made no state call yet, so it is simply forgotten. As on release, the holder is emptied
// before anything is called.
void TimelinePanel::cancelActivePress() {
    if (pressOwner_) {
        std::exchange(pressOwner_, nullptr)->cancel();
        return;
    }
    if (!state_ || press_.kind == Press::none) return;
    ActivePress done = std::move(press_);
    press_ = ActivePress{};
    switch (done.kind) {
    case Press::ruler:
    case Press::band:
        if (done.dragging) state_->cancelScrub();
        break;
    case Press::clipBody:
        if (done.dragging) state_->cancelClipMove();
        break;
    case Press::trimLeft:
    case Press::trimRight:
        // The trim handle runs the gesture, so the cancel goes through it and not straight to the
        // state.
        done.handle.cancel();
        break;
    default:
        break;
    }
}

void TimelinePanel::leaveEvent(QEvent*) {
    for (const auto& [order, layer] : layers_) layer->leave();
    if (state_) state_->clearHoverPreview();
}

void TimelinePanel::keyPressEvent(QKeyEvent* event) {
    // During a gesture Escape cancels it and the layers do not see the key; otherwise it is
    // offered to them like any other.
    if (event->key() == Qt::Key_Escape && (press_.kind != Press::none || pressOwner_)) {
        cancelActivePress();
        return;
    }
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (it->second->key(*event)) {
            event->accept();
            return;
        }
    // Keys no layer wants go to the base class, which ignores them so that they pass on to the
    // parent widget.
    QWidget::keyPressEvent(event);
}

void TimelinePanel::wheelEvent(QWheelEvent* event) {
    if (!state_ || state_->layout().empty) return;
    const QPoint pixels = event->pixelDelta();
    // A scroll phase together with pixel deltas marks a trackpad; a notched wheel takes the other
    // branch. The scale passed along is 1 unless a pinch is under way, so a plain pan does not
    // zoom.
    if (event->phase() != Qt::NoScrollPhase && !pixels.isNull()) {
        // A trackpad pan: finger movement, so the content moves against it.
        state_->handlePanZoomUpdate(pinchScale_, pixels.x(), pixels.y());
    } else {
        const QPoint angle = event->angleDelta();
        // One wheel notch is 120 units, so it scrolls by 60; the sign is turned because Qt reports
        // a turn towards the user as negative.
        state_->handlePointerScroll(-angle.x() / 2.0, -angle.y() / 2.0);
    }
    event->accept();
}

bool TimelinePanel::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && state_) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            pinchScale_ = 1;
            // The pointer's x is handed over at the start, before any scale arrives.
            state_->handlePanZoomStart(gesture->position().x());
            return true;
        case Qt::ZoomNativeGesture:
            // Each event carries only the change since the last one, while the state expects the
            // scale since the start: two steps of 0.1 give 1.1 and then 1.21.
            pinchScale_ *= 1 + gesture->value();
            state_->handlePanZoomUpdate(pinchScale_, 0, 0);
            return true;
        case Qt::EndNativeGesture:
            pinchScale_ = 1;
            state_->handlePanZoomEnd();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------
// Drops of in-app tiles

void TimelinePanel::dragEnterEvent(QDragEnterEvent* event) {
    // Layers are asked through dragMove on entering as well. If one takes the drag, dropHover_
    // stays unset and the panel does not tint its own drop area.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (it->second->dragMove(*event)) return;
    if (state_ && event->mimeData() && state_->willAcceptDrop(*event->mimeData())) {
        dropHover_ = true;
        event->acceptProposedAction();
        update();
        return;
    }
    event->ignore();
}

void TimelinePanel::dragMoveEvent(QDragMoveEvent* event) {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (it->second->dragMove(*event)) return;
    if (state_ && event->mimeData() && state_->willAcceptDrop(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void TimelinePanel::dragLeaveEvent(QDragLeaveEvent*) {
    // All layers are told, since any of them may be showing feedback for the drag.
    for (const auto& [order, layer] : layers_) layer->dragLeave();
    dropHover_ = false;
    update();
}

void TimelinePanel::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the tint is cleared here, before it is known who
    // takes the drop.
    dropHover_ = false;
    update();
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (it->second->drop(*event)) return;
    if (!state_ || !event->mimeData()) return;
    // The state gets content coordinates, which include the horizontal scroll, so the drop's x can
    // be read as a time. If it refuses, the event is ignored and the drag source learns that
    // nothing was taken.
    if (state_->acceptDrop(*event->mimeData(), contentPointForPanel(event->position()))) event->acceptProposedAction();
    else event->ignore();
}

}  // namespace kestrovan
