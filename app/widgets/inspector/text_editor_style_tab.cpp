/*
 * Builds the style tab of a text clip: a strip of presets above five collapsible sections whose
 * swatches, sliders and switches edit one overlay style. The controls read the current style from
 * the editor, change a copy and send it back through writeStyle(), while a preset is applied to
 * the whole overlay. The builders register their widgets in maps by key or label, and refresh()
 * looks them up there to show the stored values, so both must use the same strings. Which section
 * is open is kept by the editor and not by the cards, which just report taps and display what
 * setState() gives them. Background, shadow, glow, gradient and emphasis colours count as on when
 * their optional value is present, and the outline when its width is above zero.
 */
#include "app/models/text_style_presets.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/overlay_setting_rows.h"
#include "app/widgets/inspector/text_clip_edits.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "app/overlays/text_overlay_painter.h"
#include "app/widgets/common/theme.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {

// The colours that the gradient, accent and highlight switches write when turned on. The top byte
// is the alpha, here fully opaque.
constexpr int64_t kGradientOnColor = 0xFFA78BFA;
constexpr int64_t kAccentOnColor = 0xFF22D3EE;
constexpr int64_t kHighlightOnColor = 0xFFFACC15;
// Lies within the Width slider's range of 0.005 to 0.12 and is displayed there as 4.
constexpr double kOutlineOnWidthEm = 0.04;

// Supplies the part of the object names that tells the sections apart, both for the card and for
// its switch.
QString sectionName(TextStyleSection section) {
    switch (section) {
    case TextStyleSection::fill: return QStringLiteral("fill");
    case TextStyleSection::background: return QStringLiteral("background");
    case TextStyleSection::outline: return QStringLiteral("outline");
    case TextStyleSection::depth: return QStringLiteral("depth");
    case TextStyleSection::emphasis: return QStringLiteral("emphasis");
    }
    // Reached just for a value outside the enum. The switch has no default case, so a compiler can
    // warn when a new section is left out.
    return {};
}

// An empty shape counts as a rectangle. Other names are shown with a capital, so "ribbon" becomes
// "Ribbon".
QString backgroundShapeName(const QString& shape) {
    if (shape.isEmpty() || shape == QLatin1String("rect")) return QStringLiteral("Rectangle");
    return shape.left(1).toUpper() + shape.mid(1);
}

// Takes the top byte of the colour as a share of 255: 0x80 is 128, which gives 50.2 and is shown
// as 50.
int alphaPercent(int64_t argb) { return int(std::lround(double((argb >> 24) & 0xFF) / 255 * 100)); }

// Replaces the alpha and keeps the lower 24 bits: an opacity of 0.6 gives 153, or 0x99. The clamp
// keeps an opacity outside 0 to 1 from spilling out of its byte.
int64_t withAlphaByte(int64_t argb, double opacity) {
    const int64_t alpha = std::clamp<int64_t>(std::llround(opacity * 255), 0, 255);
    return (alpha << 24) | (argb & 0xFFFFFF);
}

}  // namespace

// ---- Preset tile

TextStylePresetTile::TextStylePresetTile(const QString& presetId, const TextOverlayStyle& style, const QString& label,
                                         QWidget* parent, DelayTimers& timers)
    : QAbstractButton(parent), presetId_(presetId), style_(style), label_(label), timers_(timers) {
    setObjectName(QStringLiteral("text-style-preset-") + presetId);
    setCheckable(true);
    setFixedSize(72, 46);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
}

// Sets the same plain fades for each preset, with no loop and no AI animation, so that tiles
// differ by their style alone.
TextOverlayData TextStylePresetTile::previewData(const TextOverlayStyle& style) {
    TextOverlayAnimations animations;
    animations.inAnim = {TextAnimKind::fade, 500, TextAnimDirection::up};
    animations.outAnim = {TextAnimKind::fade, 500, TextAnimDirection::up};
    animations.loopAnim = {};
    return defaultTextOverlay().copyWith({.content = QStringLiteral("Aa"), .style = style, .animations = animations,
                                          .aiAnim = clearValue<TextAiAnim>()});
}

void TextStylePresetTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The tile may be destroyed before the 300 ms are over, so the callback holds a QPointer,
    // which turns null in that case.
    tooltipDelay_ = timers_.start(300, [self = QPointer<TextStylePresetTile>(this)] {
        if (!self) return;
        self->tooltipShown_ = true;
        // Placed at the middle of the tile's lower edge, in the screen coordinates that QToolTip
        // expects.
        QToolTip::showText(self->mapToGlobal(QPoint(self->width() / 2, self->height())), self->label_, self);
    });
}

void TextStylePresetTile::leaveEvent(QEvent* event) {
    tooltipDelay_.reset();
    // The tooltip is shared by the whole application, so it is hidden just when this tile was the
    // one that showed it.
    if (tooltipShown_) QToolTip::hideText();
    tooltipShown_ = false;
    QAbstractButton::leaveEvent(event);
}

void TextStylePresetTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    // The picture is made at the first paint and again when the pixel ratio changes, as when the
    // window moves to a screen with another scale. A tile of 72 by 46 at ratio 2 needs 144 by 92
    // pixels.
    if (picture_.isNull() || picture_.devicePixelRatio() != ratio) {
        // The preset's look never changes, so the tile is painted once.
        picture_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens, so that the drawing below can use the tile's logical size
        // while filling all the pixels.
        picture_.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, so it has to be cleared before anything is blended
        // onto it.
        picture_.fill(Qt::transparent);
        // This painter ends with the block, before the picture is drawn onto the widget.
        QPainter still(&picture_);
        still.setRenderHint(QPainter::Antialiasing);
        TextOverlayPainter(previewData(style_), TextClipTiming{clipTimeMs, clipDurationMs}, referenceHeight).paint(still, size());
    }
    // The half-pixel inset centres a one-pixel border on whole pixels and keeps it from being cut
    // off at the edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // The order makes the layers: card colour first, then the text picture, then the border on top
    // of both.
    painter.setBrush(kThemeTile);
    painter.drawRoundedRect(card, 8, 8);
    painter.drawImage(QPointF(0, 0), picture_);
    painter.setBrush(Qt::NoBrush);
    // A checked tile gets the thick accent border. The picture is unaffected, so a change of
    // selection does not render the text again.
    painter.setPen(isChecked() ? QPen(kThemeAccent, 2) : QPen(QColor(255, 255, 255, 36), 1));
    painter.drawRoundedRect(card, 8, 8);
}

// ---- Section card

TextStyleSectionCard::TextStyleSectionCard(TextStyleSection section, const QString& title, bool withSwitch, QWidget* parent)
    : QWidget(parent), title_(title) {
    // Comes first because the header's name is derived from it, and the header's style sheet
    // selects by that name.
    setObjectName(QStringLiteral("text-style-section-") + sectionName(section));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacing);
    header_ = new QWidget(this);
    header_->setObjectName(objectName() + QStringLiteral("-header"));
    header_->setCursor(Qt::PointingHandCursor);
    // The header is a plain widget without a click signal, so taps are picked up in eventFilter().
    header_->installEventFilter(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(8, 6, 8, 6);
    arrow_ = themeLabel(QString(), kThemeFontBody, QFont::Bold, kThemeMuted, header_);
    arrow_->setFixedWidth(14);
    row->addWidget(arrow_, 0, Qt::AlignTop);
    // Created without a parent; addLayout() below hands it over to the row.
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(themeLabel(title, kThemeFontBody, QFont::Bold, kThemeText, header_));
    summary_ = themeLabel(QString(), 10.5, QFont::Normal, kThemeMuted, header_);
    // Limits the summary to two lines of text and 2 px, so a long one cannot stretch the header.
    summary_->setMaximumHeight(summary_->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(summary_);
    row->addLayout(texts, 1);
    if (withSwitch) {
        switch_ = new SettingSwitch(title, header_);
        switch_->setObjectName(QStringLiteral("text-style-") + sectionName(section) + QStringLiteral("-enabled"));
        row->addWidget(switch_);
        // clicked() comes from the user and not from setChecked(), so a refresh is not taken for a
        // switch. The callback is tested at the time of the click because the tab assigns it after
        // construction.
        connect(switch_, &QCheckBox::clicked, this, [this](bool on) {
            if (onSwitch) onSwitch(on);
        });
    }
    header_->setAttribute(Qt::WA_StyledBackground);
    header_->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                               .arg(header_->objectName(), themeCss(kThemeWhiteRgb, 0.04))
                               .arg(kThemeRadiusControl));
    column->addWidget(header_);
    // Left empty here. The tab's builders fill it through body() and its layout, which therefore
    // has to exist by the end of this constructor.
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(4, 0, 4, 4);
    bodyColumn->setSpacing(kThemeSpacing);
    column->addWidget(body_);
}

