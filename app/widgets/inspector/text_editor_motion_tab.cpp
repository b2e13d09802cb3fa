/*
 * Builds the controls for a text clip's In, Out and Loop animations once, in the constructor, and
 * from then on lets refresh() write the overlay's state into them. In and Out share one set of
 * tiles, direction chips and sequencing controls, so which side an edit goes to is read from the
 * editor's selected slot when the click comes. The handlers fetch the current overlay afresh,
 * change a copy and hand it to the editor through applyAnimations(), commitAiPhase() or
 * commitAnimationDuration(). The sequencing controls work on one phase of the AI animation, found
 * by shownPhase(), and do nothing without one. refresh() has to run before the tab is useful,
 * since the constructor leaves both bodies unhidden and the fields at placeholder values.
 */
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/widgets/inspector/text_clip_edits.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "app/widgets/common/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {

// A label's position is cast to TextAnimKind, so the order must follow that enum: index 2,
// "Slide", becomes TextAnimKind(2). The array's size also sets how many tiles are built.
constexpr std::array<const char*, 13> kMotionKindLabels{"None", "Fade", "Slide", "Wipe", "Zoom", "Pop", "Blur",
                                                        "Typewriter", "Rise by line", "Expand", "Spin", "Shake", "Glitch"};
// The same rule holds here for TextLoopKind: inserting a label in the middle would shift the kind
// of each tile after it.
constexpr std::array<const char*, 7> kMotionLoopLabels{"None", "Breathe", "Float", "Pulse", "Wave", "Flicker", "Swing"};

// The radius fills %1 first, then the four colours fill %2 to %5 in one pass, so the order of the
// two arg() calls matters.
QString motionSlotSheet() {
    return QStringLiteral("QPushButton { border: none; border-radius: %1px; color: %2; background: %3; }"
                          "QPushButton:checked { background: %4; color: %5; }")
        .arg(kThemeRadiusControl)
        .arg(themeCss(kThemeMutedRgb), themeCss(kThemeWhiteRgb, 0.05), themeCss(kThemeAccentRgb), themeCss(kThemeOnAccentRgb));
}

// Gives an enum value's toName() text as a QString, for object names and for the values reported
// with a commit.
template <typename E>
QString motionTabName(E value) {
    // A string_view need not end in a null character, so its length is passed along explicitly.
    const std::string_view name = toName(value);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The preview title of a Motion tile: "Text" in the title's look with the one animation shown.
TextOverlayData motionTilePreview(const TextOverlayStyle& style, const TextOverlayAnimations& animations) {
    // The AI animation is cleared explicitly so that the preview carries just the classic
    // animations passed in, whatever the default overlay holds.
    return defaultTextOverlay().copyWith(
        {.content = QStringLiteral("Text"), .style = style, .animations = animations, .aiAnim = clearValue<TextAiAnim>()});
}

}  // namespace

// The button group is exclusive by default, so checking one slot unchecks the other two, and
// refresh() needs to check just the current one.
QWidget* TextEditorMotionTab::buildSlotBar() {
    auto* slotBar = new QWidget(this);
    slotBar->setFixedHeight(48);
    slotBar->setStyleSheet(motionSlotSheet());
    auto* slotRow = new QHBoxLayout(slotBar);
    slotRow->setContentsMargins(0, 6, 0, 6);
    slotRow->setSpacing(kThemeSpacingTight);
    // Each entry holds the slot, the visible label and the suffix of the button's object name.
    const std::array<std::tuple<TextAnimSlot, const char*, const char*>, 3> slotNames{
        {{TextAnimSlot::animIn, "In", "animIn"}, {TextAnimSlot::animOut, "Out", "animOut"}, {TextAnimSlot::loop, "Loop", "loop"}}};
    auto* group = new QButtonGroup(this);
    for (const auto& [slot, label, key] : slotNames) {
        auto* button = new QPushButton(QString::fromLatin1(label), slotBar);
        button->setObjectName(QStringLiteral("text-anim-slot-") + QString::fromLatin1(key));
        button->setCheckable(true);
        button->setAccessibleName(QString::fromLatin1(label) + QStringLiteral(" animation"));
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        group->addButton(button);
        slotRow->addWidget(button, 1);
        // Stored under the slot's enum value, which is how refresh() finds the button again.
        slotButtons_[size_t(slot)] = button;
        // The init capture copies the slot, because the loop's binding refers to an array that is
        // gone once this function returns.
        connect(button, &QPushButton::clicked, this, [this, slot = slot] {
            // A click on the slot already shown changes nothing, and the exclusive group keeps its
            // button checked.
            if (editor_.selectedSlot() != slot) editor_.setSelectedSlot(slot);
        });
    }
    return slotBar;
}

