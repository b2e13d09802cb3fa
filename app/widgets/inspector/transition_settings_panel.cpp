/*
 * Lets the user change the length and direction of the selected transition, or remove it. The
 * panel's refresh runs on each change of the studio or project state, looks up the selected
 * transition and either updates the inspector, replaces it when the id differs, or shows a
 * placeholder. Edits go the other way: the inspector sends them to ProjectState and keeps its own
 * copy until setTransition brings a new one. A slider drag lives in state_.liveDurationMs and in
 * the project's duration preview until the release stores it. Calls into the project can come back
 * through refresh, so the order of steps around them matters.
 */
#include "app/widgets/inspector/transition_settings_panel.h"
#include "app/widgets/common/theme.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/transition_catalog.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/transition_preview.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrovan {
namespace {


bool hasDirection(TimelineTransitionKind kind) {
    return kind == TimelineTransitionKind::wipe || kind == TimelineTransitionKind::push;
}

struct DirectionSegment {
    TimelineTransitionDirection direction;
    const char* icon;
    const char* name;
};
// The index in this table is also the button's id in directionGroup_. The first and last entries
// get the outer rounded corners.
constexpr DirectionSegment kDirections[] = {
    {TimelineTransitionDirection::left, "arrow_west", "Left"},
    {TimelineTransitionDirection::right, "arrow_east", "Right"},
    {TimelineTransitionDirection::up, "arrow_north", "Up"},
    {TimelineTransitionDirection::down, "arrow_south", "Down"},
};

// The four-argument arg fills %1 to %4 in one pass, and the second arg then puts the radius in
// every %5. The two object names must match those set on the end buttons.
QString transitionSegmentSheet() {
    return QStringLiteral("QToolButton { background: %1; border: 1px solid %2; padding: 4px 10px; }"
                          "QToolButton:checked { background: %3; border-color: %4; }"
                          "QToolButton#segment-first { border-top-left-radius: %5px; border-bottom-left-radius: %5px; }"
                          "QToolButton#segment-last { border-top-right-radius: %5px; border-bottom-right-radius: %5px; }")
        .arg(themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb), themeCss(themeWithAlpha(kThemeAccentRgb, 46)), themeCss(kThemeAccentRgb))
        .arg(kThemeRadiusControl);
}

}  // namespace

// ---- Texts

QString TransitionInspectorState::titleOf(const TimelineTransition& transition) {
    // The edge fades get fixed names here and never reach the catalogue lookup.
    if (transition.kind == TimelineTransitionKind::fadeIn) return QStringLiteral("Fade in from black");
    if (transition.kind == TimelineTransitionKind::fadeOut) return QStringLiteral("Fade out to black");
    return catalogEntryFor(transition.kind).label;
}

QString TransitionInspectorState::secondsText(double durationMs) {
    return QString::number(durationMs / 1000.0, 'f', 1) + QStringLiteral(" s");
}

int TransitionInspectorState::snappedDurationMs(int value) {
    // Rounds to the nearest step and then limits the result: 1249 gives 1200, 1250 gives 1300, and
    // 40 rounds to 0 and is raised to 100.
    const int snapped = int(std::lround(double(value) / stepMs)) * stepMs;
    return std::clamp(snapped, minDurationMs, maxDurationMs);
}

// ---- Inspector