// Shows what it is told and decides nothing: a tap does not open the card by itself, but has to
// come back through here. Without a value in `on` the switch is left as it is.
void TextStyleSectionCard::setState(bool expanded, const QString& summary, std::optional<bool> on) {
    expanded_ = expanded;
    arrow_->setText(expanded ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
    summary_->setText(summary);
    body_->setVisible(expanded);
    if (switch_ && on) {
        // Blocks the switch's signals for the rest of this scope, so that showing a stored state
        // is not announced as a change.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(*on);
    }
    header_->setAccessibleName(title_ + QStringLiteral(" style settings, ") + summary);
    header_->setAccessibleDescription(expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
}

// Acts on the release, and just for the left button inside the header, so a press can be called
// off by moving away before letting go. Other events go on to the base class.
bool TextStyleSectionCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && header_->rect().contains(mouse->position().toPoint()) && onHeaderTap) {
            onHeaderTap();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Style tab

TextSwatchRow* TextEditorStyleTab::swatchRow(const QString& key) const {
    // This lookup and the two below answer null for an unknown key. refresh() uses at() instead,
    // which throws, so a key renamed in a builder must be renamed there as well.
    const auto found = swatchRows_.find(key);
    return found == swatchRows_.end() ? nullptr : found->second;
}

CommitOnReleaseSlider* TextEditorStyleTab::slider(const QString& label) const {
    const auto found = sliders_.find(label);
    return found == sliders_.end() ? nullptr : found->second;
}

TextEditorSwitchRow* TextEditorStyleTab::switchRow(const QString& key) const {
    const auto found = switches_.find(key);
    return found == switches_.end() ? nullptr : found->second;
}

QWidget* TextEditorStyleTab::buildPresetStrip(DelayTimers& timers) {
    auto* strip = new QScrollArea(this);
    strip->setFrameShape(QFrame::NoFrame);
    // 46 is the height of a preset tile and 12 is extra height below it. The strip does not grow
    // with its content, and just the horizontal scroll bar can appear.
    strip->setFixedHeight(46 + 12);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    auto* tiles = new QWidget(strip);
    auto* tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(kThemeSpacingSmall);
    for (const TextStylePreset& preset : textStylePresets()) {
        auto* tile = new TextStylePresetTile(preset.id, preset.style, preset.label, tiles, timers);
        tileRow->addWidget(tile);
        presetTiles_.push_back(tile);
        // The preset is captured by value, so the handler has its own copy of the style and id.
        connect(tile, &QAbstractButton::clicked, this, [this, preset] {
            // Works on the whole overlay instead of using writeStyle(), because refresh() also
            // compares the overlay's preset id.
            editor_.commit(applyTextStylePreset(editor_.currentTextOverlay(), preset), QStringLiteral("preset"), preset.id);
        });
    }
    tileRow->addStretch(1);
    strip->setWidget(tiles);
    // Has to follow setWidget(), which turns this property on for the widget it receives. With it
    // off, the tab's background shows through.
    tiles->setAutoFillBackground(false);
    strip->viewport()->setAutoFillBackground(false);
    return strip;
}

TextOverlayStyle TextEditorStyleTab::currentStyle() const { return editor_.currentTextOverlay().style; }

// The way out for the edits of all five sections; presets alone go around it. Several callers give
// no setting name, so their edits are committed without one.
void TextEditorStyleTab::writeStyle(const TextOverlayStyle& next, const QString& setting, const QVariant& value) {
    editor_.commitStyle(next, setting, value);
}

// Creates the row, appends it to the section and registers it for refresh(). Rows appear in the
// order in which the builders call this and its two sister methods.
TextSwatchRow* TextEditorStyleTab::addSwatches(QWidget* body, const QString& key, bool keepAlpha, std::function<void(int64_t)> pick) {
    auto* row = new TextSwatchRow(QStringLiteral("text-swatches-") + key, keepAlpha, std::move(pick), body);
    body->layout()->addWidget(row);
    swatchRows_[key] = row;
    return row;
}

CommitOnReleaseSlider* TextEditorStyleTab::addSlider(QWidget* body, const QString& label, double min, double max,
                                                     std::function<void(double)> commit) {
    auto* slider = new CommitOnReleaseSlider(label, min, max, std::move(commit), body);
    editor_.editLive(slider);
    body->layout()->addWidget(slider);
    // Sliders are found by their visible label, so rewording one here also means changing it in
    // refresh(), and two sliders cannot share a label.
    sliders_[label] = slider;
    return slider;
}

TextEditorSwitchRow* TextEditorStyleTab::addSwitch(QWidget* body, const QString& label, const QString& key,
                                                   std::function<void(bool)> toggle) {
    auto* row = new TextEditorSwitchRow(label, QStringLiteral("text-style-switch-") + key, std::move(toggle), body);
    body->layout()->addWidget(row);
    // Unlike sliders, switches have a key apart from the label, so their wording can change
    // freely.
    switches_[key] = row;
    return row;
}

// Fill has no switch in its header, since text has a fill colour in any case. Just the gradient
// can be turned off.
void TextEditorStyleTab::buildFillSection() {
    auto* fill = new TextStyleSectionCard(TextStyleSection::fill, QStringLiteral("Fill"), false, this);
    sections_[size_t(TextStyleSection::fill)] = fill;
    addSwatches(fill->body(), QStringLiteral("fill"), false, [this](int64_t argb) {
        writeStyle(currentStyle().copyWith({.fillColor = argb}), QStringLiteral("fill_color"));
    });
    addSwitch(fill->body(), QStringLiteral("Gradient"), QStringLiteral("gradient"), [this](bool on) {
        // The second colour doubles as the on state: setting it turns the gradient on, and
        // clearing it turns it off and forgets the colour that was picked.
        writeStyle(currentStyle().copyWith({.fillGradientColor = on ? setValue<int64_t>(kGradientOnColor) : clearValue<int64_t>()}),
              QStringLiteral("fill_gradient"), on);
    });
    addSwatches(fill->body(), QStringLiteral("gradient"), false, [this](int64_t argb) {
        // Writing the colour would also turn the gradient on, but refresh() hides this row while
        // it is off.
        writeStyle(currentStyle().copyWith({.fillGradientColor = setValue<int64_t>(argb)}));
    });
    addSlider(fill->body(), QStringLiteral("Gradient angle"), 0, 360, [this](double value) {
        // The angle is optional too. Until it has been set, refresh() shows 90 without storing it.
        writeStyle(currentStyle().copyWith({.gradientAngleDeg = setValue(value)}), QStringLiteral("gradient_angle"));
    });
}

void TextEditorStyleTab::buildBackgroundSection() {
    auto* background = new TextStyleSectionCard(TextStyleSection::background, QStringLiteral("Background"), true, this);
    sections_[size_t(TextStyleSection::background)] = background;
    // Copies the stored background, applies one change and writes it back. The handlers outlive
    // this function, so they capture this lambda by value.
    const auto rebuiltBackground = [this](const std::function<void(TextBackgroundStyle&)>& change, const QString& setting = {},
                                                  const QVariant& value = {}) {
        const TextOverlayStyle current = currentStyle();
        // Editing a background that is off does nothing, so a control cannot turn it on by
        // accident.
        if (!current.background) return;
        TextBackgroundStyle next = *current.background;
        change(next);
        writeStyle(current.copyWith({.background = setValue(next)}), setting, value);
    };
    // Turning the background on starts from a default TextBackgroundStyle; turning it off drops
    // the old one, with its colour, padding and shape.
    const auto enableBackground = [this](bool on) {
        writeStyle(currentStyle().copyWith({.background = on ? setValue(TextBackgroundStyle{}) : clearValue<TextBackgroundStyle>()}),
              QStringLiteral("background"), on);
    };
    background->onSwitch = [this, enableBackground](bool on) { enableFromHeader(TextStyleSection::background, on, enableBackground); };
    // A tap on the header of a background that is off turns it on and opens the section. Once it
    // is on, taps just open and close it.
    background->onHeaderTap = [this, enableBackground] {
        toggleExpanded(TextStyleSection::background, [this] { return currentStyle().background.has_value(); },
                       [enableBackground] { enableBackground(true); });
    };
    addSwatches(background->body(), QStringLiteral("background"), true, [rebuiltBackground](int64_t argb) {
        // Replaces the whole colour including the alpha byte that Box opacity edits, which is why
        // this row is created with keepAlpha set.
        rebuiltBackground([argb](TextBackgroundStyle& b) { b.color = argb; });
    });
    addSlider(background->body(), QStringLiteral("Box padding"), 0, 2, [rebuiltBackground](double value) {
        rebuiltBackground([value](TextBackgroundStyle& b) { b.paddingEm = value; }, QStringLiteral("background_padding"));
    });
    addSlider(background->body(), QStringLiteral("Box opacity"), 0.1, 1, [rebuiltBackground](double value) {
        // The opacity has no field of its own: it is the alpha byte of the box colour. The lower
        // limit of 0.1 keeps the slider from making the box invisible.
        rebuiltBackground([value](TextBackgroundStyle& b) { b.color = withAlphaByte(b.color, value); });
    });
    addSlider(background->body(), QStringLiteral("Corner radius"), 0, 1, [rebuiltBackground](double value) {
        rebuiltBackground([value](TextBackgroundStyle& b) { b.cornerRadiusEm = value; });
    });
    addSwitch(background->body(), QStringLiteral("Fill whole box (banner)"), QStringLiteral("banner"), [rebuiltBackground](bool on) {
        rebuiltBackground([on](TextBackgroundStyle& b) { b.fillCanvas = on; }, QStringLiteral("background_fill_canvas"), on);
    });
    auto* shapeLabel = textEditorSectionLabel(QStringLiteral("Box shape"), background->body());
    background->body()->layout()->addWidget(shapeLabel);
    auto* shapes = new QWidget(background->body());
    auto* shapeRow = new WrapLayout(shapes, 6);
    // Shapes that refresh() knows but that have no chip here, such as "speech", leave all four
    // chips unselected.
    for (const char* name : {"rect", "circle", "ribbon", "underline"}) {
        const QString shape = QString::fromLatin1(name);
        auto* chip = new FilterChip(shape, shapes);
        chip->setObjectName(QStringLiteral("text-shape-") + shape);
        shapeRow->addWidget(chip);
        // Keyed by the shape's stored name, so refresh() can compare it directly with the style.
        shapeChips_[shape] = chip;
        connect(chip, &QPushButton::clicked, this, [rebuiltBackground, shape] {
            rebuiltBackground([shape](TextBackgroundStyle& b) { b.shape = shape; }, QStringLiteral("background_shape"), shape);
        });
    }
    background->body()->layout()->addWidget(shapes);
}

void TextEditorStyleTab::buildOutlineSection() {
    auto* outline = new TextStyleSectionCard(TextStyleSection::outline, QStringLiteral("Outline"), true, this);
    sections_[size_t(TextStyleSection::outline)] = outline;
    // The outline has no optional value; a width of 0 means off. Switching it off and on again
    // therefore brings back 0.04 and not the earlier width, while the colour is kept.
    const auto enableOutline = [this](bool on) {
        // The report keeps the types of the values: a real width when on, the whole number 0 when off.
        writeStyle(currentStyle().copyWith({.strokeWidthEm = on ? kOutlineOnWidthEm : 0.0}), QStringLiteral("stroke_width"),
              on ? QVariant(kOutlineOnWidthEm) : QVariant(0));
    };
    outline->onSwitch = [this, enableOutline](bool on) { enableFromHeader(TextStyleSection::outline, on, enableOutline); };
    // Same behaviour as the background's header: the first tap turns the outline on, later ones
    // open and close the section.
    outline->onHeaderTap = [this, enableOutline] {
        toggleExpanded(TextStyleSection::outline, [this] { return currentStyle().strokeWidthEm > 0; },
                       [enableOutline] { enableOutline(true); });
    };
    addSwatches(outline->body(), QStringLiteral("outline"), false, [this](int64_t argb) {
        writeStyle(currentStyle().copyWith({.strokeColor = argb}));
    });
    // The range starts above 0, so dragging the slider to its end gives the thinnest outline and
    // does not switch it off.
    addSlider(outline->body(), QStringLiteral("Width"), 0.005, 0.12, [this](double value) {
        writeStyle(currentStyle().copyWith({.strokeWidthEm = value}), QStringLiteral("stroke_width"));
    });
}

// Shadow and glow share this section but are independent, so each has a switch in the body and the
// header has none.
void TextEditorStyleTab::buildDepthSection() {
    auto* depth = new TextStyleSectionCard(TextStyleSection::depth, QStringLiteral("Shadow & Glow"), false, this);
    sections_[size_t(TextStyleSection::depth)] = depth;
    // Does for the shadow what rebuiltBackground does for the box, with the same early return when
    // there is no shadow. It takes no value to report.
    const auto rebuiltShadow = [this](const std::function<void(TextShadowStyle&)>& change, const QString& setting = {}) {
        const TextOverlayStyle current = currentStyle();
        if (!current.shadow) return;
        TextShadowStyle next = *current.shadow;
        change(next);
        writeStyle(current.copyWith({.shadow = setValue(next)}), setting);
    };
    addSwitch(depth->body(), QStringLiteral("Shadow"), QStringLiteral("shadow"), [this](bool on) {
        // On stores a default shadow, and off removes it with its colour, blur and offsets.
        writeStyle(currentStyle().copyWith({.shadow = on ? setValue(TextShadowStyle{}) : clearValue<TextShadowStyle>()}), QStringLiteral("shadow"), on);
    });
    addSwatches(depth->body(), QStringLiteral("shadow"), true, [rebuiltShadow](int64_t argb) {
        rebuiltShadow([argb](TextShadowStyle& s) { s.color = argb; });
    });
    addSlider(depth->body(), QStringLiteral("Shadow blur"), 0, 0.5, [rebuiltShadow](double value) {
        rebuiltShadow([value](TextShadowStyle& s) { s.blurEm = value; }, QStringLiteral("shadow_blur"));
    });
    // Offsets may be negative, so the middle of the range, 0, places the shadow straight behind
    // the text on that axis.
    addSlider(depth->body(), QStringLiteral("Shadow X"), -0.5, 0.5, [rebuiltShadow](double value) {
        rebuiltShadow([value](TextShadowStyle& s) { s.offsetXEm = value; });
    });
    addSlider(depth->body(), QStringLiteral("Shadow Y"), -0.5, 0.5, [rebuiltShadow](double value) {
        rebuiltShadow([value](TextShadowStyle& s) { s.offsetYEm = value; });
    });
    auto* divider = new QFrame(depth->body());
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeDividerRgb)));
    depth->body()->layout()->addWidget(divider);
    addSwitch(depth->body(), QStringLiteral("Glow"), QStringLiteral("glow"), [this](bool on) {
        writeStyle(currentStyle().copyWith({.glow = on ? setValue(TextGlowStyle{}) : clearValue<TextGlowStyle>()}), QStringLiteral("glow"), on);
    });
    addSwatches(depth->body(), QStringLiteral("glow"), false, [this](int64_t argb) {
        const TextOverlayStyle current = currentStyle();
        // The glow's two handlers each carry their own copy, change and write steps. As with the
        // shadow, they leave an absent glow absent.
        if (!current.glow) return;
        TextGlowStyle next = *current.glow;
        next.color = argb;
        writeStyle(current.copyWith({.glow = setValue(next)}));
    });
    addSlider(depth->body(), QStringLiteral("Glow radius"), 0.05, 1, [this](double value) {
        const TextOverlayStyle current = currentStyle();
        if (!current.glow) return;
        TextGlowStyle next = *current.glow;
        next.radiusEm = value;
        writeStyle(current.copyWith({.glow = setValue(next)}), QStringLiteral("glow_radius"));
    });
}