// One grid serves both In and Out. A tile knows its kind but not its side, which is looked up when
// it is clicked.
QWidget* TextEditorMotionTab::buildKindGrid() {
    auto* kindGrid = new QWidget(kindBody_);
    auto* kindWrap = new WrapLayout(kindGrid, 6);
    for (size_t index = 0; index < kMotionKindLabels.size(); ++index) {
        const TextAnimKind kind = TextAnimKind(index);
        auto* tile = new TextAnimPreviewTile({.label = QString::fromLatin1(kMotionKindLabels[index])}, [this, kind] {
            // Read at click time, so edits made since the tile was built are kept and just the
            // kind of one side changes; its direction and duration stay as they were.
            const TextOverlayData data = editor_.currentTextOverlay();
            const bool isIn = showingIn();
            TextOverlayAnimations animations = data.animations;
            (isIn ? animations.inAnim : animations.outAnim).kind = kind;
            // The side picks the setting's name and the kind gives the reported value, so In and
            // Out edits can be told apart in the report.
            applyAnimations(animations, isIn ? QStringLiteral("animation_in") : QStringLiteral("animation_out"),
                            motionTabName(kind));
        }, kindGrid);
        kindWrap->addWidget(tile);
        // Tiles are appended in kind order, so a tile's index in kindTiles_ is its TextAnimKind.
        // refresh() depends on that.
        kindTiles_.push_back(tile);
    }
    return kindGrid;
}

// Builds the four direction chips. refresh() shows the row for slide and wipe alone.
QWidget* TextEditorMotionTab::buildDirectionRow() {
    directionRow_ = new QWidget(kindBody_);
    auto* directions = new QHBoxLayout(directionRow_);
    directions->setContentsMargins(0, 0, 0, 0);
    directions->setSpacing(kThemeSpacingSmall);
    const std::array<std::pair<TextAnimDirection, const char*>, 4> arrows{{{TextAnimDirection::left, "arrow_west"},
                                                                          {TextAnimDirection::right, "arrow_east"},
                                                                          {TextAnimDirection::up, "arrow_north"},
                                                                          {TextAnimDirection::down, "arrow_south"}}};
    // The direction's name ends up in the object name and the accessible name, while the second
    // item is just the icon's name.
    for (const auto& [direction, icon] : arrows) {
        auto* chip = new QToolButton(directionRow_);
        const QString name = motionTabName(direction);
        chip->setObjectName(QStringLiteral("text-anim-direction-") + name);
        chip->setCheckable(true);
        chip->setIcon(QIcon(shellIcon(QString::fromLatin1(icon), 13, kThemeText)));
        chip->setIconSize(QSize(13, 13));
        chip->setFixedSize(40, 28);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setAccessibleName(name);
        // The 14 px radius is half of the chip's 28 px height, which makes the ends round. %2
        // stands twice and one argument fills both places.
        chip->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 14px; background: transparent; }"
                                           "QToolButton:checked { background: %2; border-color: %2; }")
                                .arg(themeCss(kThemeBorderRgb), themeCss(kThemeAccentRgb)));
        directions->addWidget(chip);
        // Indexed by the enum value and not by the order of the arrows above, so the two may
        // differ.
        directionChips_[size_t(direction)] = chip;
        connect(chip, &QToolButton::clicked, this, [this, direction = direction] {
            const TextOverlayData data = editor_.currentTextOverlay();
            TextOverlayAnimations animations = data.animations;
            (showingIn() ? animations.inAnim : animations.outAnim).direction = direction;
            // A direction change is committed without naming a setting or a value, unlike a change
            // of kind.
            applyAnimations(animations);
        });
    }
    directions->addStretch(1);
    return directionRow_;
}

