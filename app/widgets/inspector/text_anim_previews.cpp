/*
 * Fits a title into a small box and plays its animation there, through a hover tile and a looping
 * preview that share one painter. The fitting functions turn em extents into a pixel size, then
 * into the reference height the painter needs, and try two-line breaks when the title comes out
 * small. Both widgets map an animation running from 0 to 1 onto clip time and repaint on each
 * tick. The tile caches its still frame until its data or pixel size changes, while the looping
 * preview refits on new data or a resize, so painting just reads the stored result.
 */
#include "app/widgets/inspector/text_anim_previews.h"

#include "app/models/title_line_splits.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/overlays/text_overlay_box.h"
#include "app/overlays/text_overlay_painter.h"
#include "app/widgets/common/theme.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kestrovan {
namespace {

// Share of each sweep spent still at either end: 12% on the first frame, 12% on the last, leaving
// 76% for the movement.
constexpr double kSweepHoldShare = 0.12;

}  // namespace

// Extents are in em, so a pixel allowance divided by them gives a font size. A title 5 em wide and
// 1.2 em high without padding or decoration, in a 200 × 50 box, gets min(32.8, 15) = 15 px, under
// the ceiling of 18.
double fittedPreviewFontSize(const TextOverlayData& data, QSizeF box) {
    const TextOverlayExtentEm extent = measureTextOverlayExtent(data);
    // The floor keeps an empty or very narrow title from driving the width limit towards infinity.
    const double textWidthEm = std::max(0.5, extent.textWidth);
    const double padding = extent.padding;
    const double decoration = extent.decoration;
    const double widthLimit = 0.82 * box.width() / (textWidthEm + 2 * padding + 2 * decoration);
    const double heightLimit = 0.36 * box.height() / (extent.textHeight + 2 * padding + 2 * decoration);
    const double fitted = std::min(widthLimit, heightLimit);
    // A box under about 11 px high has its ceiling below the floor; the floor wins there.
    const double ceiling = std::max(4.0, 0.36 * box.height());
    // std::clamp would hand a NaN straight back, so this check has to come first.
    if (!std::isfinite(fitted)) return 4;
    return std::clamp(fitted, 4.0, ceiling);
}

double textPreviewWidthPerFontSize(const TextOverlayData& data, QSizeF box) {
    return fittedPreviewFontSize(data, box) / std::max(0.001, data.style.fontSizeFrac);
}

namespace {

// The title with `words` broken onto the two lines that fit it largest, if any fits larger than
// `unchanged`.
TextOverlayData largestTwoLineVariant(const TextOverlayData& data, const QString& words, double unchanged, QSizeF box) {
    std::optional<QString> best;
    // Starting from the unbroken size with a strict comparison means a tie keeps the title as it
    // is, or the earlier variant.
    double bestSize = unchanged;
    visitTwoLineSplits(words, [&](const QString& variant) {
        const double size = fittedPreviewFontSize(data.copyWith({.content = variant}), box);
        if (size > bestSize) {
            bestSize = size;
            best = variant;
        }
        return true;
    });
    return best ? data.copyWith({.content = *best}) : data;
}

}  // namespace

// Line breaks already in the content are kept, and 13 px counts as large enough not to look for a
// split.
TextOverlayData widestTextVariant(const TextOverlayData& data, QSizeF box) {
    const double unchanged = fittedPreviewFontSize(data, box);
    if (data.content.contains(QLatin1Char('\n')) || unchanged >= 13) return data;
    return largestTwoLineVariant(data, data.content, unchanged, box);
}

TextOverlayData resplitTextVariant(const TextOverlayData& data, QSizeF box) {
    if (!data.content.contains(QLatin1Char('\n'))) return data;
    // Measured with the existing breaks, so a new split has to beat the current layout. If none
    // does, the title comes back with its own breaks, not the joined words.
    const double unchanged = fittedPreviewFontSize(data, box);
    if (unchanged >= 13) return data;
    QString words = data.content;
    words.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return largestTwoLineVariant(data, words, unchanged, box);
}