// Builds both colour pairs regardless of the overlay; refresh() then hides those that its
// animations do not use.
void TextEditorStyleTab::buildEmphasisSection() {
    auto* emphasis = new TextStyleSectionCard(TextStyleSection::emphasis, QStringLiteral("Emphasis colors"), false, this);
    sections_[size_t(TextStyleSection::emphasis)] = emphasis;
    emphasis->body()->layout()->addWidget(themeLabel(
        QStringLiteral("Colors used by this overlay\u2019s animated accents and highlights."), 10.5, QFont::Normal,
        QColor(255, 255, 255, 140), emphasis->body()));
    addSwitch(emphasis->body(), QStringLiteral("Accent color"), QStringLiteral("accent"), [this](bool on) {
        // As with the gradient, the presence of the colour is the switch, so turning it off
        // discards the user's choice.
        writeStyle(currentStyle().copyWith({.accentColor = on ? setValue<int64_t>(kAccentOnColor) : clearValue<int64_t>()}),
              QStringLiteral("accent_color"), on);
    });
    addSwatches(emphasis->body(), QStringLiteral("accent"), false, [this](int64_t argb) {
        writeStyle(currentStyle().copyWith({.accentColor = setValue<int64_t>(argb)}));
    });
    addSwitch(emphasis->body(), QStringLiteral("Highlight color"), QStringLiteral("highlight"), [this](bool on) {
        writeStyle(currentStyle().copyWith({.highlightColor = on ? setValue<int64_t>(kHighlightOnColor) : clearValue<int64_t>()}),
              QStringLiteral("highlight_color"), on);
    });
    addSwatches(emphasis->body(), QStringLiteral("highlight"), false, [this](int64_t argb) {
        writeStyle(currentStyle().copyWith({.highlightColor = setValue<int64_t>(argb)}));
    });
}