// Builds the card that times the parts of an AI animation phase. Each handler keeps the overlay in
// a local variable because shownPhase() returns a pointer into it, and gives up when there is no
// phase.
QWidget* TextEditorMotionTab::buildSequencingCard() {
    sequencing_ = new QWidget(kindBody_);
    sequencing_->setObjectName(QStringLiteral("text-sequencing-card"));
    sequencing_->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the background and radius do not spread to the
    // controls inside. It must match the object name set above.
    sequencing_->setStyleSheet(QStringLiteral("#text-sequencing-card { background: %1; border-radius: %2px; }")
                                   .arg(themeCss(kThemeBlackRgb, 0.35)).arg(kThemeRadiusCard));
    auto* sequence = new QVBoxLayout(sequencing_);
    sequence->setContentsMargins(10, 10, 10, 10);
    sequence->setSpacing(kThemeSpacing);
    // Fixed rate has no flag of its own: it is on when the phase has a timing. Switching it on
    // stores the default timing for the phase's unit and preset, and switching it off removes the
    // timing, with any rate set before.
    fixedRate_ = new TextEditorSwitchRow(QStringLiteral("Fixed rate"), QStringLiteral("text-sequence-fixed-rate"), [this](bool on) {
        const TextOverlayData data = editor_.currentTextOverlay();
        const TextAiPhase* phase = shownPhase(data);
        if (!phase) return;
        const Replacement<TextAiPhaseTiming> timing =
            on ? setValue(defaultPhaseTiming(phase->unit, phase->preset)) : clearValue<TextAiPhaseTiming>();
        commitAiPhase(showingIn(), phase->copyWith({.timing = timing}), QStringLiteral("sequence_fixed_rate"), on);
    }, sequencing_);
    sequence->addWidget(fixedRate_);
    // The range given here is a starting one; refresh() lowers the upper end to 8 for units other
    // than characters.
    rate_ = new CommitOnReleaseSlider(QStringLiteral("Character rate"), 0.25, 30, [this](double perSecond) {
        const TextOverlayData data = editor_.currentTextOverlay();
        const TextAiPhase* phase = shownPhase(data);
        if (!phase || !phase->timing) return;
        TextAiPhaseTiming timing = *phase->timing;
        // The slider shows a rate but the timing stores the gap between units: 4 per second
        // becomes 250 ms. From 0.25 to 30 per second the result runs from 4000 down to 33 ms,
        // which lies inside the clamp.
        timing.intervalMs = int(std::clamp<double>(std::round(1000 / perSecond), 25, 10000));
        commitAiPhase(showingIn(), phase->copyWith({.timing = setValue(timing)}), QStringLiteral("sequence_rate"));
    }, sequencing_);
    editor_.editLive(rate_);
    sequence->addWidget(rate_);
    // refresh() narrows this range to fit the interval, so 1500 is the widest it gets.
    transition_ = new CommitOnReleaseSlider(QStringLiteral("Pop / reveal speed"), 25, 1500, [this](double ms) {
        const TextOverlayData data = editor_.currentTextOverlay();
        const TextAiPhase* phase = shownPhase(data);
        if (!phase || !phase->timing) return;
        TextAiPhaseTiming timing = *phase->timing;
        // The slider works in doubles while the timing holds whole milliseconds, so 99.6 is stored
        // as 100.
        timing.transitionMs = int(std::lround(ms));
        commitAiPhase(showingIn(), phase->copyWith({.timing = setValue(timing)}), QStringLiteral("sequence_transition"));
    }, sequencing_);
    editor_.editLive(transition_);
    sequence->addWidget(transition_);
    note_ = themeLabel(QString(), 10.5, QFont::Normal, kThemeMuted, sequencing_);
    note_->setObjectName(QStringLiteral("text-sequence-note"));
    sequence->addWidget(note_);
    QLabel* order = textEditorSectionLabel(QStringLiteral("Order"), sequencing_);
    order->setContentsMargins(0, 6, 0, 4);
    // Kept in a member because refresh() hides the heading together with the chips.
    orderLabel_ = order;
    sequence->addWidget(orderLabel_);
    orderRow_ = new QWidget(sequencing_);
    auto* orders = new WrapLayout(orderRow_, 5);
    const std::array<const char*, 5> orderLabels{"Forward", "Reverse", "Center out", "Edges in", "Shuffle"};
    // As with the tiles, the index is cast to the enum, so the labels must stand in the order of
    // TextAiOrder.
    for (size_t index = 0; index < orderLabels.size(); ++index) {
        const TextAiOrder order = TextAiOrder(index);
        auto* chip = new FilterChip(QString::fromLatin1(orderLabels[index]), orderRow_);
        const QString orderName = motionTabName(order);
        chip->setObjectName(QStringLiteral("text-sequence-order-") + orderName);
        orders->addWidget(chip);
        orderChips_[index] = chip;
        connect(chip, &QPushButton::clicked, this, [this, order, orderName] {
            const TextOverlayData data = editor_.currentTextOverlay();
            const TextAiPhase* phase = shownPhase(data);
            if (!phase) return;
            commitAiPhase(showingIn(), phase->copyWith({.order = order}), QStringLiteral("sequence_order"), orderName);
        });
    }
    sequence->addWidget(orderRow_);
    return sequencing_;
}

