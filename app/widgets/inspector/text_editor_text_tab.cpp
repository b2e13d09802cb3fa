/*
 * Builds the editor page for a title's words, font, size, weight, alignment, spacing and drawn
 * path, along with the switch row and color swatch row used by the text editor. The constructor
 * lays the controls out once, and refresh() copies a TextOverlayData into them. In the other
 * direction, a control's handler reads the current overlay from the editor, changes one field on a
 * copy and commits that copy under a setting name. Values written by refresh() must not come back
 * as user edits, so the code relies on the settingContent_ flag, on blocked signals and on Qt
 * signals that only user actions send.
 */
#include "app/models/text_overlay_fonts.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/overlay_setting_rows.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/inspector/text_clip_edits.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "app/widgets/common/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrovan {
// White at alpha 153 of 255 gives 60 percent opacity. The 4 pixel gap below sits in the label's
// own margins, so a block such as the font block can keep its layout spacing at zero.
QLabel* textEditorSectionLabel(const QString& text, QWidget* parent) {
    QLabel* label = themeLabel(text, kThemeFontSmall, QFont::Bold, QColor(255, 255, 255, 153), parent);
    label->setContentsMargins(0, 0, 0, 4);
    return label;
}

// ---- Shared pieces

TextEditorSwitchRow::TextEditorSwitchRow(const QString& label, const QString& key, std::function<void(bool)> onToggle,
                                         QWidget* parent)
    : QWidget(parent) {
    // The row carries the key itself and the switch inside it the key plus "-switch", so
    // "text-path-closed" contains "text-path-closed-switch" and a lookup by object name can reach
    // either one.
    setObjectName(key);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(themeLabel(label, kThemeFontBody, QFont::DemiBold, kThemeText, this), 1);
    switch_ = new SettingSwitch(label, this);
    switch_->setObjectName(key + QStringLiteral("-switch"));
    row->addWidget(switch_);
    // clicked follows a click and not setChecked(), so showing a state from the model does not run
    // the callback. An empty callback is allowed and simply does nothing.
    connect(switch_, &QCheckBox::clicked, this, [onToggle = std::move(onToggle)](bool on) {
        if (onToggle) onToggle(on);
    });
}

// Shows a state that came from the model. The blocker holds back the switch's signals until the
// end of the scope, so listeners do not take the change for a user's choice.
void TextEditorSwitchRow::setOn(bool on) {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
}

// The checked state marks the swatch as the current color. The name doubles as tooltip and
// accessible name, and TextSwatchRow::swatch() finds the swatch by that accessible name.
TextColorSwatch::TextColorSwatch(int64_t argb, const QString& name, QWidget* parent) : QAbstractButton(parent), argb_(argb) {
    setCheckable(true);
    setToolTip(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(20, 20);
}

// The mask drops the alpha byte, so 0x80FF0000 is painted as solid red. The 20 pixel square is
// inset by 1 on each side because the pen is centered on the circle's edge: half of the 2 pixel
// ring falls outside the 18 pixel circle and would be cut off without that margin.
void TextColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromRgb(QRgb(argb_ & 0xFFFFFF)));
    if (isChecked()) painter.setPen(QPen(kThemePrimary, 2));
    else painter.setPen(QPen(QColor(255, 255, 255, 46), 1));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// Creates one swatch for each palette entry. A pick is only reported through onPick; the ring
// moves to the new color when the owner answers by calling setColor().
TextSwatchRow::TextSwatchRow(const QString& key, bool keepAlpha, std::function<void(int64_t)> onPick, QWidget* parent)
    : QWidget(parent), keepAlpha_(keepAlpha) {
    setObjectName(key);
    auto* row = new WrapLayout(this, 5);
    row->setContentsMargins(0, 0, 0, 6);
    // The handlers share one copy of the callback through this pointer, and it lives as long as
    // any of their connections does.
    auto pick = std::make_shared<std::function<void(int64_t)>>(std::move(onPick));
    for (const TextPaletteColor& color : textEditorPalette()) {
        auto* swatch = new TextColorSwatch(color.argb, QString::fromLatin1(color.name), this);
        row->addWidget(swatch);
        swatches_.push_back(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, pick, argb = color.argb] {
            // With current_ at 0x80112233 and a swatch of 0xFFFF0000, keepAlpha_ gives 0x80FF0000
            // and otherwise the result is 0xFFFF0000. The mask is an unsigned literal, so widening
            // it to 64 bits adds no sign bits.
            const int64_t chosen = keepAlpha_ ? ((current_ & 0xFF000000) | (argb & 0xFFFFFF)) : (0xFF000000 | (argb & 0xFFFFFF));
            setColor(current_);  // the click toggled the swatch; the title decides
            if (*pick) (*pick)(chosen);
        });
    }
}