// The sections must all be built before the loop below, which follows the pointers in sections_.
TextEditorStyleTab::TextEditorStyleTab(TextClipSettingsEditor& editor, QWidget* parent, DelayTimers& timers)
    : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("text-tab-style-body"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(textEditorSectionLabel(QStringLiteral("Presets"), this));
    column->addWidget(buildPresetStrip(timers));
    buildFillSection();
    buildBackgroundSection();
    buildOutlineSection();
    buildDepthSection();
    buildEmphasisSection();

    // Cards are laid out in the order of the TextStyleSection values, not in the order in which
    // the builders ran.
    for (TextStyleSectionCard* card : sections_) {
        column->addWidget(card);
        // Background and outline have set their own tap handlers above; the others get a plain
        // open and close.
        if (!card->onHeaderTap) {
            // The card's position in sections_ is its enum value, because each builder stored it
            // under that index.
            const TextStyleSection section = TextStyleSection(std::find(sections_.begin(), sections_.end(), card) - sections_.begin());
            card->onHeaderTap = [this, section] { toggleExpanded(section, nullptr, nullptr); };
        }
    }
    column->addStretch(1);
}

// `isOn` and `switchOn` belong together: sections that cannot be off pass null for both and skip
// the first branch.
void TextEditorStyleTab::toggleExpanded(TextStyleSection section, const std::function<bool()>& isOn,
                                        const std::function<void()>& switchOn) {
    if (isOn && !isOn()) {
        // The style is switched on before the section is opened, because refresh() shows
        // background and outline as expanded just when they are on.
        switchOn();
        editor_.setExpandedSection(section);
        return;
    }
    // The editor holds a single open section, so opening one closes the other, and tapping the
    // open one leaves none.
    editor_.setExpandedSection(editor_.expandedSection() == section ? std::nullopt : std::optional(section));
}

