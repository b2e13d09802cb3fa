/*
 * Draws and edits the transitions between neighbouring video clips and the fades at clip edges.
 * TimelineTransitionsState turns the project's timeline, together with any running drag, into one
 * flat list of decorations in paint order, and builds it anew whenever its inputs change.
 * TimelineTransitionsLayer paints that list, searches it backwards for the item under the pointer
 * and turns presses into menus, length drags or removal drags on the state. A drag lives in the
 * state as a preview and reaches the project on release. The menus are coroutines that check
 * again, once an entry is chosen, that the state and project are still there.
 */
#include "app/widgets/timeline_panel/timeline_transitions.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"

#include "app/widgets/timeline_panel/timeline_audio_painters.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_geometry.h"
#include "app/timeline/transition_catalog.h"
#include "app/timeline/transition_overlap.h"
#include "app/util/design_font.h"
#include "app/util/enum_text.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/inspector/transition_preview.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QMimeData>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kestrovan {

namespace {

// Keeps a short transition large enough to grab: a 30 px badge still has 14 px in the middle
// between its two 8 px edge strips.
constexpr double kBadgeMinWidth = 30;
constexpr double kBadgeHeight = 66;
// A narrower badge shows its icon alone, and its length is left to the tooltip.
constexpr double kBadgeTextMinWidth = 74;
constexpr double kEdgeStripWidth = 8;
constexpr double kFadeMinWidth = 10;
// Pointer travel below this still counts as a click and not as a drag.
constexpr double kBadgeGestureSlopPx = 2;
constexpr int kAffordanceFadeMs = 120;
constexpr int kTooltipDelayMs = 500;

// Rounds to the nearest millisecond, halves away from zero: 499.5 gives "500".
QString wholeMs(double ms) { return QString::number(std::llround(ms)); }

// The ramp over a faded clip edge: the still-faded part shaded above a line that rises (fade in) or
// falls (fade out) across it. Stands in for the shared fade ramp painter of the audio lanes until
// that lands; the drawing is the same.
// The small glyphs of the transition kinds, drawn in a square box.
void paintGlyph(QPainter& painter, const QString& icon, const QRectF& box, const QColor& color) {
    // These two come from the icon set; the other names are drawn by hand below. The source
    // rectangle is in device pixels: a 13 px box at a ratio of 2 reads 26 by 26 pixels from the
    // pixmap.
    if (icon == QLatin1String("gradient") || icon == QLatin1String("warning")) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(box, shellIcon(icon, int(std::ceil(box.width())), color, ratio),
                           QRectF(0, 0, std::ceil(box.width()) * ratio, std::ceil(box.height()) * ratio));
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    const double s = box.width();
    // The stroke grows with the glyph but stays at least 1 px: 1.6 for a 16 px box, 1.3 for 13 px.
    QPen pen(color, std::max(1.0, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (icon == QLatin1String("tonality")) {
        const QRectF circle(c.x() - s * 0.42, c.y() - s * 0.42, s * 0.84, s * 0.84);
        painter.drawEllipse(circle);
        painter.setBrush(color);
        // Qt takes pie angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 90 and spanning 180 fills the left half of the circle.
        painter.drawPie(circle, 90 * 16, 180 * 16);
    } else if (icon == QLatin1String("brightness")) {
        painter.drawEllipse(c, s * 0.2, s * 0.2);
        // Eight rays, 45 degrees apart, that begin clear of the disc: from 0.32 to 0.46 of the
        // size against its radius of 0.2.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            painter.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.32, c + QPointF(std::cos(a), std::sin(a)) * s * 0.46);
        }
    } else if (icon == QLatin1String("flare")) {
        QPainterPath star;
        // Even points lie far out and odd ones close in, starting at the top, which gives a star
        // with four tips.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4 - M_PI / 2;
            const double radius = i % 2 == 0 ? s * 0.48 : s * 0.14;
            const QPointF p = c + QPointF(std::cos(a), std::sin(a)) * radius;
            if (i == 0) star.moveTo(p);
            else star.lineTo(p);
        }
        star.closeSubpath();
        painter.fillPath(star, color);
    } else if (icon == QLatin1String("switch_right")) {
        painter.drawRect(QRectF(box.left() + s * 0.08, box.top() + s * 0.2, s * 0.84, s * 0.6));
        painter.drawLine(QPointF(c.x() - s * 0.2, c.y()), QPointF(c.x() + s * 0.22, c.y()));
        painter.drawLine(QPointF(c.x() + s * 0.08, c.y() - s * 0.14), QPointF(c.x() + s * 0.22, c.y()));
        painter.drawLine(QPointF(c.x() + s * 0.08, c.y() + s * 0.14), QPointF(c.x() + s * 0.22, c.y()));
    } else {  // double arrow
        // Two chevrons side by side. This branch also takes a name that none of the tests above
        // knows.
        for (double dx : {-0.16, 0.14}) {
            painter.drawLine(QPointF(c.x() + (dx - 0.12) * s, c.y() - 0.28 * s), QPointF(c.x() + (dx + 0.12) * s, c.y()));
            painter.drawLine(QPointF(c.x() + (dx - 0.12) * s, c.y() + 0.28 * s), QPointF(c.x() + (dx + 0.12) * s, c.y()));
        }
    }
    painter.restore();
}

QString directionText(TimelineTransitionDirection direction) {
    QString name = enumText(direction);
    // The check keeps an empty name from being indexed. With "left" from enumText() the entry
    // reads "Direction: Left".
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return QStringLiteral("Direction: ") + name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cuts and texts

QString EligibleCut::key() const { return outgoing.clipId + QLatin1Char('>') + incoming.clipId; }

// Compares the clip ids alone, so a cut whose clips have moved or been trimmed still counts as the
// same one.
bool EligibleCut::sameClips(const EligibleCut& other) const {
    return outgoing.clipId == other.outgoing.clipId && incoming.clipId == other.incoming.clipId;
}

namespace {

// The cuts as pairs of the timeline's own clips (outgoing, incoming): the decorations walk these on
// every build without copying clips.
std::vector<std::pair<const VideoClip*, const VideoClip*>> cutPairs(const Timeline& timeline) {
    // Grouped by track first, since clips on different tracks form no cut. The pointers lead into
    // timeline.videoClips, so the pairs are good as long as that list is left alone.
    std::map<int, std::vector<const VideoClip*>> byTrack;
    for (const auto& clip : timeline.videoClips) byTrack[clip.trackIndex].push_back(&clip);
    std::vector<std::pair<const VideoClip*, const VideoClip*>> pairs;
    for (auto& [track, clips] : byTrack) {
        std::sort(clips.begin(), clips.end(), [](const VideoClip* a, const VideoClip* b) {
            // Clips with equal starts are ordered by id, so the pairs come out the same whatever
            // order the timeline stores them in.
            if (a->timelineStartMs != b->timelineStartMs) return a->timelineStartMs < b->timelineStartMs;
            return a->clipId < b->clipId;
        });
        // Starts at 1 to look back at the previous clip, so a track with no clip or one clip
        // yields no pair.
        for (size_t i = 1; i < clips.size(); ++i) {
            // A small overlap counts as well as a small gap.
            if (std::abs(clips[i - 1]->timelineEndMs() - clips[i]->timelineStartMs) <= transitionCutSlackMs)
                pairs.emplace_back(clips[i - 1], clips[i]);
        }
    }
    return pairs;
}

double playableMsBetween(const VideoClip& outgoing, const VideoClip& incoming, double durationMs) {
    // The overlap function takes the incoming clip first, the reverse of this function's own
    // order. No overlap window means nothing can play, hence 0.
    const auto window = transitionOverlapForClips(incoming, outgoing, durationMs);
    return window ? window->endMs - window->startMs : 0.0;
}

}  // namespace

std::vector<EligibleCut> eligibleCutsOf(const Timeline& timeline) {
    std::vector<EligibleCut> cuts;
    for (const auto& [outgoing, incoming] : cutPairs(timeline)) cuts.push_back({*outgoing, *incoming});
    return cuts;
}

// Distances are compared in pixels, so the reach on screen is the same at any zoom: 200 ms away at
// 0.05 px per ms is 10 px. When two cuts are equally near, the earlier one in the list wins.
std::optional<EligibleCut> nearestEligibleCut(const std::vector<EligibleCut>& cuts, double pointerMs, double pxPerMs) {
    const EligibleCut* best = nullptr;
    double bestPx = 0;
    for (const auto& cut : cuts) {
        const double px = std::abs(cut.timeMs() - pointerMs) * pxPerMs;
        if (!best || px < bestPx) {
            best = &cut;
            bestPx = px;
        }
    }
    // Written as a negated "within reach" so that a distance that isn't a number is refused too.
    if (!best || !(bestPx <= transitionDropReachPx)) return std::nullopt;
    return *best;
}

double playableTransitionMs(const EligibleCut& cut, double durationMs) {
    return playableMsBetween(cut.outgoing, cut.incoming, durationMs);
}

QString transitionLengthText(double durationMs) {
    const double seconds = durationMs / 1000;
    // 500 gives "500 ms", 1500 gives "1.5 s" and 2000 gives "2 s". The unit is chosen before
    // rounding, so 999.6 reads "1000 ms" and 1040 reads "1.0 s".
    if (seconds >= 1) {
        const bool whole = seconds == std::floor(seconds);
        return QString::number(seconds, 'f', whole ? 0 : 1) + QStringLiteral(" s");
    }
    return wholeMs(durationMs) + QStringLiteral(" ms");
}

QString transitionReadoutText(double durationMs) {
    // Two decimals throughout, so the text keeps its form while a drag changes it: 500 gives "0.50
    // s".
    return QString::number(durationMs / 1000, 'f', 2) + QStringLiteral(" s");
}

// ---------------------------------------------------------------------------------------------
// The transition state

TimelineTransitionsState::TimelineTransitionsState(TimelinePanelState& panel, QObject* parent)
    : QObject(parent), panel_(panel) {
    // A panel build and a switch of the split tool both change what should be shown. The direct
    // call after the connections fills the list for the first time.
    connect(&panel, &TimelinePanelState::rebuilt, this, &TimelineTransitionsState::rebuild);
    connect(&panel.splitToolActive, &ValueNotifierBase::changed, this, &TimelineTransitionsState::rebuild);
    rebuild();
}

TimelineTransitionsState::~TimelineTransitionsState() = default;

void TimelineTransitionsState::setView(QWidget* view) {
    view_ = view;
    // Lets onScreen() tell a state that was never given a view from one whose view is no longer
    // there.
    viewBound_ = view != nullptr;
}

void TimelineTransitionsState::setContentXForGlobal(std::function<std::optional<double>(QPointF)> contentX) {
    contentXForGlobal_ = std::move(contentX);
}

ProjectState* TimelineTransitionsState::project() const { return panel_.project(); }

// The menus and the message ask this before they act. A state without a view counts as on screen
// while the panel is mounted; with a view, that view must also be visible.
bool TimelineTransitionsState::onScreen() const {
    if (!panel_.mounted()) return false;
    return !viewBound_ || (view_ && view_->isVisible());
}

std::vector<EligibleCut> TimelineTransitionsState::eligibleCuts() const {
    const ProjectState* p = project();
    return p ? eligibleCutsOf(p->timeline()) : std::vector<EligibleCut>{};
}

void TimelineTransitionsState::updateTransitionDropCut(double pointerMs, double pxPerMs) {
    // The search runs on every call, but the list is rebuilt only when the result differs. Two
    // empty results count as equal, so moving far from a cut costs no rebuild.
    const auto found = nearestEligibleCut(eligibleCuts(), pointerMs, pxPerMs);
    const bool same = found.has_value() == transitionDropCut_.has_value() &&
                      (!found || found->sameClips(*transitionDropCut_));
    if (same) return;
    transitionDropCut_ = found;
    rebuild();
}

void TimelineTransitionsState::clearTransitionDropCut() {
    if (!transitionDropCut_) return;
    transitionDropCut_.reset();
    rebuild();
}

// Places the transition on the highlighted cut, or on the nearest one in reach when no drag move
// has set a highlight. With no cut in reach it does nothing and shows no message.
void TimelineTransitionsState::dropTransition(const TransitionTimelineDragPayload& payload, double pointerMs,
                                              double pxPerMs) {
    if (!transitionDropCut_) transitionDropCut_ = nearestEligibleCut(eligibleCuts(), pointerMs, pxPerMs);
    if (!transitionDropCut_) return;
    // The highlight is taken away and the list rebuilt before the project changes, so it can't
    // outlast the drop when the project is gone or refuses.
    const EligibleCut cut = *std::exchange(transitionDropCut_, std::nullopt);
    rebuild();
    ProjectState* p = project();
    if (!p) return;
    // addTransition() takes the incoming clip first and the outgoing one second.
    afterPlacement(p->addTransition(cut.incoming.clipId, cut.outgoing.clipId, payload.kind));
}

void TimelineTransitionsState::afterPlacement(const std::optional<QString>& transitionId) {
    // An empty id means that the project didn't place the transition; the user gets a message and
    // the selection stays as it was.
    if (!transitionId) {
        showTransitionTooShort();
        return;
    }
    selectAndOpenTransition(*transitionId);
}

void TimelineTransitionsState::selectAndOpenTransition(const QString& transitionId) {
    if (ProjectState* p = project()) p->selectTransition(transitionId);
    if (StudioState* studio = panel_.studio()) studio->openTransitionPanel();
    // Comes after the panel is opened, so the timeline ends up with the keyboard focus.
    if (view_) view_->setFocus(Qt::OtherFocusReason);
}

void TimelineTransitionsState::showTransitionTooShort() {
    if (!onScreen() || !view_) return;
    MessageBar::showOn(view_, tooShortMessage());
}

// Offers the catalog's kinds for an empty cut and adds the chosen one. The cut is taken by value
// because the coroutine goes on after its caller has returned.
QCoro::Task<> TimelineTransitionsState::showCutMenu(EligibleCut cut, QPoint globalPosition) {
    // The state may be destroyed while the menu is open; this pointer then turns null and the
    // check after the wait sees it.
    QPointer<TimelineTransitionsState> self(this);
    std::vector<TimelineMenuEntry> entries;
    for (const auto& row : transitionCatalog()) {
        TimelineMenuEntry entry = TimelineMenuEntry::item(enumText(row.kind), row.label);
        // Copies of the kind and label are captured, since the loop's row is out of reach by the
        // time the widget is made.
        entry.content = [kind = row.kind, label = row.label](QWidget* parent) {
            return makeTransitionPreviewRow(kind, label, parent);
        };
        entries.push_back(std::move(entry));
    }
    TimelineMenuOptions options;
    options.context = view_;
    auto shown = showTimelineMenu(std::move(entries), globalPosition, options);
    const std::optional<QString> chosen = co_await shown;
    // The order matters: self has to be tested before onScreen() is called through it. An empty
    // choice means that no entry was picked.
    if (!self || !chosen || !self->onScreen()) co_return;
    // Asked for again after the wait, as the panel may show another project by now, or none.
    ProjectState* p = self->project();
    if (!p) co_return;
    // The clips may have moved meanwhile: the project state refuses a cut that no longer touches.
    self->afterPlacement(p->addTransition(cut.incoming.clipId, cut.outgoing.clipId, parseTransitionKind(*chosen)));
}

// Menu for a transition between two clips. An entry's value carries a prefix that tells the code
// after the wait which property to change: "kind:", "dur:", "curve:" or "dir:", with "remove"
// standing alone. The transition is a snapshot from when the menu was opened, so the ticks and the
// curve toggle refer to that moment.
QCoro::Task<> TimelineTransitionsState::showTransitionMenu(TimelineTransition transition, QPoint globalPosition) {
    QPointer<TimelineTransitionsState> self(this);
    if (ProjectState* p = project()) p->selectTransition(transition.transitionId);
    std::vector<TimelineMenuEntry> entries;
    for (const auto& row : transitionCatalog()) {
        TimelineMenuEntry entry =
            TimelineMenuEntry::tick(QStringLiteral("kind:") + enumText(row.kind), row.label, row.kind == transition.kind);
        entry.content = [kind = row.kind, label = row.label](QWidget* parent) {
            return makeTransitionPreviewRow(kind, label, parent);
        };
        entries.push_back(std::move(entry));
    }
    entries.push_back(TimelineMenuEntry::separator());
    // The tick needs an exact match, so a length of 750 ms, set by dragging, ticks none of them.
    // From 1000 up the text is in whole seconds.
    for (int ms : {250, 500, 1000, 2000}) {
        const QString text = ms < 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg(ms / 1000);
        entries.push_back(TimelineMenuEntry::tick(QStringLiteral("dur:%1").arg(ms), text, transition.durationMs == ms));
    }
    entries.push_back(TimelineMenuEntry::separator());
    const bool smooth = transition.curve == TimelineTransitionCurve::smoothstep;
    entries.push_back(TimelineMenuEntry::tick(QStringLiteral("curve:toggle"), QStringLiteral("Smooth curve"), smooth));
    // Other kinds have no use for a direction, so the group and its separator are left out.
    if (isDirectional(transition.kind)) {
        entries.push_back(TimelineMenuEntry::separator());
        for (auto direction : {TimelineTransitionDirection::left, TimelineTransitionDirection::right,
                               TimelineTransitionDirection::up, TimelineTransitionDirection::down})
            entries.push_back(TimelineMenuEntry::tick(QStringLiteral("dir:") + enumText(direction), directionText(direction),
                                                      transition.direction == direction));
    }
    entries.push_back(TimelineMenuEntry::separator());
    entries.push_back(TimelineMenuEntry::item(QStringLiteral("remove"), QStringLiteral("Remove transition"), QStringLiteral("delete")));

    TimelineMenuOptions options;
    options.context = view_;
    auto shown = showTimelineMenu(std::move(entries), globalPosition, options);
    const std::optional<QString> chosen = co_await shown;
    if (!self || !chosen || !self->onScreen()) co_return;
    ProjectState* p = self->project();
    if (!p) co_return;
    const QString& id = transition.transitionId;
    const QString value = *chosen;
    if (value == QLatin1String("remove")) {
        p->removeTransition(id);
    } else if (value.startsWith(QLatin1String("kind:"))) {
        TransitionUpdate update;
        // Skips the five characters of "kind:"; the other two prefixes read this way, "dur:" and
        // "dir:", are four long.
        update.kind = parseTransitionKind(value.mid(5));
        p->updateTransition(id, update);
    } else if (value.startsWith(QLatin1String("dur:"))) {
        bool ok = false;
        const int ms = value.mid(4).toInt(&ok);
        TransitionUpdate update;
        update.durationMs = ms;
        // A number that can't be read leaves the length as it is.
        if (ok) p->updateTransition(id, update);
    } else if (value == QLatin1String("curve:toggle")) {
        TransitionUpdate update;
        // Turns the curve to the opposite of what the tick showed when the menu was opened.
        update.curve = smooth ? TimelineTransitionCurve::linear : TimelineTransitionCurve::smoothstep;
        p->updateTransition(id, update);
    } else if (value.startsWith(QLatin1String("dir:"))) {
        TransitionUpdate update;
        update.direction = parseTransitionDirection(value.mid(4));
        // An unknown direction parses to nothing and is dropped here.
        if (update.direction) p->updateTransition(id, update);
    }
}

QCoro::Task<> TimelineTransitionsState::showFadeMenu(TimelineTransition fade, QPoint globalPosition) {
    QPointer<TimelineTransitionsState> self(this);
    if (ProjectState* p = project()) p->selectTransition(fade.transitionId);
    TimelineMenuOptions options;
    options.context = view_;
    auto shown = showTimelineMenu(
        {TimelineMenuEntry::item(QStringLiteral("remove"), QStringLiteral("Remove fade"), QStringLiteral("delete"))},
        globalPosition, options);
    const std::optional<QString> chosen = co_await shown;
    // The same checks as in the other two menus, with self first: the state, the choice or the
    // view may be gone after the wait.
    if (!self || !chosen || !self->onScreen()) co_return;
    if (*chosen == QLatin1String("remove"))
        if (ProjectState* p = self->project()) p->removeTransition(fade.transitionId);
}

// ---------------------------------------------------------------------------------------------
// Decorations

double TimelineTransitionsState::displayedTransitionDurationMs(const TimelineTransition& transition) const {
    // A drag on this panel comes first, then a preview announced through the project, then the
    // stored length. The badge, the readout and the fade ramp all take their length from here, so
    // they agree during a drag.
    if (draggedTransitionId_ == transition.transitionId && liveTransitionDurationMs_) return *liveTransitionDurationMs_;
    if (const ProjectState* p = project()) {
        if (p->transitionDurationPreviewId() == transition.transitionId && p->transitionDurationPreviewMs())
            return *p->transitionDurationPreviewMs();
    }
    return transition.durationMs;
}

// A linear search; the result points into the list and is good until the next rebuild() replaces
// it.
const TransitionDecoration* TimelineTransitionsState::decoration(const QString& key) const {
    for (const auto& d : decorations_)
        if (d.key == key) return &d;
    return nullptr;
}

// Builds the list anew from the timeline, the layout and the drag state. Its order matters twice:
// later entries are painted over earlier ones and are hit first.
void TimelineTransitionsState::rebuild() {
    // The old list is moved out to be compared at the end, so the layer can skip a repaint when
    // nothing differs.
    const std::vector<TransitionDecoration> before = std::exchange(decorations_, {});
    const ProjectState* p = project();
    const TimelinePanelLayout& l = panel_.layout();
    if (!p || l.empty) {
        // Without a project or with an empty layout, the list counts as changed if there was
        // something to take away.
        decorationsChanged_ = !before.empty();
        emit changed();
        return;
    }
    const Timeline& t = p->timeline();
    const double px = l.pxPerMs;
    const auto rowTop = [&](int track) { return videoRowTop(l.lanes, l.videoTracks, track); };
    const auto& selectedId = p->selectedTransitionId();
    const auto& previewId = p->transitionDurationPreviewId();

    // The transition of each cut, by "<outgoing>><incoming>" (a later one of the same pair wins).
    QHash<QString, const TimelineTransition*> byCut;
    // Edge fades are left to the second loop. A transition whose clips no longer form a cut stays
    // in this table but is never looked up, so it gets no badge.
    for (const auto& transition : t.transitions)
        if (!isEdgeFade(transition.kind) && transition.outgoingClipId && transition.incomingClipId)
            byCut.insert(*transition.outgoingClipId + QLatin1Char('>') + *transition.incomingClipId, &transition);

    const bool splitTool = panel_.splitToolActive.value();
    const auto cuts = cutPairs(t);
    decorations_.reserve(cuts.size() + t.transitions.size() + 1);
    for (const auto& [outgoing, incoming] : cuts) {
        // The outgoing clip's end stands for the cut even across a small gap: with an end at 5000
        // and the next start at 5010, the badge is centred on 5000.
        const double cutMs = outgoing->timelineEndMs();
        const double cutX = xForMs(cutMs, px);
        const double top = rowTop(outgoing->trackIndex);
        const QString cutKey = outgoing->clipId + QLatin1Char('>') + incoming->clipId;
        const auto found = byCut.constFind(cutKey);
        if (found == byCut.cend()) {
            // The split tool hides the plus buttons on empty cuts. Badges of existing transitions
            // are still added, so they stay visible.
            if (splitTool) continue;
            TransitionDecoration a;
            a.kind = TransitionDecorationKind::affordance;
            a.key = QStringLiteral("transition-affordance-") + cutKey;
            // A 22 px square centred on the cut: for a cut at x = 500 it spans 489 to 511.
            a.rect = QRectF(cutX - 11, top + 3, 22, 22);
            a.outgoingClipId = outgoing->clipId;
            a.incomingClipId = incoming->clipId;
            a.cutMs = cutMs;
            decorations_.push_back(std::move(a));
            continue;
        }
        const TimelineTransition& transition = **found;
        const double shown = displayedTransitionDurationMs(transition);
        // At 0.05 px per ms, 500 ms would be 25 px and is widened to 30, while 2000 ms gives 100
        // px and has room for the text.
        const double w = std::max(shown * px, kBadgeMinWidth);
        const TransitionCatalogEntry& entry = catalogEntryFor(transition.kind);
        TransitionDecoration b;
        b.kind = TransitionDecorationKind::badge;
        b.key = QStringLiteral("transition-badge-") + transition.transitionId;
        b.rect = QRectF(cutX - w / 2, top + 3, w, kBadgeHeight);
        b.transitionId = transition.transitionId;
        b.transitionKind = transition.kind;
        b.outgoingClipId = outgoing->clipId;
        b.incomingClipId = incoming->clipId;
        b.cutMs = cutMs;
        b.displayedMs = shown;
        // Worked out for the shown length and not the stored one, so the warning appears and
        // disappears while the badge is dragged.
        b.playableMs = playableMsBetween(*outgoing, *incoming, shown);
        b.selected = selectedId == transition.transitionId;
        // One millisecond of slack absorbs rounding: 1000 ms with 999 playable passes, with 998 it
        // is too short.
        b.tooShort = shown > b.playableMs + 1;
        // The same test as in endRemovalDrag(), so a dimmed badge means that letting go now
        // removes the transition.
        const bool dimmed = removalDragTransitionId_ == transition.transitionId &&
                            std::abs(removalDragDy_) > transitionRemovalDragPx;
        b.opacity = dimmed ? 0.45 : 1.0;
        const QString lengthText = transitionLengthText(shown);
        if (w >= kBadgeTextMinWidth) b.text = lengthText;
        b.icon = b.tooShort ? QStringLiteral("warning") : entry.icon;
        b.tooltip = b.tooShort ? entry.label + QStringLiteral(" — not enough trailing media: playing ") + wholeMs(b.playableMs) +
                                     QStringLiteral(" ms of ") + wholeMs(shown) + QStringLiteral(" ms")
                               : entry.label + QStringLiteral(" · ") + lengthText;
        decorations_.push_back(std::move(b));
        // The readout appears for a drag on this panel and also for a length preview set through
        // the project.
        if (draggedTransitionId_ == transition.transitionId || previewId == transition.transitionId) {
            TransitionDecoration r;
            r.kind = TransitionDecorationKind::readout;
            r.key = QStringLiteral("transition-duration-readout-") + transition.transitionId;
            // 68 px wide and centred on the cut, just above the row. Near the top it is held at 0:
            // a row at 10 would otherwise put it at -7.
            r.rect = QRectF(cutX - 34, std::max(0.0, top - 17), 68, 18);
            r.transitionId = transition.transitionId;
            r.transitionKind = transition.kind;
            r.cutMs = cutMs;
            r.displayedMs = shown;
            r.text = transitionReadoutText(shown);
            decorations_.push_back(std::move(r));
        }
    }

    // Edge fades, in the timeline's order.
    for (const auto& fade : t.transitions) {
        if (!isEdgeFade(fade.kind)) continue;
        const bool fadeIn = fade.kind == TimelineTransitionKind::fadeIn;
        // A fade in belongs to the clip that comes in, a fade out to the one that goes out.
        const auto& clipId = fadeIn ? fade.incomingClipId : fade.outgoingClipId;
        const VideoClip* clip = clipId ? p->videoClipById(*clipId) : nullptr;
        // Neither a ramp nor a handle can be placed without the clip.
        if (!clip) continue;
        const double shown = displayedTransitionDurationMs(fade);
        // At most half the clip, so fades at both ends don't cross. A 1000 ms clip at 0.1 px per
        // ms is 100 px wide, so an 800 ms fade is drawn 50 px wide and not 80. The minimum is
        // applied last and wins on very narrow clips.
        const double w = std::max(kFadeMinWidth, std::min(shown * px, clip->durationMs() * px / 2));
        // A fade in grows from the clip's start; a fade out is placed back from its end.
        const double left = fadeIn ? xForMs(clip->timelineStartMs, px) : xForMs(clip->timelineEndMs(), px) - w;
        const double top = rowTop(clip->trackIndex);
        TransitionDecoration ramp;
        ramp.kind = TransitionDecorationKind::fadeRamp;
        ramp.key = QStringLiteral("fade-overlay-") + fade.transitionId;
        ramp.rect = QRectF(left, top + 3, w, kBadgeHeight);
        ramp.transitionId = fade.transitionId;
        ramp.transitionKind = fade.kind;
        ramp.displayedMs = shown;
        ramp.selected = selectedId == fade.transitionId;
        // Copied from the ramp, so the handle carries the same transition id, kind and selection;
        // the kind, key and rectangle are then replaced.
        TransitionDecoration handle = ramp;
        handle.kind = TransitionDecorationKind::fadeHandle;
        handle.key = QStringLiteral("fade-handle-") + fade.transitionId;
        // 18 px wide and centred on the ramp's inner end, which is its right end for a fade in and
        // its left end for a fade out.
        handle.rect = QRectF(fadeIn ? left + w - 9 : left - 9, top + 3, 18, 18);
        decorations_.push_back(std::move(ramp));
        decorations_.push_back(std::move(handle));
    }

    // Added last, so the highlight lies over whatever else is at the cut.
    if (transitionDropCut_) {
        const EligibleCut& cut = *transitionDropCut_;
        TransitionDecoration h;
        h.kind = TransitionDecorationKind::dropHighlight;
        h.key = QStringLiteral("transition-drop-highlight");
        h.rect = QRectF(xForMs(cut.timeMs(), px) - 35, rowTop(cut.outgoing.trackIndex) + 3, 70, kBadgeHeight);
        h.outgoingClipId = cut.outgoing.clipId;
        h.incomingClipId = cut.incoming.clipId;
        h.cutMs = cut.timeMs();
        decorations_.push_back(std::move(h));
    }
    decorationsChanged_ = decorations_ != before;
    // Sent even when the list is the same; listeners ask decorationsChangedByLastRebuild() whether
    // a repaint is due.
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Length and removal drags

std::optional<double> TimelineTransitionsState::pointerTimeAt(QPointF globalPosition) const {
    // No time comes back without a converter, when the converter has no answer or when the
    // position isn't finite. A badge drag then keeps the length it had.
    if (!contentXForGlobal_) return std::nullopt;
    const auto x = contentXForGlobal_(globalPosition);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return panel_.msForLocalDx(*x);
}

void TimelineTransitionsState::beginTransitionDurationDrag(const QString& transitionId) {
    ProjectState* p = project();
    const auto transition = p ? p->timeline().transitionById(transitionId) : std::nullopt;
    // With no such transition the drag doesn't start: no id is set and no transaction opened, so
    // the updates that follow return at once.
    if (!transition) return;
    draggedTransitionId_ = transitionId;
    transitionDragStartMs_ = transition->durationMs;
    liveTransitionDurationMs_ = double(transition->durationMs);
    // The length changes the project once, at the end; the transaction makes that one undo step even
    // when the gesture is torn down.
    panel_.beginGestureTransaction();
    rebuild();
}

// The distance to the cut counts double, whichever side the pointer is on: 300 ms away gives a
// length of 600 ms, held between the shortest and longest allowed.
void TimelineTransitionsState::updateBadgeDurationDrag(QPointF globalPosition, double cutMs) {
    if (!draggedTransitionId_) return;
    const auto t = pointerTimeAt(globalPosition);
    if (!t) return;
    // The badge stays centred on the cut, so its edge follows the pointer.
    liveTransitionDurationMs_ = std::clamp(std::abs(*t - cutMs) * 2, transitionShortestDurationMs, transitionLongestDurationMs);
    rebuild();
}

// Takes the movement since the last call and adds it to the live length. At 0.1 px per ms, 20 px
// to the right lengthens a fade in by 200 ms and shortens a fade out by as much. The clamp applies
// at each step, so movement past a limit isn't saved up: turning back changes the length at once.
void TimelineTransitionsState::updateFadeDurationDrag(double dx, bool fadeIn) {
    const double px = panel_.layout().pxPerMs;
    // The zoom is a divisor below, so it has to be above zero.
    if (!draggedTransitionId_ || !(px > 0) || !std::isfinite(dx)) return;
    const double delta = (fadeIn ? dx : -dx) / px;  // into the clip lengthens the fade
    const double from = liveTransitionDurationMs_.value_or(transitionDragStartMs_);
    liveTransitionDurationMs_ = std::clamp(from + delta, transitionShortestDurationMs, transitionLongestDurationMs);
    rebuild();
}

// Ends the drag and writes the length to the project once. The transaction opened at the start is
// closed here either way: ended when a new length was stored, cancelled otherwise.
void TimelineTransitionsState::commitTransitionDurationDrag(const QString& transitionId) {
    const auto live = liveTransitionDurationMs_;
    const bool dragging = draggedTransitionId_.has_value();
    // Cleared before the project is updated, so a rebuild caused by the update shows the stored
    // length and no longer the preview.
    draggedTransitionId_.reset();
    liveTransitionDurationMs_.reset();
    ProjectState* p = project();
    const auto transition = p ? p->timeline().transitionById(transitionId) : std::nullopt;
    // Less than 1 ms of change leaves the project alone: from 500, a drag to 500.6 is cancelled
    // and one to 501.4 is stored as 501.
    if (dragging && p && transition && live && std::abs(*live - transition->durationMs) >= 1) {
        TransitionUpdate update;
        update.durationMs = int(std::lround(*live));
        p->updateTransition(transitionId, update);
        panel_.endGestureTransaction();
    } else if (dragging) {
        panel_.cancelGestureTransaction();
    }
    rebuild();
}

void TimelineTransitionsState::cancelTransitionDurationDrag() {
    const bool dragging = draggedTransitionId_.has_value();
    draggedTransitionId_.reset();
    liveTransitionDurationMs_.reset();
    // The transaction may already have been closed from elsewhere when a gesture is torn down, so
    // it is asked for first.
    if (dragging && panel_.gestureTransactionOpen()) panel_.cancelGestureTransaction();
    rebuild();
}

void TimelineTransitionsState::beginRemovalDrag(const QString& transitionId) {
    removalDragTransitionId_ = transitionId;
    removalDragDy_ = 0;
    rebuild();
}

void TimelineTransitionsState::updateRemovalDrag(double dy) {
    if (!removalDragTransitionId_ || !std::isfinite(dy)) return;
    // Summed with its sign: 30 px down and 30 px back up come to 0, so returning the badge calls
    // the removal off.
    removalDragDy_ += dy;
    rebuild();
}

void TimelineTransitionsState::endRemovalDrag() {
    // The drag's state is emptied and the list rebuilt before the transition is removed, so builds
    // set off by the removal see no drag.
    const auto id = std::exchange(removalDragTransitionId_, std::nullopt);
    const double travel = std::abs(std::exchange(removalDragDy_, 0.0));
    rebuild();
    if (id && travel > transitionRemovalDragPx)
        if (ProjectState* p = project()) p->removeTransition(*id);
}

void TimelineTransitionsState::cancelRemovalDrag() {
    // The project was never touched by this drag, so forgetting it is enough; no transaction is
    // involved.
    removalDragTransitionId_.reset();
    removalDragDy_ = 0;
    rebuild();
}

// ---------------------------------------------------------------------------------------------
// The layer on the panel

TimelineTransitionsLayer::TimelineTransitionsLayer(TimelinePanelContext& panel)
    : TimelinePanelLayer(panel),
      state_(std::make_unique<TimelineTransitionsState>(*panel.state())),
      tooltipTimer_(std::make_unique<QTimer>()) {
    // The initializer list dereferences panel.state(), so the panel needs its state before this
    // layer is made.
    state_->setView(&panel.widget());
    state_->setContentXForGlobal([view = QPointer<QWidget>(&panel.widget()), &panel](QPointF global) -> std::optional<double> {
        // No answer while the panel is gone or hidden; pointerTimeAt() passes that on and the
        // drag's length stays put.
        if (!view || !view->isVisible()) return std::nullopt;
        return panel.contentPointForPanel(view->mapFromGlobal(global)).x();
    });
    QObject::connect(state_.get(), &TimelineTransitionsState::changed, &panel.widget(), [this] {
        // The fade entries are brought in line first, so the repaint doesn't work with opacities
        // of buttons that are gone.
        syncAffordances();
        if (state_->decorationsChangedByLastRebuild()) this->panel().repaintFront();
    });
    // One shot per badge: hover() starts the timer when the pointer comes onto a badge, and it
    // doesn't repeat.
    tooltipTimer_->setSingleShot(true);
    tooltipTimer_->setInterval(kTooltipDelayMs);
    QObject::connect(tooltipTimer_.get(), &QTimer::timeout, &panel.widget(), [this] {
        // The badge is looked up by key when the time is up, because the list may have been
        // rebuilt meanwhile. If it has gone, no tooltip appears.
        if (const auto* d = state_->decoration(tooltipKey_)) QToolTip::showText(tooltipGlobal_, d->tooltip, &this->panel().widget());
    });
}

TimelineTransitionsLayer::~TimelineTransitionsLayer() {
    // A length drag holds an open gesture transaction that has to be closed. A removal drag has
    // nothing open in the project.
    if (gesture_.axis == Axis::horizontal) state_->cancelTransitionDurationDrag();
    if (cursorSet_) panel().widget().unsetCursor();
}

double TimelineTransitionsLayer::affordanceOpacity(const QString& key) const {
    const auto it = fades_.find(key);
    // A button that was never hovered has no entry and is fully transparent.
    return it == fades_.end() ? 0.0 : it->second.opacity;
}

// Finds the topmost decoration under the pointer and the part of it that was hit. The returned
// pointer leads into the state's list and is good until the next rebuild.
TimelineTransitionsLayer::Hit TimelineTransitionsLayer::hitAt(const TimelinePointer& pointer) const {
    if (pointer.inRuler || pointer.inHeaders || pointer.content.y() < rulerHeight) return {};
    // The split tool takes every pointer while it is on.
    if (state_->panel().splitToolActive.value()) return {};
    const auto& decorations = state_->decorations();
    // Backwards, because the last painted lies on top: a fade handle overlapping a badge is hit
    // before it.
    for (auto it = decorations.rbegin(); it != decorations.rend(); ++it) {
        if (!it->takesPointer() || !it->rect.contains(pointer.track)) continue;
        switch (it->kind) {
        case TransitionDecorationKind::affordance:
            return {Target::affordance, &*it};
        case TransitionDecorationKind::fadeHandle:
            return {Target::fadeHandle, &*it};
        default:
            break;
        }
        // The edge strips lie over the badge's ends.
        if (pointer.track.x() < it->rect.left() + kEdgeStripWidth) return {Target::badgeLeftEdge, &*it};
        if (pointer.track.x() > it->rect.right() - kEdgeStripWidth) return {Target::badgeRightEdge, &*it};
        // What reaches this point is neither a plus button nor a fade handle and lies between the
        // two edge strips.
        return {Target::badge, &*it};
    }
    return {};
}

// Opens a menu or arms a gesture for the item that was hit. The gesture copies what it needs from
// the decoration, since a rebuild during the drag replaces the list.
bool TimelineTransitionsLayer::press(const TimelinePointer& pointer) {
    const Hit hit = hitAt(pointer);
    if (hit.target == Target::none) return false;
    gesture_ = Gesture{};
    ProjectState* p = panel().project();
    if (!p) return false;
    const TransitionDecoration& d = *hit.decoration;
    const QPoint global = pointer.global.toPoint();
    if (hit.target == Target::affordance) {
        // The cut is searched for again by its clip ids, because the decoration holds no clips. If
        // it has gone, the press is still taken but no menu opens.
        for (const auto& cut : state_->eligibleCuts())
            if (cut.outgoing.clipId == d.outgoingClipId && cut.incoming.clipId == d.incomingClipId) {
                runInBackground(state_->showCutMenu(cut, global), "Adding a transition");
                break;
            }
        return true;
    }
    const auto transition = p->timeline().transitionById(d.transitionId);
    // The decoration may outlive its transition for a moment; the press is taken without starting
    // anything.
    if (!transition) return true;
    if (pointer.secondary()) {
        if (hit.target == Target::fadeHandle) runInBackground(state_->showFadeMenu(*transition, global), "The fade menu");
        else runInBackground(state_->showTransitionMenu(*transition, global), "The transition menu");
        return true;
    }
    // Set only for presses that can become a drag. After a menu press the target stays none, so
    // move() and release() ignore what follows.
    gesture_.target = hit.target;
    gesture_.transitionId = d.transitionId;
    gesture_.cutMs = d.cutMs;
    gesture_.fadeIn = d.transitionKind == TimelineTransitionKind::fadeIn;
    gesture_.down = pointer.panel;
    gesture_.last = pointer.panel;
    return true;
}

// The first movement past the slop picks a direction, which then holds until the release: sideways
// changes the length, up or down removes a badge.
void TimelineTransitionsLayer::move(const TimelinePointer& pointer) {
    if (gesture_.target == Target::none) return;
    const QPointF travel = pointer.panel - gesture_.down;
    if (gesture_.axis == Axis::undecided) {
        // The larger of the two distances counts: (1, 1) is still a click, while (3, 3) starts a
        // drag and, being a tie, goes sideways.
        if (std::max(std::abs(travel.x()), std::abs(travel.y())) < kBadgeGestureSlopPx) return;
        const bool horizontal = std::abs(travel.x()) >= std::abs(travel.y());
        if (horizontal) {
            gesture_.axis = Axis::horizontal;
            state_->beginTransitionDurationDrag(gesture_.transitionId);
        } else if (gesture_.target != Target::fadeHandle) {
            // Badges and their edge strips lie over one removal drag.
            gesture_.axis = Axis::vertical;
            state_->beginRemovalDrag(gesture_.transitionId);
        } else {
            // Fades can't be dragged away. The direction stays open, so a later sideways movement
            // can still start a length drag.
            return;
        }
    }
    if (gesture_.axis == Axis::horizontal) {
        // A fade works with steps and a badge with the pointer's position. The early returns above
        // leave gesture_.last at the press point, so a fade's first step includes the travel spent
        // on the slop.
        if (gesture_.target == Target::fadeHandle) state_->updateFadeDurationDrag(pointer.panel.x() - gesture_.last.x(), gesture_.fadeIn);
        else state_->updateBadgeDurationDrag(pointer.global, gesture_.cutMs);
    } else {
        state_->updateRemovalDrag(pointer.panel.y() - gesture_.last.y());
    }
    gesture_.last = pointer.panel;
}

void TimelineTransitionsLayer::release(const TimelinePointer& pointer) {
    if (gesture_.target == Target::none) return;
    // The release point may differ from the last move, so it is applied before the drag is
    // concluded.
    if (gesture_.axis != Axis::undecided) move(pointer);
    // Reset before the state is called, so nothing set off by the commit can find the gesture
    // still running.
    const Gesture done = std::exchange(gesture_, Gesture{});
    switch (done.axis) {
    case Axis::undecided:
        // A press that never picked a direction is a click: it selects the transition and opens
        // its panel.
        state_->selectAndOpenTransition(done.transitionId);
        break;
    case Axis::horizontal:
        state_->commitTransitionDurationDrag(done.transitionId);
        break;
    case Axis::vertical:
        state_->endRemovalDrag();
        break;
    }
}

// Drops the gesture without its result. An undecided press has started nothing in the state, so
// there is nothing to undo.
void TimelineTransitionsLayer::cancel() {
    const Gesture done = std::exchange(gesture_, Gesture{});
    if (done.axis == Axis::horizontal) state_->cancelTransitionDurationDrag();
    else if (done.axis == Axis::vertical) state_->cancelRemovalDrag();
}

void TimelineTransitionsLayer::setCursorFor(Target target) {
    switch (target) {
    case Target::none:
        // The cursor is taken back only if this layer set it, so another layer's cursor isn't
        // wiped.
        if (cursorSet_) panel().widget().unsetCursor();
        cursorSet_ = false;
        return;
    case Target::badge:
    case Target::affordance:
        panel().widget().setCursor(Qt::PointingHandCursor);
        break;
    // Badge edges and fade handles can be pulled sideways, which the split cursor shows.
    default:
        panel().widget().setCursor(Qt::SplitHCursor);
        break;
    }
    cursorSet_ = true;
}

bool TimelineTransitionsLayer::hover(const TimelinePointer& pointer) {
    const Hit hit = hitAt(pointer);
    setHoveredAffordance(hit.target == Target::affordance ? hit.decoration->key : QString());
    setCursorFor(hit.target);
    // The edge strips belong to the badge here, so moving onto one neither hides the tooltip nor
    // restarts its delay.
    const bool overBadge = hit.target == Target::badge || hit.target == Target::badgeLeftEdge || hit.target == Target::badgeRightEdge;
    if (overBadge) {
        // Updated on each move, so the tooltip appears where the pointer has come to rest and not
        // where it entered.
        tooltipGlobal_ = pointer.global.toPoint();
        if (hit.decoration->key != tooltipKey_) {
            tooltipKey_ = hit.decoration->key;
            QToolTip::hideText();
            tooltipTimer_->start();
        }
    } else if (!tooltipKey_.isEmpty()) {
        // Runs once on leaving a badge; the empty key keeps later moves elsewhere from hiding the
        // tooltip again.
        tooltipKey_.clear();
        tooltipTimer_->stop();
        QToolTip::hideText();
    }
    return false;
}

void TimelineTransitionsLayer::leave() {
    setHoveredAffordance(QString());
    setCursorFor(Target::none);
    tooltipKey_.clear();
    // Without this a pending tooltip would still come up after the pointer has left the panel.
    tooltipTimer_->stop();
}

void TimelineTransitionsLayer::setHoveredAffordance(const QString& key) {
    if (key == hoveredAffordance_) return;
    const QString previous = std::exchange(hoveredAffordance_, key);
    // The button left behind fades out while the new one fades in. Either key may be empty, when
    // the pointer comes from or goes to a place without a button.
    for (const QString& k : {previous, key}) {
        if (k.isEmpty()) continue;
        Fade& fade = fades_[k];
        fade.hovered = k == key;
        if (!fade.animation) {
            fade.animation = std::make_unique<QVariantAnimation>();
            fade.animation->setDuration(kAffordanceFadeMs);
            QObject::connect(fade.animation.get(), &QVariantAnimation::valueChanged, &panel().widget(), [this, k](const QVariant& v) {
                // Looked up by key and not through a captured reference, since syncAffordances()
                // may have erased the entry.
                if (auto it = fades_.find(k); it != fades_.end()) it->second.opacity = v.toDouble();
                panel().repaintFront();
            });
        }
        fade.animation->stop();
        // Starts from the opacity reached so far, so a turn halfway doesn't jump: leaving at 0.4
        // fades from 0.4 down to 0.
        fade.animation->setStartValue(fade.opacity);
        fade.animation->setEndValue(fade.hovered ? 1.0 : 0.0);
        fade.animation->start();
    }
}

// Forgets the fades of plus buttons that are no longer in the list, for example because a
// transition was added to the cut or the split tool was switched on.
void TimelineTransitionsLayer::syncAffordances() {
    for (auto it = fades_.begin(); it != fades_.end();) {
        const auto* d = state_->decoration(it->first);
        if (d && d->kind == TransitionDecorationKind::affordance) {
            ++it;
            continue;
        }
        // Has to come before the erase, which ends the life of the key. With the hovered key
        // emptied, a button that returns under the pointer fades in again on the next hover.
        if (it->first == hoveredAffordance_) hoveredAffordance_.clear();
        it = fades_.erase(it);
    }
}

bool TimelineTransitionsLayer::dragMove(QDragMoveEvent& event) {
    const QMimeData* mime = event.mimeData();
    // Other kinds of drags are left alone, with no change to the event.
    if (!mime || !TransitionTimelineDragPayload::readFrom(*mime)) return false;
    ProjectState* p = panel().project();
    TimelinePanelState* s = panel().state();
    // A cut takes two clips, so with fewer there is nowhere to drop.
    if (!p || !s || p->timeline().videoClips.size() < 2) return false;
    const double x = panel().contentPointForPanel(event.position()).x();
    state_->updateTransitionDropCut(s->msForLocalDx(x), s->layout().pxPerMs);
    // Accepted even when no cut is in reach; the highlight alone tells whether a drop here would
    // land.
    event.acceptProposedAction();
    return true;
}

void TimelineTransitionsLayer::dragLeave() { state_->clearTransitionDropCut(); }

bool TimelineTransitionsLayer::drop(QDropEvent& event) {
    const QMimeData* mime = event.mimeData();
    const auto payload = mime ? TransitionTimelineDragPayload::readFrom(*mime) : std::nullopt;
    // Not a transition, so the drop isn't taken.
    if (!payload) return false;
    TimelinePanelState* s = panel().state();
    ProjectState* p = panel().project();
    if (!s || !p || p->timeline().videoClips.size() < 2) {
        // The payload is a transition but has nowhere to go: the event is refused, yet the return
        // value still reports the drop as handled.
        event.ignore();
        return true;
    }
    const double x = panel().contentPointForPanel(event.position()).x();
    state_->dropTransition(*payload, s->msForLocalDx(x), s->layout().pxPerMs);
    event.acceptProposedAction();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Painting

void TimelineTransitionsLayer::paintChrome(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The list's order is the paint order, and hitAt() relies on it when it walks the list from
    // the end.
    for (const auto& d : state_->decorations()) paintDecoration(painter, d);
}

void TimelineTransitionsLayer::paintDecoration(QPainter& painter, const TransitionDecoration& d) const {
    const QColor accent = QColor::fromRgba(kThemeAccentRgb);
    // Wraps the whole switch, so an opacity, pen or brush set for one decoration doesn't reach the
    // next. The cases leave by break and not by return to arrive at the restore.
    painter.save();
    switch (d.kind) {
    case TransitionDecorationKind::badge: {
        painter.setOpacity(d.opacity);
        const double border = d.selected ? 1.6 : 1.1;
        // Too little media shows in amber even when the badge is selected; the selection can still
        // be told by its thicker border and stronger fill.
        const QColor borderColor = d.tooShort ? QColor::fromRgba(kThemeAmberRgb) : d.selected ? accent : rgba(kThemeAccentRgb, 0.65);
        painter.setPen(QPen(borderColor, border));
        painter.setBrush(d.selected ? rgba(kThemeAccentRgb, 0.32) : rgba(0xFF0E7490, 0.3));
        // Moved in by half the pen's width, so the stroke stays within the badge's rectangle.
        painter.drawRoundedRect(d.rect.adjusted(border / 2, border / 2, -border / 2, -border / 2), 6, 6);
        const QFont font = designFont(kThemeFontSmall, QFont::Bold);
        const double gap = 4;
        const double textWidth = d.text.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(d.text);
        // The icon and text are centred as one block: with 30 px of text it is 13 + 4 + 30 = 47 px
        // wide, and without text just the 13 px icon.
        const double contentWidth = 13 + (d.text.isEmpty() ? 0 : gap + textWidth);
        const double left = d.rect.center().x() - contentWidth / 2;
        const QRectF iconBox(left, d.rect.center().y() - 6.5, 13, 13);
        paintGlyph(painter, d.icon, iconBox, d.tooShort ? QColor::fromRgba(kThemeAmberRgb) : QColor(Qt::white));
        if (!d.text.isEmpty()) {
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(iconBox.right() + gap, d.rect.top(), textWidth + 1, d.rect.height()),
                             int(Qt::AlignLeft | Qt::AlignVCenter), d.text);
        }
        break;
    }
    case TransitionDecorationKind::readout:
        painter.setPen(QPen(rgba(kThemeAccentRgb, 0.8), 1));
        painter.setBrush(rgba(kThemeDarkFillRgb, 0.94));
        painter.drawRoundedRect(d.rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setFont(designFont(kThemeFontCaption, QFont::Bold));
        painter.setPen(QColor::fromRgba(0xFFE0F2FE));
        painter.drawText(d.rect, int(Qt::AlignCenter), d.text);
        break;
    case TransitionDecorationKind::affordance: {
        const double opacity = affordanceOpacity(d.key);
        // Nothing to draw until the pointer has been over it; the decoration is in the list all
        // the same, so it can be hit.
        if (opacity <= 0) break;
        painter.setOpacity(opacity);
        painter.setPen(QPen(accent, 1.2));
        painter.setBrush(QColor::fromRgba(kThemeDarkFillRgb));
        painter.drawEllipse(d.rect.adjusted(0.6, 0.6, -0.6, -0.6));
        painter.setPen(QPen(accent, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = d.rect.center();
        painter.drawLine(QPointF(c.x() - 6.5, c.y()), QPointF(c.x() + 6.5, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - 6.5), QPointF(c.x(), c.y() + 6.5));
        break;
    }
    case TransitionDecorationKind::fadeRamp:
        painter.save();
        // The ramp painter gets a size and no position, so the origin is moved to the ramp's
        // corner for it.
        painter.translate(d.rect.topLeft());
        FadeRampPainter{.atStart = d.transitionKind == TimelineTransitionKind::fadeIn, .selected = d.selected}.paint(
            painter, d.rect.size());
        painter.restore();
        break;
    case TransitionDecorationKind::fadeHandle: {
        // The circle is 12 px wide within the handle's 18 px, which leaves 3 px on either side
        // that can be grabbed without being drawn.
        const QRectF circle(d.rect.center().x() - 6, d.rect.top(), 12, 12);
        painter.setBrush(QColor::fromRgba(kThemeDarkFillRgb));
        painter.setPen(d.selected ? QPen(accent, 1.6) : QPen(rgba(kThemeAccentRgb, 0.6), 1.1));
        painter.drawEllipse(circle);
        break;
    }
    case TransitionDecorationKind::dropHighlight:
        painter.setPen(QPen(accent, 1.2));
        painter.setBrush(rgba(kThemeAccentRgb, 0.18));
        painter.drawRoundedRect(d.rect.adjusted(0.6, 0.6, -0.6, -0.6), 6, 6);
        paintGlyph(painter, QStringLiteral("gradient"), QRectF(d.rect.center().x() - 8, d.rect.center().y() - 8, 16, 16), accent);
        break;
    }
    painter.restore();
}

}  // namespace kestrovan
