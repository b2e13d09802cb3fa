/*
 * Declares the widgets with which a title's wording, look and movement are edited, together with
 * the rows, swatches, tiles and cards they are built from. State comes in through refresh, which
 * takes a whole TextOverlayData, and edits leave through the commit, apply and write methods of
 * the tabs. The small widgets know nothing of the editor and report through std::function
 * callbacks given to them by their owner. The three tabs hold references to a
 * TextClipSettingsEditor passed in at construction, so it has to outlive them.
 */
#pragma once

// The three tabs of the text clip editor. Each is made once per editor and refreshed in place
// from the title on every change, so a focused control keeps its state.

#include "app/models/text_overlay_data.h"
#include "app/widgets/inspector/text_clip_settings_editor.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

// Only pointers to these types appear below, so forward declarations are enough; a source file
// that calls into one of them needs its real header.
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kestrovan {

class CommitOnReleaseSlider;
class FilterChip;
class FontSizeField;
class SecondsDurationField;
class TextAnimPreviewTile;

// A section's caption: short, bold, faint, with a little room below.
QLabel* textEditorSectionLabel(const QString& text, QWidget* parent);

// A label filling the row and a switch at its end; only the user's toggles reach the handler.
class TextEditorSwitchRow : public QWidget {
    Q_OBJECT
public:
    TextEditorSwitchRow(const QString& label, const QString& key, std::function<void(bool)> onToggle, QWidget* parent);
    void setOn(bool on);
    QCheckBox* toggle() const { return switch_; }

private:
    QCheckBox* switch_;
};

// One round colour of a swatch row.
class TextColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    TextColorSwatch(int64_t argb, const QString& name, QWidget* parent);
    // The colour is 64 bits wide because opaque values do not fit a signed 32-bit int: 0xFF000000
    // is 4278190080, above the limit of 2147483647, and would turn negative there.
    int64_t argb() const { return argb_; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t argb_;
};

// The eleven palette colours; the one with the edited colour's RGB is selected. Rows that keep the
// alpha hand over the swatch's RGB under the current alpha.
class TextSwatchRow : public QWidget {
    Q_OBJECT
public:
    // With keepAlpha, picking a swatch of RGB FF0000 while the edited colour is 0x8000FF00 gives
    // onPick 0x80FF0000. The result depends on the colour last given to setColor, so that has to
    // be kept up to date.
    TextSwatchRow(const QString& key, bool keepAlpha, std::function<void(int64_t)> onPick, QWidget* parent);
    void setColor(int64_t argb);
    const std::vector<TextColorSwatch*>& swatches() const { return swatches_; }
    TextColorSwatch* swatch(const QString& name) const;

private:
    bool keepAlpha_;
    // Starts at 0, whose alpha byte is also 0, so a row that keeps the alpha has no visible alpha
    // to pass on until setColor has run.
    int64_t current_ = 0;
    std::vector<TextColorSwatch*> swatches_;
};

class TextEditorTextTab : public QWidget {
    Q_OBJECT
public:
    TextEditorTextTab(TextClipSettingsEditor& editor, QWidget* parent);
    // Replacing the text of a QPlainTextEdit resets its cursor and undo history, so the caller
    // decides on each refresh whether that is wanted, apart from the rest of the data.
    void refresh(const TextOverlayData& data, bool replaceContent);

    QPlainTextEdit* content() const { return content_; }
    QComboBox* fontPicker() const { return font_; }
    // Uses at() because the map is keyed by the weight number itself: a weight without a chip
    // throws std::out_of_range, where operator[] could quietly add a null entry (and would not
    // compile in a const method).
    FilterChip* weightChip(int weight) const { return weights_.at(weight); }
    FilterChip* italicChip() const { return italic_; }
    QWidget* alignmentRow() const { return alignRow_; }
    // The enum value is the array index and is not range checked, so the enumerators must stay
    // within 0 to 2.
    QToolButton* alignButton(TextOverlayAlign align) const { return alignButtons_[size_t(align)]; }
    CommitOnReleaseSlider* tracking() const { return tracking_; }
    CommitOnReleaseSlider* lineHeight() const { return lineHeight_; }
    QWidget* pathBlock() const { return pathBlock_; }
    QLabel* pathPoints() const { return pathPoints_; }
    TextEditorSwitchRow* closePath() const { return closePath_; }
    TextEditorSwitchRow* orientPath() const { return orientPath_; }
    QPushButton* straightBaseline() const { return straight_; }

private:
    QWidget* buildContentField();
    QLayout* buildFontBlock();
    QWidget* buildWeightRow();
    QWidget* buildAlignRow();
    QWidget* buildPathBlock();
    // The layout is optional, so an empty one can be passed to stand for a title without a path
    // layout.
    void commitLayout(const std::optional<TextAiLayout>& layout, const QString& setting, const QVariant& value);
    // Sets one switch of the path layout, when the title has one.
    void setPathFlag(bool TextAiLayout::*flag, bool on, const QString& setting);
    TextClipSettingsEditor& editor_;
    // The pointers without an initialiser hold no defined value until the constructor has set
    // them, so nothing run during construction may read one before it is assigned.
    QPlainTextEdit* content_;
    // QPlainTextEdit emits textChanged for changes made by code as well as by typing, so the
    // signal alone cannot tell the two apart; this flag can.
    bool settingContent_ = false;
    QComboBox* font_;
    FontSizeField* size_;
    std::map<int, FilterChip*> weights_;
    FilterChip* italic_;
    QWidget* alignLabel_;
    QWidget* alignRow_;
    std::array<QToolButton*, 3> alignButtons_{};
    CommitOnReleaseSlider* tracking_;
    CommitOnReleaseSlider* lineHeight_;
    QWidget* pathBlock_;
    QLabel* pathPoints_;
    TextEditorSwitchRow* closePath_;
    TextEditorSwitchRow* orientPath_;
    QPushButton* straight_;
};

// A still "Aa" in a style preset's look; selected while the title holds that preset unchanged.
class TextStylePresetTile : public QAbstractButton {
    Q_OBJECT
public:
    // The preview instant lies 1000 ms into a 3000 ms clip, which leaves 2000 ms to the end, so
    // the still is taken well away from both edges.
    static constexpr double clipTimeMs = 1000;
    static constexpr double clipDurationMs = 3000;
    static constexpr double referenceHeight = 260;
    TextStylePresetTile(const QString& presetId, const TextOverlayStyle& style, const QString& label, QWidget* parent,
                        DelayTimers& timers);
    const QString& presetId() const { return presetId_; }
    QSize sizeHint() const override { return {72, 46}; }
    // The preview data the tile paints.
    static TextOverlayData previewData(const TextOverlayStyle& style);
    bool tooltipShown() const { return tooltipShown_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString presetId_;
    TextOverlayStyle style_;
    QString label_;
    // Held by reference, so the timers must outlive the tile.
    DelayTimers& timers_;
    DelayTimers::Handle tooltipDelay_;
    bool tooltipShown_ = false;
    QImage picture_;
};

// A collapsible style section: header (arrow, title, summary, optional switch) over its controls.
class TextStyleSectionCard : public QWidget {
    Q_OBJECT
public:
    TextStyleSectionCard(TextStyleSection section, const QString& title, bool withSwitch, QWidget* parent);
    // std::optional<bool> has three states here: empty, off and on. Testing it with a plain if
    // asks whether a value is present, so an optional holding false still passes; read the value
    // separately.
    void setState(bool expanded, const QString& summary, std::optional<bool> on);
    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    // Null when the card has no switch, since the field defaults to nullptr; check it before use.
    QCheckBox* enabledSwitch() const { return switch_; }
    QLabel* summary() const { return summary_; }
    bool expanded() const { return expanded_; }

    // Both callbacks are empty until the owner assigns them, and calling an empty std::function
    // throws std::bad_function_call.
    std::function<void()> onHeaderTap;
    std::function<void(bool)> onSwitch;

protected:
    // The header is a plain QWidget with no clicked signal, so its mouse events are caught by
    // filtering. Returning true stops an event from reaching the watched widget, so events not
    // handled here must be passed on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    QWidget* header_;
    QLabel* arrow_;
    QLabel* summary_;
    QCheckBox* switch_ = nullptr;
    QWidget* body_;
    bool expanded_ = false;
};

class TextEditorStyleTab : public QWidget {
    Q_OBJECT
public:
    TextEditorStyleTab(TextClipSettingsEditor& editor, QWidget* parent, DelayTimers& timers);
    void refresh(const TextOverlayData& data);

    const std::vector<TextStylePresetTile*>& presetTiles() const { return presetTiles_; }
    TextStyleSectionCard* section(TextStyleSection section) const { return sections_[size_t(section)]; }
    // Controls by their label ("Gradient", "Box padding" ...).
    TextSwatchRow* swatchRow(const QString& key) const;
    // The label shown to the user doubles as the lookup key, so renaming a slider changes how it
    // is found, and two sliders in this tab cannot share a label.
    CommitOnReleaseSlider* slider(const QString& label) const;
    TextEditorSwitchRow* switchRow(const QString& key) const;

private:
    QWidget* buildPresetStrip(DelayTimers& timers);
    // Each section card files itself under its section; the constructor stacks them in that order.
    void buildFillSection();
    void buildBackgroundSection();
    void buildOutlineSection();
    void buildDepthSection();
    void buildEmphasisSection();
    // Returns a copy. An edit takes this copy, changes one field and hands the whole style to
    // writeStyle, so take it fresh for each edit: an old copy would bring back earlier values of
    // the other fields.
    TextOverlayStyle currentStyle() const;
    void writeStyle(const TextOverlayStyle& next, const QString& setting = {}, const QVariant& value = {});
    // A control appended to a section's body and filed under its key.
    TextSwatchRow* addSwatches(QWidget* body, const QString& key, bool keepAlpha, std::function<void(int64_t)> pick);
    CommitOnReleaseSlider* addSlider(QWidget* body, const QString& label, double min, double max, std::function<void(double)> commit);
    TextEditorSwitchRow* addSwitch(QWidget* body, const QString& label, const QString& key, std::function<void(bool)> toggle);
    // isOn and switchOn are callables rather than plain values, so the state can be read when the
    // header is tapped instead of being frozen when the card was built.
    void toggleExpanded(TextStyleSection section, const std::function<bool()>& isOn, const std::function<void()>& switchOn);
    void enableFromHeader(TextStyleSection section, bool on, const std::function<void(bool)>& handler);
    TextClipSettingsEditor& editor_;
    std::vector<TextStylePresetTile*> presetTiles_;
    // Indexed by TextStyleSection, with entries null until their card is built. A sixth section
    // needs a larger array as well as its own build method.
    std::array<TextStyleSectionCard*, 5> sections_{};
    std::map<QString, TextSwatchRow*> swatchRows_;
    std::map<QString, CommitOnReleaseSlider*> sliders_;
    std::map<QString, TextEditorSwitchRow*> switches_;
    std::map<QString, FilterChip*> shapeChips_;
};

class TextEditorMotionTab : public QWidget {
    Q_OBJECT
public:
    TextEditorMotionTab(TextClipSettingsEditor& editor, QWidget* parent);
    void refresh(const TextOverlayData& data);

    QPushButton* slotButton(TextAnimSlot slot) const { return slotButtons_[size_t(slot)]; }
    const std::vector<TextAnimPreviewTile*>& kindTiles() const { return kindTiles_; }
    const std::vector<TextAnimPreviewTile*>& loopTiles() const { return loopTiles_; }
    // The vector position is the enum value, so the tiles must be appended in enum order without
    // gaps; a tile added out of order would make this return the wrong kind. loopTile relies on
    // the same rule.
    TextAnimPreviewTile* kindTile(TextAnimKind kind) const { return kindTiles_[size_t(kind)]; }
    TextAnimPreviewTile* loopTile(TextLoopKind kind) const { return loopTiles_[size_t(kind)]; }
    QWidget* directionRow() const { return directionRow_; }
    QToolButton* directionChip(TextAnimDirection direction) const { return directionChips_[size_t(direction)]; }
    FilterChip* speedChip(TextLoopSpeed speed) const { return speedChips_[size_t(speed)]; }
    QWidget* speedRow() const { return speedRow_; }
    QWidget* sequencingCard() const { return sequencing_; }
    TextEditorSwitchRow* fixedRate() const { return fixedRate_; }
    CommitOnReleaseSlider* rateSlider() const { return rate_; }
    CommitOnReleaseSlider* transitionSlider() const { return transition_; }
    QLabel* sequenceNoteLabel() const { return note_; }
    QWidget* orderRow() const { return orderRow_; }
    FilterChip* orderChip(TextAiOrder order) const { return orderChips_[size_t(order)]; }
    SecondsDurationField* durationField(bool isIn) const { return isIn ? inDuration_ : outDuration_; }

    // Commits the title with new classic animations carried into its AI animation.
    void applyAnimations(const TextOverlayAnimations& animations, const QString& setting = {}, const QVariant& value = {});
    // Replaces the AI in (or out) phase; nothing without an AI animation.
    void commitAiPhase(bool isIn, const TextAiPhase& phase, const QString& setting, const QVariant& value = {});
    // The duration comes first here, while commitAiPhase takes isIn first. int and bool convert
    // silently, so swapped arguments such as (true, 500) still compile and mean 1 ms with isIn
    // true.
    void commitAnimationDuration(int durationMs, bool isIn);

private:
    QWidget* buildSlotBar();
    QWidget* buildKindBody();
    QWidget* buildKindGrid();
    QWidget* buildDirectionRow();
    QWidget* buildSequencingCard();
    QWidget* buildLoopBody();
    QWidget* buildLoopGrid();
    QWidget* buildSpeedRow();
    bool showingIn() const;
    // Returns a pointer, so callers must allow for null when there is no phase to show, and should
    // not keep it beyond the life of the data passed in.
    const TextAiPhase* shownPhase(const TextOverlayData& data) const;
    TextClipSettingsEditor& editor_;
    // These arrays start as null pointers and are indexed by enum value without a check, so their
    // sizes must match the enums: three slots, four directions, three speeds and five orders.
    std::array<QPushButton*, 3> slotButtons_{};
    QWidget* kindBody_;
    QWidget* loopBody_;
    std::vector<TextAnimPreviewTile*> kindTiles_;
    std::vector<TextAnimPreviewTile*> loopTiles_;
    QWidget* directionRow_;
    std::array<QToolButton*, 4> directionChips_{};
    QWidget* speedRow_;
    std::array<FilterChip*, 3> speedChips_{};
    QWidget* sequencing_;
    TextEditorSwitchRow* fixedRate_;
    CommitOnReleaseSlider* rate_;
    CommitOnReleaseSlider* transition_;
    QLabel* note_;
    QWidget* orderLabel_;
    QWidget* orderRow_;
    std::array<FilterChip*, 5> orderChips_{};
    SecondsDurationField* inDuration_;
    SecondsDurationField* outDuration_;
};

}  // namespace kestrovan