// The In and Out slots' body.
QWidget* TextEditorMotionTab::buildKindBody() {
    // Must be set before the builders below run, since they take kindBody_ as the parent of their
    // widgets.
    kindBody_ = new QWidget(this);
    auto* kindColumn = new QVBoxLayout(kindBody_);
    kindColumn->setContentsMargins(0, 0, 0, 0);
    kindColumn->setSpacing(kThemeSpacingSmall);
    kindColumn->addWidget(buildKindGrid());
    kindColumn->addWidget(buildDirectionRow());
    kindColumn->addWidget(buildSequencingCard());
    // The numbers are a placeholder of 500 ms and limits of 0.1 seconds and 5 minutes. Each field
    // names its own side instead of asking showingIn(), so a commit caused by losing the focus to
    // another slot's button still reaches the animation it was typed for.
    inDuration_ = new SecondsDurationField(QStringLiteral("In duration"), QStringLiteral("text-in-duration-seconds-input"), 500, 100,
                                           300000, [this](int ms) { commitAnimationDuration(ms, true); }, kindBody_);
    inDuration_->setObjectName(QStringLiteral("text-in-duration-seconds"));
    outDuration_ = new SecondsDurationField(QStringLiteral("Out duration"), QStringLiteral("text-out-duration-seconds-input"), 500, 100,
                                            300000, [this](int ms) { commitAnimationDuration(ms, false); }, kindBody_);
    outDuration_->setObjectName(QStringLiteral("text-out-duration-seconds"));
    // Both fields stand in the column, and refresh() shows one of them at most.
    kindColumn->addWidget(inDuration_);
    kindColumn->addWidget(outDuration_);
    return kindBody_;
}