// ---- Hover tile

TextAnimPreviewTile::TextAnimPreviewTile(Config config, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("text-anim-tile-") + config_.label);
    setFixedWidth(tileWidth);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(config_.label);
    auto* column = new QVBoxLayout(this);
    // The top margin reserves the strip: 4 px above it, its height, and 4 px between it and the
    // label.
    column->setContentsMargins(4, stripHeight + 8, 4, 5);
    label_ = themeLabel(config_.label, 10.5, QFont::DemiBold, kThemeMuted, this);
    label_->setAlignment(Qt::AlignHCenter);
    label_->setMaximumHeight(label_->fontMetrics().lineSpacing() * 2 + 2);
    // Lets the pointer pass through, so a click on the label reaches the tile's own release
    // handler.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(label_);
    // Passing its own config finds no data change; this call just applies the label's text and
    // colour.
    setConfig(config_);
    restFrameStale_ = true;
}

// The sweep is a child object and outlives this destructor body, so it is stopped before it can
// tick into a tile being torn down.
TextAnimPreviewTile::~TextAnimPreviewTile() {
    if (sweep_) sweep_->stop();
}

QSize TextAnimPreviewTile::sizeHint() const { return {tileWidth, stripHeight + 8 + label_->sizeHint().height() + 5}; }

void TextAnimPreviewTile::setConfig(Config config) {
    // Compared before the move below overwrites the old values. A change of label or selection
    // alone keeps the cached still.
    const bool dataChanged = !(config.data == config_.data) || config.restMs != config_.restMs ||
                             config.clipDurationMs != config_.clipDurationMs;
    config_ = std::move(config);
    if (dataChanged) restFrameStale_ = true;
    label_->setText(config_.label);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, config_.selected ? kThemeAccent : kThemeMuted);
    label_->setPalette(palette);
    update();
}

// A fraction of 0.05 gives 340; the 0.02 floor caps the result at 850.
double TextAnimPreviewTile::referenceHeight() const { return 17 / std::max(0.02, config_.data.style.fontSizeFrac); }

// With a start of 0 and a duration of 1800 ms, v = 0.31 gives (0.31 - 0.12) / 0.76 = 0.25, so 450
// ms. At rest the clip time is restMs.
double TextAnimPreviewTile::clipLocalMs() const {
    if (!hovered_ || !sweep_) return config_.restMs;
    const double v = sweep_->currentValue().toDouble();
    double progress = 0;
    if (v > 1 - kSweepHoldShare) progress = 1;
    else if (v >= kSweepHoldShare) progress = (v - kSweepHoldShare) / (1 - 2 * kSweepHoldShare);
    return config_.sweepStartMs + progress * config_.sweepDurationMs;
}

void TextAnimPreviewTile::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    if (hovered) {
        // Created on the first hover, so tiles never pointed at carry no animation.
        if (!sweep_) {
            sweep_ = new QVariantAnimation(this);
            sweep_->setStartValue(0.0);
            sweep_->setEndValue(1.0);
            sweep_->setDuration(int(std::lround(config_.sweepDurationMs)));
            sweep_->setLoopCount(-1);
            connect(sweep_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        }
        sweep_->start();
    } else if (sweep_) {
        sweep_->stop();
        sweep_->setCurrentTime(0);
    }
    update();
}

void TextAnimPreviewTile::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void TextAnimPreviewTile::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void TextAnimPreviewTile::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the tile cancels the tap, and an empty callback is allowed.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

QRectF TextAnimPreviewTile::stripRect() const { return QRectF(4, 4, width() - 8, stripHeight); }

void TextAnimPreviewTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a 1 px border on the pixel grid, which keeps it crisp.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(hovered_ ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 8));
    if (config_.selected) painter.setPen(QPen(kThemeAccent, 1.4));
    else painter.setPen(QPen(QColor(255, 255, 255, hovered_ ? 89 : 36), 1));
    painter.drawRoundedRect(card, 8, 8);
    const QRectF strip = stripRect();
    const TextOverlayPainter title(config_.data, TextClipTiming{clipLocalMs(), config_.clipDurationMs}, referenceHeight());
    if (!hovered_) {
        // At rest the tile shows one still frame; a grid of tiles then costs one paint each.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (strip.size() * ratio).toSize();
        // Comparing device pixels also catches a move to a screen with another scale: an 80 × 34
        // strip needs 160 × 68 at ratio 2.
        if (restFrameStale_ || restFrame_.size() != pixels) {
            restFrame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            // Set before the painter opens, so the title is drawn in logical units.
            restFrame_.setDevicePixelRatio(ratio);
            restFrame_.fill(Qt::transparent);
            QPainter still(&restFrame_);
            still.setRenderHint(QPainter::Antialiasing);
            title.paint(still, strip.size());
            restFrameStale_ = false;
        }
        painter.drawImage(strip.topLeft(), restFrame_);
        return;
    }
    painter.save();
    painter.translate(strip.topLeft());
    // Keeps a title that moves beyond the strip from painting over the card and label.
    painter.setClipRect(QRectF(QPointF(), strip.size()));
    title.paint(painter, strip.size());
    painter.restore();
}

// ---- Looping preview

AnimatedAiTextPreview::AnimatedAiTextPreview(TextOverlayData data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), shown_(data_) {
    clock_ = new QVariantAnimation(this);
    clock_->setStartValue(0.0);
    clock_->setEndValue(1.0);
    clock_->setLoopCount(-1);
    // Rounded to whole milliseconds because the clock takes an int; clip time and clip duration
    // then use the same value.
    loopDurationOf_ = std::round(loopDurationMsOf(data_));
    clock_->setDuration(int(loopDurationOf_));
    connect(clock_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

double AnimatedAiTextPreview::loopDurationMsOf(const TextOverlayData& data) {
    if (!data.aiAnim) return 500 + 500 + 2000;
    return double(data.aiAnim->inPhase.durationMs) + data.aiAnim->outPhase.durationMs + 2000;
}

void AnimatedAiTextPreview::setData(TextOverlayData data) {
    data_ = std::move(data);
    const double duration = std::round(loopDurationMsOf(data_));
    // The clock restarts just when the length changes, so editing the text alone doesn't jump the
    // loop back.
    if (duration != loopDurationOf_) {
        loopDurationOf_ = duration;
        // Read before stop() clears it, so a hidden preview stays stopped.
        const bool running = clock_->state() == QAbstractAnimation::Running;
        clock_->stop();
        clock_->setDuration(int(duration));
        if (running) clock_->start();
    }
    fit();
    update();
}

double AnimatedAiTextPreview::clipLocalMs() const { return clock_->currentValue().toDouble() * loopDurationOf_; }

// The line break is chosen first, because the reference height must be measured on the variant
// that is drawn.
void AnimatedAiTextPreview::fit() {
    const QSizeF box = size();
    shown_ = widestTextVariant(data_, box);
    referenceHeight_ = textPreviewWidthPerFontSize(shown_, box);
}

void AnimatedAiTextPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void AnimatedAiTextPreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A clock already running keeps its position.
    if (clock_->state() != QAbstractAnimation::Running) clock_->start();
}

void AnimatedAiTextPreview::hideEvent(QHideEvent* event) {
    // Without this the clock would go on ticking for a preview nobody sees.
    clock_->stop();
    QWidget::hideEvent(event);
}

void AnimatedAiTextPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The loop length doubles as the clip duration, so the out phase finishes as the clock reaches
    // 1.
    TextOverlayPainter(shown_, TextClipTiming{clipLocalMs(), loopDurationOf_}, referenceHeight_).paint(painter, size());
}

}  // namespace kestrovan