// Only the low 24 bits are compared, so a half transparent title color still marks its palette
// swatch. A color outside the palette leaves them unchecked, but current_ keeps it, including the
// alpha that a later pick may reuse.
void TextSwatchRow::setColor(int64_t argb) {
    current_ = argb;
    for (TextColorSwatch* swatch : swatches_) swatch->setChecked((swatch->argb() & 0xFFFFFF) == (argb & 0xFFFFFF));
}

// The name must match exactly. Callers have to expect null for a name that is not in the palette.
TextColorSwatch* TextSwatchRow::swatch(const QString& name) const {
    for (TextColorSwatch* swatch : swatches_) {
        if (swatch->accessibleName() == name) return swatch;
    }
    return nullptr;
}

// ---- Text tab

// The text itself: a field that grows from two to eight lines.
QWidget* TextEditorTextTab::buildContentField() {
    content_ = new QPlainTextEdit(this);
    content_->setObjectName(QStringLiteral("text-content-field"));
    content_->setPlaceholderText(QStringLiteral("Your text"));
    content_->setFont(designFont(kThemeFontBodyLarge));
    content_->setAccessibleName(QStringLiteral("Text"));
    // Tab moves on to the next control instead of putting a tab character into the title.
    content_->setTabChangesFocus(true);
    // The markers are filled in three steps, lowest numbers first: two colors, the radius, then
    // the last two colors. Reordering the arg() calls would put values into the wrong places.
    content_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: %3px; padding: 2px; color: %4; }"
        "QPlainTextEdit:focus { border-color: %5; }")
                                .arg(themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb))
                                .arg(kThemeRadiusSmall)
                                .arg(themeCss(kThemeTextRgb), themeCss(kThemeAccentRgb)));
    // Blocks are the lines separated by line breaks, so a long line that merely wraps does not
    // make the field taller. An empty document has one block and is shown with two lines, five
    // blocks give five lines, and twelve are held at eight, after which the field scrolls.
    const auto fitLines = [this] {
        const int lines = std::clamp(content_->document()->blockCount(), 2, 8);
        content_->setFixedHeight(lines * content_->fontMetrics().lineSpacing() + 14);
    };
    fitLines();
    // The height follows a change from either side, but only typing is passed on to the editor:
    // refresh() raises settingContent_ while it replaces the text.
    connect(content_, &QPlainTextEdit::textChanged, this, [this, fitLines] {
        fitLines();
        if (!settingContent_) editor_.onContentChanged(content_->toPlainText());
    });
    return content_;
}

QLayout* TextEditorTextTab::buildFontBlock() {
    auto* fontBlock = new QVBoxLayout();
    fontBlock->setSpacing(0);
    fontBlock->addWidget(textEditorSectionLabel(QStringLiteral("Font"), this));
    font_ = new QComboBox(this);
    font_->setObjectName(QStringLiteral("text-font-family"));
    font_->setAccessibleName(QStringLiteral("Font"));
    for (const TextOverlayFont& font : textOverlayFonts()) {
        font_->addItem(font.label, font.id);
        // Each name is drawn in the face its titles are drawn with.
        const QFont face = textOverlayFontStyle(font.id, kThemeWhiteRgb, 500, false, 13).font(96);
        // The item just added is the last one, so its index is count() - 1. The color is set per
        // item as well as the face.
        font_->setItemData(font_->count() - 1, face, Qt::FontRole);
        font_->setItemData(font_->count() - 1, QColor(Qt::white), Qt::ForegroundRole);
    }
    // activated is sent for a user's choice only, so the setCurrentIndex() call in refresh()
    // commits nothing. The item data holds the font id, which is what the style stores; the label
    // is just for display.
    connect(font_, &QComboBox::activated, this, [this](int index) {
        const QString id = font_->itemData(index).toString();
        if (id.isEmpty()) return;
        // The overlay is read when the choice is made, not when the control is built, so the copy
        // starts from the latest style and does not bring back older values of other fields.
        const TextOverlayData data = editor_.currentTextOverlay();
        editor_.commitStyle(data.style.copyWith({.fontFamily = id}), QStringLiteral("font_family"), id);
    });
    fontBlock->addWidget(font_);
    return fontBlock;
}