// Builds the loop tiles. By their settings the sweep covers 4000 to 6000 ms of a 60000 ms clip,
// and the resting time of 4500 ms falls inside it.
QWidget* TextEditorMotionTab::buildLoopGrid() {
    auto* loopGrid = new QWidget(loopBody_);
    auto* loopWrap = new WrapLayout(loopGrid, 6);
    for (size_t index = 0; index < kMotionLoopLabels.size(); ++index) {
        const TextLoopKind kind = TextLoopKind(index);
        auto* tile = new TextAnimPreviewTile(
            {.label = QString::fromLatin1(kMotionLoopLabels[index]), .clipDurationMs = 60000, .sweepDurationMs = 2000,
             .sweepStartMs = 4000, .restMs = 4500},
            [this, kind] {
                // There is one loop animation per overlay, so no side has to be chosen here, and
                // its speed is kept when the kind changes.
                TextOverlayAnimations animations = editor_.currentTextOverlay().animations;
                animations.loopAnim.kind = kind;
                applyAnimations(animations, QStringLiteral("animation_loop"), motionTabName(kind));
            },
            loopGrid);
        loopWrap->addWidget(tile);
        // The index in loopTiles_ is the TextLoopKind, as refresh() expects.
        loopTiles_.push_back(tile);
    }
    return loopGrid;
}

QWidget* TextEditorMotionTab::buildSpeedRow() {
    speedRow_ = new QWidget(loopBody_);
    auto* speeds = new QHBoxLayout(speedRow_);
    speeds->setContentsMargins(0, 0, 0, 0);
    speeds->setSpacing(kThemeSpacingSmall);
    const std::array<const char*, 3> speedLabels{"Slow", "Normal", "Fast"};
    for (size_t index = 0; index < speedLabels.size(); ++index) {
        // The labels must follow the order of TextLoopSpeed, and refresh() compares the same index
        // with the stored speed.
        const TextLoopSpeed speed = TextLoopSpeed(index);
        auto* chip = new FilterChip(QString::fromLatin1(speedLabels[index]), speedRow_);
        const QString speedName = motionTabName(speed);
        chip->setObjectName(QStringLiteral("text-loop-speed-") + speedName);
        speeds->addWidget(chip);
        speedChips_[index] = chip;
        connect(chip, &QPushButton::clicked, this, [this, speed, speedName] {
            TextOverlayAnimations animations = editor_.currentTextOverlay().animations;
            animations.loopAnim.speed = speed;
            applyAnimations(animations, QStringLiteral("animation_loop_speed"), speedName);
        });
    }
    speeds->addStretch(1);
    return speedRow_;
}

// The Loop slot's body.
QWidget* TextEditorMotionTab::buildLoopBody() {
    // Set first for the same reason as kindBody_: the grid and the speed row are parented to it.
    loopBody_ = new QWidget(this);
    auto* loopColumn = new QVBoxLayout(loopBody_);
    loopColumn->setContentsMargins(0, 0, 0, 0);
    loopColumn->setSpacing(kThemeSpacingSmall);
    loopColumn->addWidget(buildLoopGrid());
    loopColumn->addWidget(buildSpeedRow());
    return loopBody_;
}

// The editor is used through editor_ by the handlers for as long as the tab exists. Nothing here
// reads the overlay; that is left to refresh().
TextEditorMotionTab::TextEditorMotionTab(TextClipSettingsEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("text-tab-motion-body"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacing);

    column->addWidget(buildSlotBar());
    // Both bodies share the column. A hidden widget takes no room in a layout, so the shown one
    // moves up under the slot bar.
    column->addWidget(buildKindBody());
    column->addWidget(buildLoopBody());
    column->addStretch(1);
}

// False for Out and for Loop alike, so code that can run in the Loop slot has to test for that
// separately.
bool TextEditorMotionTab::showingIn() const { return editor_.selectedSlot() == TextAnimSlot::animIn; }

// The result points into `data` and is valid just as long as that object lives. Passing the
// editor's returned overlay directly, without a local variable, could leave it dangling.
const TextAiPhase* TextEditorMotionTab::shownPhase(const TextOverlayData& data) const {
    // The loop has no AI phase, and a purely classic overlay has none at all; callers must handle
    // null in both cases.
    if (!data.aiAnim || editor_.selectedSlot() == TextAnimSlot::loop) return nullptr;
    return showingIn() ? &data.aiAnim->inPhase : &data.aiAnim->outPhase;
}