TransitionInspector::TransitionInspector(ProjectState& project, const TimelineTransition& transition, QWidget* parent)
    : QWidget(parent), project_(&project), transition_(transition) {
    setObjectName(QStringLiteral("TransitionInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingLarge);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(kThemeSpacingLarge);
    preview_ = new TransitionPreview(transition.kind, true, this);
    preview_->setFixedSize(84, 46);
    heading->addWidget(preview_);
    title_ = themeLabel(QString(), kThemeFontHeading, QFont::Bold, kThemeText, this);
    heading->addWidget(title_, 1);
    column->addLayout(heading);

    auto* durationRow = new QHBoxLayout();
    durationRow->addWidget(themeLabel(QStringLiteral("Duration"), kThemeFontBodyLarge, QFont::Medium, kThemeMuted, this), 1);
    durationText_ = themeLabel(QString(), kThemeFontBodyLarge, QFont::DemiBold, kThemeAccent, this);
    durationText_->setWordWrap(false);
    durationText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    durationRow->addWidget(durationText_);
    column->addLayout(durationRow);

    // Whole milliseconds, so a length stored off the 100 ms grid still shows where it is; moves snap.
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(TransitionInspectorState::minDurationMs, TransitionInspectorState::maxDurationMs);
    slider_->setSingleStep(TransitionInspectorState::stepMs);
    slider_->setPageStep(TransitionInspectorState::stepMs);
    slider_->setAccessibleName(QStringLiteral("Duration"));
    column->addWidget(slider_);
    // The project changes once, at the release; while the thumb moves only the duration preview does.
    reportSliderGestures(slider_, {.move =
                                       [this](int value) {
                                           // Ignores moves reported while showValues is filling in
                                           // the controls; they are not the user's.
                                           if (showing_) return;
                                           const int snapped = TransitionInspectorState::snappedDurationMs(value);
                                           if (snapped != value) {
                                               // Putting the thumb on the snapped value would
                                               // otherwise signal a second move from inside this
                                               // one.
                                               const QSignalBlocker blocker(slider_);
                                               slider_->setValue(snapped);
                                           }
                                           moveSlider(snapped);
                                       },
                                   .end = [this](int) { releaseSlider(); }});

    direction_ = new QWidget(this);
    auto* directionColumn = new QVBoxLayout(direction_);
    directionColumn->setContentsMargins(0, 4, 0, 0);
    directionColumn->setSpacing(kThemeSpacing);
    directionColumn->addWidget(themeLabel(QStringLiteral("Direction"), kThemeFontBodyLarge, QFont::Medium, kThemeMuted, direction_));
    auto* segments = new QHBoxLayout();
    segments->setSpacing(0);
    // Exclusive, so checking one segment unchecks the others; showValues relies on this and only
    // ever checks.
    directionGroup_ = new QButtonGroup(direction_);
    directionGroup_->setExclusive(true);
    for (int i = 0; i < int(std::size(kDirections)); ++i) {
        auto* segment = new QToolButton(direction_);
        segment->setCheckable(true);
        segment->setIcon(inspectorIcon(QString::fromLatin1(kDirections[i].icon), 16, kThemeText));
        segment->setIconSize(QSize(16, 16));
        segment->setToolTip(QString::fromLatin1(kDirections[i].name));
        segment->setAccessibleName(QString::fromLatin1(kDirections[i].name));
        segment->setCursor(Qt::PointingHandCursor);
        if (i == 0) segment->setObjectName(QStringLiteral("segment-first"));
        if (i == int(std::size(kDirections)) - 1) segment->setObjectName(QStringLiteral("segment-last"));
        segment->setStyleSheet(transitionSegmentSheet());
        directionGroup_->addButton(segment, i);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    directionColumn->addLayout(segments);
    column->addWidget(direction_);
    // idClicked comes from clicks and not from setChecked, so showValues can check a segment
    // without storing anything.
    connect(directionGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || id >= int(std::size(kDirections)) || !project_) return;
        const TimelineTransitionDirection chosen = kDirections[id].direction;
        // A transition with no direction stored is shown as left but does not equal it, so
        // clicking Left still stores that choice.
        if (transition_.direction == chosen) return;
        TransitionUpdate update;
        // Only the direction is filled in. The local copy is left as it is, and the new value
        // arrives through setTransition.
        update.direction = chosen;
        project_->updateTransition(transition_.transitionId, update);
    });

    column->addSpacing(12);
    remove_ = new QPushButton(this);
    remove_->setIcon(inspectorIcon(QStringLiteral("delete"), 16, kThemeErrorText));
    remove_->setCursor(Qt::PointingHandCursor);
    remove_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2px; padding: 8px 12px;"
                                          " color: %1; background: transparent; }")
                               .arg(themeCss(kThemeErrorTextRgb))
                               .arg(kThemeRadiusControl));
    column->addWidget(remove_);
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (project_) project_->removeTransition(transition_.transitionId);
    });

    // Comes last because it writes to all the controls created above.
    showValues();
}

// A drag still under way is dropped here, not stored: only the project's preview is cleared.
TransitionInspector::~TransitionInspector() {
    // A slider let go of by the inspector going away must not leave the badge showing its value.
    if (state_.liveDurationMs) clearDurationPreview();
}

// Leaves the live duration alone, so a project change in the middle of a drag does not put the
// stored length back into the text.
void TransitionInspector::setTransition(const TimelineTransition& transition) {
    transition_ = transition;
    showValues();
}

// Brings every control in line with transition_ and the live duration. It is used at creation, on
// each update and on each slider move, and must not itself cause an edit; showing_ and the signal
// blocker see to that.
void TransitionInspector::showValues() {
    showing_ = true;
    const bool fade = isEdgeFade(transition_.kind);
    preview_->setKind(transition_.kind);
    // An edge fade shows its title without the animated picture.
    preview_->setVisible(!fade);
    title_->setText(TransitionInspectorState::titleOf(transition_));
    // During a drag the live value wins over the stored one.
    const double value = state_.liveDurationMs.value_or(double(transition_.durationMs));
    durationText_->setText(TransitionInspectorState::secondsText(value));
    slider_->setToolTip(durationText_->text());
    // While the thumb is held, its position belongs to the pointer, and setting it here would pull
    // it away.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker blocker(slider_);
        // The limits apply to the thumb only: a stored length of 7000 ms puts it at 5000 while the
        // text still reads 7.0 s.
        slider_->setValue(std::clamp(int(std::lround(value)), TransitionInspectorState::minDurationMs,
                                     TransitionInspectorState::maxDurationMs));
    }
    direction_->setVisible(hasDirection(transition_.kind));
    // With no direction stored, left is shown as the default.
    const auto shown = transition_.direction.value_or(TimelineTransitionDirection::left);
    for (int i = 0; i < int(std::size(kDirections)); ++i) {
        if (kDirections[i].direction == shown) directionGroup_->button(i)->setChecked(true);
    }
    remove_->setText(fade ? QStringLiteral("Remove fade") : QStringLiteral("Remove transition"));
    showing_ = false;
}