// The weight chips and the italic chip, in one wrapping row.
QWidget* TextEditorTextTab::buildWeightRow() {
    auto* weights = new QWidget(this);
    auto* weightRow = new WrapLayout(weights, 6);
    // These numbers go into fontWeightIndex unchanged, and refresh() selects a chip by equality. A
    // style with weight 500 therefore shows no chip as selected.
    const std::array<std::pair<int, const char*>, 4> weightNames{{{300, "Light"}, {400, "Regular"}, {600, "Semibold"}, {800, "Bold"}}};
    for (const auto& [weight, name] : weightNames) {
        auto* chip = new FilterChip(QString::fromLatin1(name), weights);
        chip->setObjectName(QStringLiteral("text-weight-") + QString::number(weight));
        weightRow->addWidget(chip);
        // Keyed by weight so that refresh() can compare each chip with the style.
        weights_[weight] = chip;
        connect(chip, &QPushButton::clicked, this, [this, weight = weight] {
            const TextOverlayData data = editor_.currentTextOverlay();
            editor_.commitStyle(data.style.copyWith({.fontWeightIndex = weight}), QStringLiteral("font_weight"), weight);
        });
    }
    italic_ = new FilterChip(QStringLiteral("Italic"), weights);
    italic_->setObjectName(QStringLiteral("text-italic"));
    QFont italicFont = italic_->font();
    italicFont.setItalic(true);
    italic_->setFont(italicFont);
    weightRow->addWidget(italic_);
    connect(italic_, &QPushButton::clicked, this, [this] {
        const TextOverlayData data = editor_.currentTextOverlay();
        // The new state is the opposite of what the style holds, not of what the chip shows, so
        // the model decides even if the chip has not been refreshed yet.
        const bool on = !data.style.italic;
        editor_.commitStyle(data.style.copyWith({.italic = on}), QStringLiteral("italic"), on);
    });
    return weights;
}

QWidget* TextEditorTextTab::buildAlignRow() {
    alignRow_ = new QWidget(this);
    alignRow_->setObjectName(QStringLiteral("text-align"));
    auto* alignLayout = new QHBoxLayout(alignRow_);
    alignLayout->setContentsMargins(0, 0, 0, 0);
    alignLayout->setSpacing(0);
    const std::array<std::pair<TextOverlayAlign, const char*>, 3> aligns{
        {{TextOverlayAlign::left, "left"}, {TextOverlayAlign::center, "center"}, {TextOverlayAlign::right, "right"}}};
    for (const auto& [align, name] : aligns) {
        auto* button = new QToolButton(alignRow_);
        const QString alignName = QString::fromLatin1(name);
        button->setObjectName(QStringLiteral("text-align-") + alignName);
        button->setCheckable(true);
        button->setIcon(QIcon(shellIcon(QStringLiteral("format_align_") + alignName, 15, kThemeText)));
        button->setIconSize(QSize(15, 15));
        button->setAccessibleName(QStringLiteral("Align ") + alignName);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; padding: 4px; background: transparent; }"
                                             "QToolButton:checked { background: %2; border-color: %3; }")
                                  .arg(themeCss(kThemeBorderRgb), themeCss(kThemeAccentRgb, 0.25), themeCss(kThemeAccentRgb)));
        alignLayout->addWidget(button, 1);
        // The enum value is the index here and again in refresh(), so the values of
        // TextOverlayAlign must stay within the size of alignButtons_.
        alignButtons_[size_t(align)] = button;
        // The loop's values are captured by copy because the handler runs long after the loop has
        // ended.
        connect(button, &QToolButton::clicked, this, [this, align = align, alignName] {
            const TextOverlayData data = editor_.currentTextOverlay();
            editor_.commitStyle(data.style.copyWith({.align = align}), QStringLiteral("align"), alignName);
        });
    }
    return alignRow_;
}