// The one way out for kind, direction, loop and speed changes. The animations are merged into the
// overlay as it is now, so the rest of it is kept.
void TextEditorMotionTab::applyAnimations(const TextOverlayAnimations& animations, const QString& setting, const QVariant& value) {
    editor_.commit(withClassicAnimations(editor_.currentTextOverlay(), animations), setting, value);
}

// Replaces one whole phase and leaves the other alone. The caller passes a full copy of the phase
// with its change already made.
void TextEditorMotionTab::commitAiPhase(bool isIn, const TextAiPhase& phase, const QString& setting, const QVariant& value) {
    const TextOverlayData data = editor_.currentTextOverlay();
    // Without an AI animation there is no phase to replace, and none is created here.
    if (!data.aiAnim) return;
    const TextAiAnim anim = isIn ? data.aiAnim->copyWith({.inPhase = phase}) : data.aiAnim->copyWith({.outPhase = phase});
    editor_.commit(data.copyWith({.aiAnim = setValue(anim)}), setting, value);
}

// Both duration fields end here. The side comes as a parameter and the overlay is read at commit
// time, so changes made while the user was typing are kept.
void TextEditorMotionTab::commitAnimationDuration(int durationMs, bool isIn) {
    editor_.commit(withAnimationDuration(editor_.currentTextOverlay(), durationMs, isIn),
                   isIn ? QStringLiteral("animation_in_duration") : QStringLiteral("animation_out_duration"));
}

