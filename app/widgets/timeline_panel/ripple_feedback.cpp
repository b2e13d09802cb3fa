/*
 * Puts a ripple edit's side effects into words, shows them in a message bar with an undo offer,
 * and marks what a deletion would take. A published cascade opens the bar; the project's later
 * change signals reveal which undo step belongs to it, and a different newest step after that
 * withdraws the offer. Pressing the button checks the bar's generation and the step's identity
 * before anything is undone. The layer at the end creates the feedback object for the panel and
 * paints marks from ids held in the panel's layout.
 */
#include "app/widgets/timeline_panel/ripple_feedback.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace kestrovan {
namespace {


// Adds a plain "s" for any count but 1, so a noun with an irregular plural would not work here.
QString countPhrase(int count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

std::optional<QString> joinCountPhrases(int overlays, int audioClips, int gpsClips) {
    QStringList phrases;
    if (overlays > 0) phrases << countPhrase(overlays, QStringLiteral("overlay"));
    if (audioClips > 0) phrases << countPhrase(audioClips, QStringLiteral("audio clip"));
    if (gpsClips > 0) phrases << countPhrase(gpsClips, QStringLiteral("GPS clip"));
    // Kinds with a count of 0 are left out, so counts of 2, 0 and 1 give "2 overlays and 1 GPS
    // clip". With three kinds at most, the default case is exactly three phrases.
    switch (phrases.size()) {
    case 0:
        return std::nullopt;
    case 1:
        return phrases[0];
    case 2:
        return phrases[0] + QStringLiteral(" and ") + phrases[1];
    default:
        return phrases[0] + QStringLiteral(", ") + phrases[1] + QStringLiteral(", and ") + phrases[2];
    }
}

QString rippleCascadeMessage(const RippleCascade& c) {
    QStringList sentences;
    if (const auto removed = joinCountPhrases(c.removedOverlayCount(), c.removedAudioClipCount(), c.removedGpsClipCount()))
        sentences << QStringLiteral("Also removed ") + *removed + QStringLiteral(" that only covered the removed footage.");
    if (const auto trimmed = joinCountPhrases(int(c.trimmedOverlayIds.size()), int(c.trimmedAudioClipIds.size()),
                                              int(c.trimmedGpsClipIds.size()))) {
        // One trimmed item reads "Trimmed 1 overlay to keep it on its footage."; one overlay and
        // one audio clip together take "them" and "their".
        const bool one = c.trimmedCount() == 1;
        sentences << QStringLiteral("Trimmed ") + *trimmed + QStringLiteral(" to keep ") +
                         (one ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" on ") +
                         (one ? QStringLiteral("its") : QStringLiteral("their")) + QStringLiteral(" footage.");
    }
    // Either sentence may be missing; an empty cascade gives an empty string.
    return sentences.join(QLatin1Char(' '));
}

std::set<QString> rippleHighlightIdsFor(const ProjectState& project) {
    const auto& selected = project.selectedClipId();
    if (!selected) return {};
    // The cascade is held in a local because the loop below works through pointers to its lists.
    const RippleCascade cascade = project.previewRippleCascade(*selected);
    std::set<QString> ids;
    for (const auto* list : {&cascade.removedOverlayIds, &cascade.removedAudioClipIds, &cascade.removedGpsClipIds})
        ids.insert(list->begin(), list->end());
    return ids;
}

// ---------------------------------------------------------------------------------------------

RippleFeedback::RippleFeedback(ProjectState& project, QWidget* host, PreviewService* preview, QObject* parent)
    : QObject(parent), project_(&project), host_(host), preview_(preview) {
    connect(&project.rippleCascade, &ValueNotifierBase::changed, this, &RippleFeedback::handleRippleCascade);
    connect(&project, &ProjectState::changed, this, &RippleFeedback::handleProjectChanged);
}

RippleFeedback::~RippleFeedback() = default;

MessageBar* RippleFeedback::bar() const { return bar_; }  // the bar lives in the window and keeps its own guard

// Depth alone would not identify a step: undoing one and recording another returns to the same
// depth with a different timeline. A missing project or an empty stack gives depth 0 and a null
// timeline.
RippleFeedback::StepIdentity RippleFeedback::newestStep() const {
    if (!project_) return {};
    const auto& undo = project_->undoStack();
    if (undo.empty()) return {};
    return {undo.size(), undo.back().timeline};
}

void RippleFeedback::hideBar() {
    // With the offer closed first, a project change that arrives during the dismissal returns at
    // once in handleProjectChanged.
    offerOpen_ = false;
    if (bar_) bar_->dismiss();
    bar_.clear();
    step_.reset();
}

void RippleFeedback::handleRippleCascade() {
    if (!project_ || !host_) return;
    const RippleCascade& cascade = project_->rippleCascade.value();
    // An empty cascade leaves a bar that is already open alone.
    if (cascade.isEmpty()) return;
    hideBar();
    // The cascade is published while the edit is computed, before its step is recorded.
    before_ = newestStep();
    step_.reset();
    offerOpen_ = true;
    // The button's callback keeps the number of its own bar, so a press on an earlier one no
    // longer matches in undoRipple. The guarded pointer covers a bar that outlives this object.
    const int generation = ++generation_;
    QPointer<RippleFeedback> self(this);
    bar_ = MessageBar::showOn(host_, rippleCascadeMessage(cascade), QStringLiteral("Undo"), [self, generation] {
        if (self) self->undoRipple(generation);
    });
}

void RippleFeedback::handleProjectChanged() {
    if (!offerOpen_) return;
    const StepIdentity newest = newestStep();
    if (!step_) {
        // The first step recorded after the publish is the ripple edit's.
        if (!(newest == before_)) step_ = newest;
        return;
    }
    // Another step pushed, the ripple undone, or another project loaded: the offer is stale.
    if (!(newest == *step_)) hideBar();
}

void RippleFeedback::undoRipple(int generation) {
    // A press on a bar that was withdrawn or replaced meanwhile does nothing.
    if (!project_ || !offerOpen_ || generation != generation_) return;
    // The press can come before a change signal has been handled; the ripple's step is then picked
    // up here.
    if (!step_ && !(newestStep() == before_)) step_ = newestStep();
    const bool newest = step_ && newestStep() == *step_;
    // The offer is closed before undo runs, so change signals from the undo find nothing to track.
    // The comparison above had to come first, since it needs step_.
    offerOpen_ = false;
    bar_.clear();
    step_.reset();
    if (!newest) return;
    project_->undo();
    if (preview_) runInBackground(preview_->reloadTimelinePlaylistForEditedClips(), "Reloading the preview playlist");
}

// ---------------------------------------------------------------------------------------------

RippleFeedbackLayer::RippleFeedbackLayer(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // Without a project no feedback object is made, and feedback() returns null.
    if (ProjectState* project = panel.project())
        feedback_ = std::make_unique<RippleFeedback>(*project, &panel.widget(), panel.state() ? panel.state()->preview() : nullptr);
}

RippleFeedbackLayer::~RippleFeedbackLayer() = default;

void RippleFeedbackLayer::paintChrome(QPainter& painter) {
    TimelinePanelState* state = panel().state();
    if (!state) return;
    const auto& l = state->layout();
    if (l.rippleHighlightIds.empty()) return;
    // Items laid over the footage a deletion would remove: a red border over a half-transparent fill.
    QColor fill = QColor::fromRgba(kThemeErrorTextRgb);
    fill.setAlphaF(0.25f);
    painter.setPen(QPen(QColor::fromRgba(kThemeErrorTextRgb), 2));
    painter.setBrush(fill);
    // A box's key is the prefix followed by the clip id, so the rest of the key is looked up among
    // the doomed ids. The inset of 1 keeps the 2 px border, which is centred on its path, within
    // the box.
    const auto mark = [&](const std::vector<TimelineLayoutBox>& boxes, const QString& prefix) {
        for (const auto& box : boxes)
            if (box.key.startsWith(prefix) && l.rippleHighlightIds.count(box.key.mid(prefix.size())))
                painter.drawRoundedRect(box.rect.adjusted(1, 1, -1, -1), 5, 5);
    };
    // Overlay and audio lanes draw their own doomed look; GPS staging clips take the mark.
    mark(l.gpsClips, QStringLiteral("gps-clip-positioned-"));
}

}  // namespace kestrovan