// Shown while the text follows a drawn path.
QWidget* TextEditorTextTab::buildPathBlock() {
    // The block is built once for every title, and refresh() shows it only when there is a path.
    // Its point count starts empty and is filled in there too.
    pathBlock_ = new QWidget(this);
    pathBlock_->setObjectName(QStringLiteral("text-path-block"));
    auto* path = new QVBoxLayout(pathBlock_);
    path->setContentsMargins(0, 0, 0, 0);
    path->setSpacing(kThemeSpacingSmall);
    auto* divider = new QFrame(pathBlock_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeDividerRgb)));
    path->addWidget(divider);
    path->addWidget(textEditorSectionLabel(QStringLiteral("Text path"), pathBlock_));
    pathPoints_ = themeLabel(QString(), kThemeFontBody, QFont::DemiBold, kThemeText, pathBlock_);
    path->addWidget(pathPoints_);
    // Both path switches use setPathFlag() and differ only in the member they point at and the
    // setting name.
    closePath_ = new TextEditorSwitchRow(QStringLiteral("Close path"), QStringLiteral("text-path-closed"), [this](bool on) {
        setPathFlag(&TextAiLayout::closed, on, QStringLiteral("path_closed"));
    }, pathBlock_);
    path->addWidget(closePath_);
    orientPath_ = new TextEditorSwitchRow(QStringLiteral("Rotate letters along path"), QStringLiteral("text-path-orient"), [this](bool on) {
        setPathFlag(&TextAiLayout::orientToPath, on, QStringLiteral("path_orient"));
    }, pathBlock_);
    path->addWidget(orientPath_);
    straight_ = new QPushButton(QIcon(shellIcon(QStringLiteral("horizontal_rule"), 16, kThemeAccent)),
                                QStringLiteral("Use straight baseline"), pathBlock_);
    straight_->setObjectName(QStringLiteral("text-path-straight"));
    straight_->setFlat(true);
    straight_->setCursor(Qt::PointingHandCursor);
    straight_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 4px 0; }")
                                 .arg(themeCss(kThemeAccentRgb)));
    // An empty layout makes commitLayout() clear the path, after which the title has no layout and
    // refresh() brings the alignment row back.
    connect(straight_, &QPushButton::clicked, this, [this] { commitLayout(std::nullopt, QStringLiteral("path_removed"), true); });
    path->addWidget(straight_);
    return pathBlock_;
}