// Copies the overlay into the widgets in one direction. The slot is settled first, then either the
// loop controls are filled and the method returns, or the In and Out controls are.
void TextEditorMotionTab::refresh(const TextOverlayData& data) {
    const TextAnimSlot slot = editor_.selectedSlot();
    // setChecked() does not emit clicked(), so this does not run the slot button's handler again.
    slotButtons_[size_t(slot)]->setChecked(true);
    const bool loop = slot == TextAnimSlot::loop;
    kindBody_->setVisible(!loop);
    loopBody_->setVisible(loop);
    // Tiles paint only while their slot is shown.
    if (loop) {
        const TextLoopSpec& current = data.animations.loopAnim;
        for (size_t index = 0; index < loopTiles_.size(); ++index) {
            // In and Out are set to none so that the tile shows the loop movement alone, at normal
            // speed whatever speed the clip uses.
            TextOverlayAnimations animations;
            animations.inAnim = {TextAnimKind::none, 500, TextAnimDirection::up};
            animations.outAnim = {TextAnimKind::none, 500, TextAnimDirection::up};
            animations.loopAnim = {TextLoopKind(index), TextLoopSpeed::normal};
            // Starting from the tile's present config keeps its label and timings; just the
            // selection and the picture's data are replaced.
            TextAnimPreviewTile::Config config = loopTiles_[index]->config();
            config.selected = current.kind == TextLoopKind(index);
            config.data = motionTilePreview(data.style, animations);
            loopTiles_[index]->setConfig(config);
        }
        // A speed means nothing without a loop, so its row goes away for "None".
        speedRow_->setVisible(current.kind != TextLoopKind::none);
        for (size_t index = 0; index < speedChips_.size(); ++index) speedChips_[index]->setSelected(size_t(current.speed) == index);
        return;
    }
    // The Loop slot has returned above, so false now means Out.
    const bool isIn = showingIn();
    const TextAnimSpec& spec = isIn ? data.animations.inAnim : data.animations.outAnim;
    for (size_t index = 0; index < kindTiles_.size(); ++index) {
        TextOverlayAnimations animations;
        // Each tile shows its own kind for 900 ms but takes the clip's direction, so the slide and
        // wipe tiles follow the direction chips. The opposite side is set to none.
        const TextAnimSpec shown{TextAnimKind(index), 900, spec.direction};
        const TextAnimSpec other{TextAnimKind::none, 500, TextAnimDirection::up};
        animations.inAnim = isIn ? shown : other;
        animations.outAnim = isIn ? other : shown;
        TextAnimPreviewTile::Config config = kindTiles_[index]->config();
        config.selected = spec.kind == TextAnimKind(index);
        config.data = motionTilePreview(data.style, animations);
        // 400 ms falls within the 900 ms of the In animation, so its resting picture is taken
        // partway through; Out uses a later time.
        config.restMs = isIn ? 400 : 1300;
        kindTiles_[index]->setConfig(config);
    }
    const bool directional = spec.kind == TextAnimKind::slide || spec.kind == TextAnimKind::wipe;
    directionRow_->setVisible(directional);
    // The chips are in no button group, so each one's state is set here from the stored direction.
    for (size_t index = 0; index < directionChips_.size(); ++index) directionChips_[index]->setChecked(size_t(spec.direction) == index);

    const TextAiPhase* phase = shownPhase(data);
    // A phase that moves the text as one block has no parts to time. The null test comes first, so
    // the code under `sequenced` may use `phase` freely.
    const bool sequenced = phase && phase->unit != TextAiUnit::block;
    sequencing_->setVisible(sequenced);
    if (sequenced) {
        const QString word = sequenceUnitWord(phase->unit);
        // Upper-cases the first letter alone: "line" gives "Line", and an empty word stays empty.
        const QString capitalised = word.left(1).toUpper() + word.mid(1);
        // The row was built with a general caption, so its first QLabel is rewritten to name the
        // unit. The row must contain one, because the result is not tested for null.
        fixedRate_->findChild<QLabel*>()->setText(QStringLiteral("Fixed ") + word + QStringLiteral(" rate"));
        fixedRate_->setOn(phase->timing.has_value());
        const int units = countSequenceUnits(data.content, phase->unit);
        rate_->setVisible(phase->timing.has_value());
        transition_->setVisible(phase->timing.has_value());
        note_->setVisible(phase->timing.has_value());
        if (phase->timing) {
            const TextAiPhaseTiming& timing = *phase->timing;
            // The range is set before the value, since the slider clamps the value into its range.
            rate_->setRange(0.25, phase->unit == TextAiUnit::character ? 30 : 8);
            // The reverse of the rate handler: 250 ms gives 4.0 per second. The lower bound of 1
            // prevents a division by zero.
            const double perSecond = 1000.0 / std::max(1, timing.intervalMs);
            rate_->setValue(perSecond, QString::number(perSecond, 'f', 1) + QStringLiteral("/sec"));
            // Comes after setValue() so that the unit's name replaces the fixed "Character rate"
            // label in the title, for example "Line rate: 4.0/sec".
            rate_->title()->setText(capitalised + QStringLiteral(" rate: ") + QString::number(perSecond, 'f', 1) + QStringLiteral("/sec"));
            // A transition may last up to two intervals but no more than 1500 ms: an interval of
            // 250 allows 500, and one of 1000 is held at 1500.
            transition_->setRange(25, std::min(2.0 * timing.intervalMs, 1500.0));
            transition_->setValue(timing.transitionMs, QString::number(timing.transitionMs) + QStringLiteral(" ms"));
            note_->setText(sequenceNote(units, phase->unit, timing));
        }
        // With a single unit each order would look the same, so the choice is hidden.
        orderLabel_->setVisible(units > 1);
        orderRow_->setVisible(units > 1);
        for (size_t index = 0; index < orderChips_.size(); ++index) orderChips_[index]->setSelected(size_t(phase->order) == index);
    }
    // A phase with its own timing is set by rate, and the duration field gives way to those
    // controls.
    const bool timed = phase && phase->timing;
    const bool showDuration = spec.kind != TextAnimKind::none && !timed;
    inDuration_->setVisible(isIn && showDuration);
    outDuration_->setVisible(!isIn && showDuration);
    // The AI phase's duration takes precedence over the classic one when there is an AI animation.
    // Just the field of the shown side is updated.
    const int durationMs = data.aiAnim ? (isIn ? data.aiAnim->inPhase.durationMs : data.aiAnim->outPhase.durationMs) : spec.durationMs;
    (isIn ? inDuration_ : outDuration_)->setValue(durationMs);
}

}  // namespace kestrovan