// Used by the switch in the header: on opens the section so its settings are at hand, and off
// closes whichever section is open.
void TextEditorStyleTab::enableFromHeader(TextStyleSection section, bool on, const std::function<void(bool)>& handler) {
    handler(on);
    editor_.setExpandedSection(on ? std::optional(section) : std::nullopt);
}

// Writes the overlay's style into the widgets. Optional parts are read after checking that they
// are present, and their controls are hidden or left alone otherwise.
void TextEditorStyleTab::refresh(const TextOverlayData& data) {
    const TextOverlayStyle& style = data.style;
    const std::optional<TextStyleSection> expanded = editor_.expandedSection();
    for (TextStylePresetTile* tile : presetTiles_) {
        const TextStylePreset* preset = nullptr;
        for (const TextStylePreset& candidate : textStylePresets()) {
            if (candidate.id == tile->presetId()) preset = &candidate;
        }
        // Having the preset's id is not enough: the style must still equal the preset's. Changing
        // one colour after applying a preset unchecks its tile.
        tile->setChecked(preset && data.presetId == preset->id && style == preset->style);
    }

    // Fill
    swatchRows_.at(QStringLiteral("fill"))->setColor(style.fillColor);
    switches_.at(QStringLiteral("gradient"))->setOn(style.fillGradientColor.has_value());
    swatchRows_.at(QStringLiteral("gradient"))->setVisible(style.fillGradientColor.has_value());
    // The swatch keeps its former colour while the gradient is off, when it is hidden anyway.
    if (style.fillGradientColor) swatchRows_.at(QStringLiteral("gradient"))->setColor(*style.fillGradientColor);
    CommitOnReleaseSlider* angle = sliders_.at(QStringLiteral("Gradient angle"));
    angle->setVisible(style.fillGradientColor.has_value());
    // The fallback is for display; the stored angle stays empty until the slider is used.
    const double shownAngle = style.gradientAngleDeg.value_or(90);
    angle->setValue(shownAngle, QString::number(std::lround(shownAngle)) + QStringLiteral("\u00B0"));
    sections_[size_t(TextStyleSection::fill)]->setState(
        expanded == TextStyleSection::fill,
        colorName(style.fillColor) + QStringLiteral(" \u00B7 ") + (style.fillGradientColor ? QStringLiteral("Gradient") : QStringLiteral("Solid")),
        std::nullopt);

    // Background
    const std::optional<TextBackgroundStyle>& box = style.background;
    QString backgroundSummary = QStringLiteral("Off");
    // Without a box its controls keep old values, which stay out of sight because the card is then
    // collapsed.
    if (box) {
        // Gives a summary such as "Rectangle · 50% · Banner".
        backgroundSummary = backgroundShapeName(box->shape) + QStringLiteral(" \u00B7 ") + QString::number(alphaPercent(box->color)) +
                            QStringLiteral("%") + (box->fillCanvas ? QStringLiteral(" \u00B7 Banner") : QString());
        swatchRows_.at(QStringLiteral("background"))->setColor(box->color);
        sliders_.at(QStringLiteral("Box padding"))->setValue(box->paddingEm, QString::number(box->paddingEm, 'f', 2));
        // The thumb gets the exact fraction and the text the rounded percentage: an alpha of 128
        // is placed at 0.502 and reads 50%.
        sliders_.at(QStringLiteral("Box opacity"))->setValue(double((box->color >> 24) & 0xFF) / 255,
                                                             QString::number(alphaPercent(box->color)) + QStringLiteral("%"));
        // The stored 0 to 1 is shown as 0 to 100, so 0.25 reads 25.
        sliders_.at(QStringLiteral("Corner radius"))->setValue(box->cornerRadiusEm, QString::number(std::lround(100 * box->cornerRadiusEm)));
        // Just these four shapes show a corner radius. For the others the stored radius is kept
        // but cannot be edited.
        const bool rounded = box->shape == QLatin1String("rect") || box->shape == QLatin1String("speech") ||
                             box->shape == QLatin1String("callout") || box->shape == QLatin1String("sticker");
        sliders_.at(QStringLiteral("Corner radius"))->setVisible(rounded);
        // The banner option belongs to the rectangle alone; its stored state is still written to
        // the switch for other shapes.
        switches_.at(QStringLiteral("banner"))->setVisible(box->shape == QLatin1String("rect"));
        switches_.at(QStringLiteral("banner"))->setOn(box->fillCanvas);
        for (const auto& [shape, chip] : shapeChips_) chip->setSelected(box->shape == shape);
    }
    // Open needs both the editor's choice and a box. If the background goes away by other means,
    // such as a preset, the card closes even though the editor may still name this section.
    sections_[size_t(TextStyleSection::background)]->setState(expanded == TextStyleSection::background && box, backgroundSummary,
                                                                box.has_value());

    // Outline
    const bool outlined = style.strokeWidthEm > 0;
    swatchRows_.at(QStringLiteral("outline"))->setColor(style.strokeColor);
    // With the outline off the width is 0, below the slider's range, and the thumb is clamped. The
    // collapsed card hides it.
    sliders_.at(QStringLiteral("Width"))->setValue(style.strokeWidthEm, QString::number(std::lround(100 * style.strokeWidthEm)));
    // The summary joins the colour's name and the width times 100, so 0.04 ends in 4. Off also
    // closes the card, as for the background.
    sections_[size_t(TextStyleSection::outline)]->setState(
        expanded == TextStyleSection::outline && outlined,
        outlined ? colorName(style.strokeColor) + QStringLiteral(" \u00B7 ") + QString::number(std::lround(style.strokeWidthEm * 100))
                 : QStringLiteral("Off"),
        outlined);

    // Shadow and glow
    switches_.at(QStringLiteral("shadow"))->setOn(style.shadow.has_value());
    // These strings are the labels under which the sliders were registered, so they must match
    // buildDepthSection() exactly.
    for (const char* label : {"Shadow blur", "Shadow X", "Shadow Y"}) sliders_.at(QString::fromLatin1(label))->setVisible(style.shadow.has_value());
    swatchRows_.at(QStringLiteral("shadow"))->setVisible(style.shadow.has_value());
    if (style.shadow) {
        swatchRows_.at(QStringLiteral("shadow"))->setColor(style.shadow->color);
        sliders_.at(QStringLiteral("Shadow blur"))->setValue(style.shadow->blurEm, QString::number(style.shadow->blurEm, 'f', 2));
        sliders_.at(QStringLiteral("Shadow X"))->setValue(style.shadow->offsetXEm, QString::number(style.shadow->offsetXEm, 'f', 2));
        sliders_.at(QStringLiteral("Shadow Y"))->setValue(style.shadow->offsetYEm, QString::number(style.shadow->offsetYEm, 'f', 2));
    }
    switches_.at(QStringLiteral("glow"))->setOn(style.glow.has_value());
    swatchRows_.at(QStringLiteral("glow"))->setVisible(style.glow.has_value());
    sliders_.at(QStringLiteral("Glow radius"))->setVisible(style.glow.has_value());
    if (style.glow) {
        swatchRows_.at(QStringLiteral("glow"))->setColor(style.glow->color);
        sliders_.at(QStringLiteral("Glow radius"))->setValue(style.glow->radiusEm, QString::number(style.glow->radiusEm, 'f', 2));
    }
    // Collects the effects that are on, giving "Shadow on · Glow on" for both and "Off" for
    // neither.
    QStringList depthParts;
    if (style.shadow) depthParts << QStringLiteral("Shadow on");
    if (style.glow) depthParts << QStringLiteral("Glow on");
    sections_[size_t(TextStyleSection::depth)]->setState(
        expanded == TextStyleSection::depth, depthParts.isEmpty() ? QStringLiteral("Off") : depthParts.join(QStringLiteral(" \u00B7 ")),
        std::nullopt);

    // Emphasis colours
    const bool accent = usesAccentColors(data);
    // These two tests take the whole overlay and not just its style, because the emphasis colours
    // matter only to some animations.
    const bool highlight = usesHighlightColor(data);
    TextStyleSectionCard* emphasis = sections_[size_t(TextStyleSection::emphasis)];
    // With neither colour in use the whole card disappears, header included.
    emphasis->setVisible(accent || highlight);
    switches_.at(QStringLiteral("accent"))->setVisible(accent);
    switches_.at(QStringLiteral("accent"))->setOn(style.accentColor.has_value());
    // The swatches need both conditions: the overlay uses the colour, and the user has chosen one
    // of their own.
    swatchRows_.at(QStringLiteral("accent"))->setVisible(accent && style.accentColor);
    if (style.accentColor) swatchRows_.at(QStringLiteral("accent"))->setColor(*style.accentColor);
    switches_.at(QStringLiteral("highlight"))->setVisible(highlight);
    switches_.at(QStringLiteral("highlight"))->setOn(style.highlightColor.has_value());
    swatchRows_.at(QStringLiteral("highlight"))->setVisible(highlight && style.highlightColor);
    if (style.highlightColor) swatchRows_.at(QStringLiteral("highlight"))->setColor(*style.highlightColor);
    QStringList emphasisParts;
    // The summary lists the stored colours without asking whether the overlay uses them at the
    // moment.
    if (style.accentColor) emphasisParts << QStringLiteral("Accent ") + colorName(*style.accentColor);
    if (style.highlightColor) emphasisParts << QStringLiteral("Highlight ") + colorName(*style.highlightColor);
    emphasis->setState(expanded == TextStyleSection::emphasis,
                       emphasisParts.isEmpty() ? QStringLiteral("Off") : emphasisParts.join(QStringLiteral(" \u00B7 ")), std::nullopt);
}

}  // namespace kestrovan