// The editor is held by reference and used by the handlers, so it must outlive this page. It must
// also be able to return an overlay already, because the size field takes its starting value from
// it. The other controls get their values from the first refresh().
TextEditorTextTab::TextEditorTextTab(TextClipSettingsEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("text-tab-text-body"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(buildContentField());

    column->addLayout(buildFontBlock());

    size_ = new FontSizeField(editor.currentTextOverlay().style.fontSizeFrac, 0.02, 0.2, [this](double fraction) {
        const TextOverlayData data = editor_.currentTextOverlay();
        editor_.commitStyle(data.style.copyWith({.fontSizeFrac = fraction}), QStringLiteral("font_size"));
    }, this);
    column->addWidget(size_);

    column->addWidget(buildWeightRow());

    // Kept in a member because refresh() hides the heading together with the buttons below it.
    alignLabel_ = textEditorSectionLabel(QStringLiteral("Alignment"), this);
    column->addWidget(alignLabel_);
    column->addWidget(buildAlignRow());

    tracking_ = new CommitOnReleaseSlider(QStringLiteral("Tracking"), -0.05, 0.6, [this](double value) {
        const TextOverlayData data = editor_.currentTextOverlay();
        editor_.commitStyle(data.style.copyWith({.letterSpacingEm = value}), QStringLiteral("letter_spacing"));
    }, this);
    editor_.editLive(tracking_);
    column->addWidget(tracking_);
    lineHeight_ = new CommitOnReleaseSlider(QStringLiteral("Line height"), 0.9, 1.8, [this](double value) {
        const TextOverlayData data = editor_.currentTextOverlay();
        editor_.commitStyle(data.style.copyWith({.lineHeight = value}), QStringLiteral("line_height"));
    }, this);
    editor_.editLive(lineHeight_);
    column->addWidget(lineHeight_);

    column->addWidget(buildPathBlock());
    // The stretch takes the spare height, so the controls stay at the top when refresh() hides
    // some of them.
    column->addStretch(1);
}

// The layout lives inside the overlay's animation, so a change is wrapped twice: into a copy of
// the animation, then into a copy of the overlay. An empty optional becomes clearValue(), which
// removes the layout, whereas setValue() stores one. A title without an animation has nowhere to
// keep a path and is left alone.
void TextEditorTextTab::commitLayout(const std::optional<TextAiLayout>& layout, const QString& setting, const QVariant& value) {
    const TextOverlayData data = editor_.currentTextOverlay();
    if (!data.aiAnim) return;
    const TextAiAnim anim = data.aiAnim->copyWith({.layout = layout ? setValue(*layout) : clearValue<TextAiLayout>()});
    editor_.commit(data.copyWith({.aiAnim = setValue(anim)}), setting, value);
}

// The member pointer picks which flag to write, so setPathFlag(&TextAiLayout::closed, true, ...)
// changes closed on a copy of the layout and keeps its points. Without a current path nothing is
// committed.
void TextEditorTextTab::setPathFlag(bool TextAiLayout::*flag, bool on, const QString& setting) {
    const TextOverlayData data = editor_.currentTextOverlay();
    if (!data.aiAnim || !data.aiAnim->layout) return;
    TextAiLayout layout = *data.aiAnim->layout;
    layout.*flag = on;
    commitLayout(layout, setting, on);
}

// Pass replaceContent as false to update the controls around the text while leaving the field,
// with its cursor and selection, as it is.
void TextEditorTextTab::refresh(const TextOverlayData& data, bool replaceContent) {
    const TextOverlayStyle& style = data.style;
    // Text that already matches is not set again, since setPlainText() would reset the cursor and
    // the undo history for no change.
    if (replaceContent && content_->toPlainText() != data.content) {
        // textChanged is sent from inside setPlainText(), so the flag only has to be up around
        // that one call.
        settingContent_ = true;
        content_->setPlainText(data.content);  // also drops the selection
        settingContent_ = false;
    }
    // The stored family is first resolved to a known font's id. findData() gives -1 when no item
    // has that id, and max() turns that into 0, the first font in the list.
    font_->setCurrentIndex(std::max(0, font_->findData(textOverlayFontById(style.fontFamily).id)));
    size_->setValue(style.fontSizeFrac);
    for (const auto& [weight, chip] : weights_) chip->setSelected(style.fontWeightIndex == weight);
    italic_->setSelected(style.italic);

    // A path needs both an animation and a layout inside it. When there is one, the alignment and
    // line height controls give way to the path block.
    const bool hasPath = data.aiAnim && data.aiAnim->layout;
    alignLabel_->setVisible(!hasPath);
    alignRow_->setVisible(!hasPath);
    for (size_t index = 0; index < alignButtons_.size(); ++index) {
        alignButtons_[index]->setChecked(size_t(style.align) == index);
    }
    // Tracking is the space between letters, so it is offered from two characters up: "A" hides
    // the slider and "AB" shows it.
    tracking_->setVisible(countSequenceUnits(data.content, TextAiUnit::character) > 1);
    tracking_->setValue(style.letterSpacingEm, QString::number(style.letterSpacingEm, 'f', 2));
    // Line height matters only between lines, so the text must contain a line break, and the title
    // must not follow a path.
    lineHeight_->setVisible(!hasPath && data.content.contains(QLatin1Char('\n')));
    lineHeight_->setValue(style.lineHeight, QString::number(style.lineHeight, 'f', 2));
    pathBlock_->setVisible(hasPath);
    if (hasPath) {
        const TextAiLayout& layout = *data.aiAnim->layout;
        pathPoints_->setText(QString::number(layout.path.size()) + QStringLiteral(" path points"));
        closePath_->setOn(layout.closed);
        orientPath_->setOn(layout.orientToPath);
    }
}

}  // namespace kestrovan