void TransitionInspector::moveSlider(int value) {
    // Set before the project is told, so a refresh set off by that call already finds the live
    // value and keeps showing it.
    state_.liveDurationMs = double(value);
    showValues();
    if (project_) project_->setTransitionDurationPreview(transition_.transitionId, double(value));
}

// Ends a drag: clears the preview first, then stores the final length if it differs from the
// stored one. A drag that comes back to its starting length makes no edit.
void TransitionInspector::releaseSlider() {
    // Only a slider that moved has a value to store.
    if (!state_.liveDurationMs) return;
    const int value = int(std::lround(*state_.liveDurationMs));
    // The id and the comparison are taken before any call to the project, since such a call can
    // lead to transition_ being replaced.
    const QString transitionId = transition_.transitionId;
    const bool changed = value != transition_.durationMs;
    // From here on showValues reads the stored length again, and the destructor has no preview
    // left to clear.
    state_.liveDurationMs.reset();
    // Either project call below may end with this inspector deleted, so the later steps go through
    // guarded pointers and locals, not through members.
    QPointer<TransitionInspector> self(this);
    QPointer<ProjectState> project = project_;
    clearDurationPreview();
    if (changed && project) {
        TransitionUpdate update;
        update.durationMs = value;
        project->updateTransition(transitionId, update);
    }
    if (self) showValues();
}

void TransitionInspector::clearDurationPreview() {
    // Clears only a preview that belongs to this transition. An inspector deleted late must not
    // wipe the one its successor has set.
    if (project_ && project_->transitionDurationPreviewId() == transition_.transitionId)
        project_->setTransitionDurationPreview(std::nullopt, std::nullopt);
}

// ---- Panel

TransitionSettingsRightPanel::TransitionSettingsRightPanel(StudioState& studio, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Transition"), 340,
                          [state = QPointer<StudioState>(&studio)] {
                              // The callback holds a guarded pointer, so closing does nothing once
                              // the studio state is gone.
                              if (state) state->closeRightPanel();
                          },
                          {}, parent),
      studio_(&studio), project_(&project) {
    setObjectName(QStringLiteral("TransitionSettingsRightPanel"));
    placeholder_ = themeLabel(placeholderText(), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, this);
    placeholder_->setObjectName(QStringLiteral("NoTransitionSelection"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setContentsMargins(24, 0, 24, 0);
    // The cast is unchecked and relies on InspectorPanelFrame using a QVBoxLayout. The stretch
    // lets the placeholder take the free height, with its text in the middle.
    static_cast<QVBoxLayout*>(layout())->addWidget(placeholder_, 1);
    connect(&studio, &StudioState::changed, this, &TransitionSettingsRightPanel::refresh);
    connect(&project, &ProjectState::changed, this, &TransitionSettingsRightPanel::refresh);
    refresh();
}

TransitionSettingsRightPanel::~TransitionSettingsRightPanel() {
    // The inspector's last words may announce a project change; this panel is no longer there to hear it.
    if (project_) disconnect(project_, nullptr, this, nullptr);
    if (studio_) disconnect(studio_, nullptr, this, nullptr);
    // Deleted here by hand, after the disconnects and while the panel's members still exist,
    // instead of later with the other child widgets. If there is no inspector, deleting null does
    // nothing.
    delete inspector_.data();
}

// Can be called at any time and as often as wanted: it derives what is shown from the current
// selection alone.
void TransitionSettingsRightPanel::refresh() {
    std::optional<TimelineTransition> transition;
    if (project_) {
        // An id that no longer resolves leaves the transition empty, which is handled like having
        // no selection.
        if (const auto& id = project_->selectedTransitionId()) transition = project_->timeline().transitionById(*id);
    }
    const auto dropInspector = [this] {
        if (!inspector_) return;
        TransitionInspector* old = inspector_;
        // Cleared at once although the deletion comes later, so a nested or following refresh does
        // not take the old inspector for the current one.
        inspector_ = nullptr;
        old->hide();
        body()->removeWidget(old);
        // It may be in the middle of its own button's click.
        old->deleteLater();
    };
    if (!transition) {
        dropInspector();
        scrollArea()->hide();
        placeholder_->show();
        return;
    }
    placeholder_->hide();
    scrollArea()->show();
    // A different id gets a new inspector, so a live duration from a drag cannot carry over to
    // another transition.
    if (inspector_ && inspector_->transition().transitionId != transition->transitionId) dropInspector();
    if (inspector_) {
        // The same id keeps its widgets, so a drag or keyboard focus survives project changes.
        inspector_->setTransition(*transition);
    } else {
        inspector_ = new TransitionInspector(*project_, *transition, body()->parentWidget());
        body()->addWidget(inspector_);
        // A child created after its parent is already visible stays hidden until it is shown.
        inspector_->show();
    }
}

}  // namespace kestrovan
