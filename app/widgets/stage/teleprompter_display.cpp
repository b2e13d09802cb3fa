/*
 * Draws the script as text that rises past a fixed reading line, first during a countdown and then
 * while scrolling. New inputs start and stop the two phases; a timer recomputes the position from
 * the clock time since the phase began, so late ticks lose no distance. Text and size changes
 * measure the scroll extent anew, and both phases take their speed from it. New inputs must be
 * stored before a phase is stopped, because the timer ends only when they name neither phase.
 */
#include "app/widgets/stage/teleprompter_display.h"

#include "app/recording/teleprompter_speed.h"
#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

constexpr double kTeleprompterCountdownUs = 3'000'000;
constexpr double kTeleprompterLeadInUs = 700'000;
constexpr int kTeleprompterFade = 72;

// Counts from the first call, so a reading can be 0; a phase that is not running is therefore
// marked by an empty start time, not by 0.
qint64 teleprompterMonotonicUs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.nsecsElapsed() / 1000;
}

}  // namespace

double teleprompterLeadInOffset(std::chrono::microseconds readDuration, double progress, double extent, double height) {
    if (!(height > 0)) return 0;
    const double anchor = TeleprompterDisplay::anchorFraction * height;
    if (!(extent > 0) || readDuration.count() <= 0) return anchor;
    const double p = std::clamp(progress, 0.0, 1.0);
    // extent / duration is the scroll speed, so the text sits as far below the anchor as it
    // travels in the countdown time left plus 0.7 s. An extent of 1000 read in 100 s moves 10
    // pixels a second: 37 below the anchor at progress 0, 7 at progress 1.
    return anchor + extent / double(readDuration.count()) * ((1 - p) * kTeleprompterCountdownUs + kTeleprompterLeadInUs);
}

void TeleprompterFocusPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setPen(QPen(QColor::fromRgba(themeWithAlpha(kThemeMutedRgb, 110)), 1));
    const double centre = 0.4 * size.height();
    for (double y : {centre - 18, centre + 18}) painter.drawLine(QPointF(16, y), QPointF(size.width() - 16, y));
    painter.restore();
}

TeleprompterDisplay::TeleprompterDisplay(const TeleprompterInputs& inputs, QWidget* parent)
    : QWidget(parent), inputs_(inputs) {
    setObjectName(QStringLiteral("TeleprompterDisplay"));
    // Qt no longer clears the background, so paintEvent must fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    nowUs = &teleprompterMonotonicUs;
    rebuildText();
    if (inputs_.isScrolling)
        startScrolling(0);
    else if (inputs_.isCountdown)
        startCountdown();
}

TeleprompterDisplay::~TeleprompterDisplay() = default;

bool TeleprompterDisplay::tickerRunning() const { return ticker_ && ticker_->isActive(); }

QRect TeleprompterDisplay::viewportRect() const {
    // A widget lower than the header gets an empty viewport, for which measureScroll sets an
    // extent of 0.
    return QRect(0, headerHeight, width(), std::max(0, height() - headerHeight));
}

QString TeleprompterDisplay::readTimeText() const {
    if (shownScript().isEmpty()) return {};
    return formatReadTime(readDuration_);
}

void TeleprompterDisplay::rebuildText() {
    const QString shown = shownScript();
    readDuration_ = scriptReadDuration(shown, inputs_.wordsPerMinute);
    if (!text_) {
        text_ = std::make_unique<QTextDocument>();
        // measureScroll and paintEvent allow for 20 pixels at each side themselves; a document
        // margin would add to them and to the measured height.
        text_->setDocumentMargin(0);
        QFont font = designFont(30, QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        text_->setDefaultFont(font);
    }
    text_->clear();
    QTextCursor cursor(text_.get());
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignHCenter);
    block.setLineHeight(155, QTextBlockFormat::ProportionalHeight);
    QTextCharFormat chars;
    chars.setForeground(kThemeBrightText);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(chars);
    // One block per line keeps the per-frame paint to the lines in view.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A cleared document still holds one empty block, which takes the first line, so only
        // later lines insert one.
        if (i > 0) cursor.insertBlock(block, chars);
        cursor.insertText(lines[i], chars);
    }
    measureScroll();
}

void TeleprompterDisplay::measureScroll() {
    const QRect viewport = viewportRect();
    const double w = viewport.width(), h = viewport.height();
    if (!shownScript().isEmpty() && w > 0 && h > 0) {
        viewportHeight_ = h;
        text_->setTextWidth(std::max(1.0, w - 40));
        textHeight_ = text_->size().height();
        // At full extent the text's top is at anchor - extent = -(text height + 24), so the last
        // line has left the viewport by 24 pixels.
        const double extent = textHeight_ > 0 ? textHeight_ + anchorFraction * h + 24 : 0;
        if (std::abs(extent - scrollExtent_) > 0.5) scrollExtent_ = extent;
    } else {
        scrollExtent_ = 0;
        viewportHeight_ = h;
    }
}

// Gives the scroll offset that keeps the text where the countdown last put it, since textTop
// subtracts the offset from the anchor. Text still 7 pixels below the anchor gives -7.
double TeleprompterDisplay::handoffOffset() const {
    if (!(viewportHeight_ > 0)) return 0;
    return anchorFraction * viewportHeight_ -
           teleprompterLeadInOffset(readDuration_, countdownProgress_, scrollExtent_, viewportHeight_);
}

double TeleprompterDisplay::textTop() const {
    const double h = viewportRect().height();
    if (inputs_.isCountdown) return teleprompterLeadInOffset(readDuration_, countdownProgress_, scrollExtent_, h);
    return anchorFraction * h - scrollOffset_;
}

void TeleprompterDisplay::setInputs(const TeleprompterInputs& next) {
    if (next == inputs_) return;
    const TeleprompterInputs old = inputs_;
    const bool textChanged = next.script != old.script || next.wordsPerMinute != old.wordsPerMinute;
    const double fraction = scrollExtent_ > 0 ? std::clamp(scrollOffset_ / scrollExtent_, 0.0, 1.0) : 0.0;
    inputs_ = next;
    if (textChanged) rebuildText();
    if (next.isCountdown != old.isCountdown) {
        if (next.isCountdown) {
            startCountdown();
        } else if (!(next.isScrolling && !old.isScrolling)) {
            // Reached when the countdown ends without scrolling starting. The other case is left
            // to the block below, which still needs the progress.
            stopCountdown(/*reset=*/!next.isScrolling);
        }
    }
    if (next.isScrolling != old.isScrolling) {
        if (next.isScrolling) {
            // The hand-off reads the countdown's last progress before it is stopped.
            const double from = old.isCountdown ? handoffOffset() : 0.0;
            stopCountdown(false);
            startScrolling(from);
        } else {
            stopScrolling();
        }
    } else if (next.isScrolling && textChanged) {
        scrollOffset_ = fraction * scrollExtent_;
    }
    update();
}

void TeleprompterDisplay::ensureTicker() {
    if (!ticker_) {
        ticker_ = new QTimer(this);
        ticker_->setTimerType(Qt::PreciseTimer);
        ticker_->setInterval(16);
        connect(ticker_, &QTimer::timeout, this, &TeleprompterDisplay::onTick);
    }
    if (!ticker_->isActive()) ticker_->start();
}

void TeleprompterDisplay::stopTickerIfIdle() {
    if (inputs_.isScrolling || inputs_.isCountdown) return;
    if (ticker_) {
        ticker_->stop();
        ticker_->deleteLater();
        // Cleared at once, since deleteLater frees the timer only later; ensureTicker then makes a
        // new one.
        ticker_ = nullptr;
    }
}

void TeleprompterDisplay::startCountdown() {
    countdownProgress_ = 0;
    countdownStartedUs_ = nowUs();
    ensureTicker();
}

// A negative offset starts the text below the anchor; tickScroll adds the distance travelled to
// it.
void TeleprompterDisplay::startScrolling(double initialOffset) {
    startOffset_ = initialOffset;
    scrollOffset_ = initialOffset;
    scrollStartedUs_ = nowUs();
    ensureTicker();
}

void TeleprompterDisplay::stopCountdown(bool reset) {
    countdownStartedUs_.reset();
    countdownProgress_ = reset ? 0 : 1;
    stopTickerIfIdle();
}

void TeleprompterDisplay::stopScrolling() {
    scrollStartedUs_.reset();
    startOffset_ = 0;
    scrollOffset_ = 0;
    stopTickerIfIdle();
}

void TeleprompterDisplay::onTick() {
    bool moved = false;
    if (inputs_.isCountdown && countdownStartedUs_) {
        const double p = std::clamp(double(nowUs() - *countdownStartedUs_) / kTeleprompterCountdownUs, 0.0, 1.0);
        // One step is 30 ms of countdown, so about every second tick repaints. A last part smaller
        // than a step may stay unstored; the hand-off reads the stored value, so the text does not
        // jump.
        if (std::abs(p - countdownProgress_) >= 0.01) {
            countdownProgress_ = p;
            moved = true;
        }
    }
    if (inputs_.isScrolling) {
        const double before = scrollOffset_;
        tickScroll();
        moved = moved || before != scrollOffset_;
    }
    // The header does not depend on the position, so it is left out of the repaint.
    if (moved) update(viewportRect());
}

void TeleprompterDisplay::tickScroll() {
    const double durationUs = double(scriptReadDuration(inputs_.script, inputs_.wordsPerMinute).count()) * 1000.0;
    if (!(durationUs > 0) || !(scrollExtent_ > 0) || !scrollStartedUs_) return;
    const double elapsedUs = double(nowUs() - *scrollStartedUs_);
    // The lower bound is the start offset, because a bound of 0 would make the text jump after a
    // hand-off at a negative one. From -7 at 10 pixels a second, 50 s give 493.
    const double offset =
        std::clamp(startOffset_ + scrollExtent_ / durationUs * elapsedUs, std::min(startOffset_, scrollExtent_), scrollExtent_);
    if (std::abs(offset - scrollOffset_) >= 0.01) scrollOffset_ = offset;
}

void TeleprompterDisplay::resizeEvent(QResizeEvent*) { measureScroll(); }

void TeleprompterDisplay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeTeleprompter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QFont headerFont = designFont(kThemeFontBodyLarge, QFont::DemiBold);
    painter.setFont(headerFont);
    painter.setPen(kThemeMuted);
    const QRect header(16, 0, width() - 32, headerHeight);
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Teleprompter"));
    const QString readTime = readTimeText();
    if (!readTime.isEmpty()) painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, readTime);

    const QRect viewport = viewportRect();
    if (shownScript().isEmpty()) {
        painter.setFont(designFont(kThemeFontTitle));
        painter.drawText(viewport.adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Add your script in the Record panel."));
        return;
    }
    painter.save();
    painter.setClipRect(viewport);
    painter.translate(viewport.left() + 20, viewport.top() + textTop());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, kThemeBrightText);
    // The painter is already moved by textTop(), so the viewport begins at -textTop() in the
    // document: with a text top of -300 and a height of 500, the clip covers 300 to 800.
    context.clip = QRectF(0, -textTop(), viewport.width() - 40, viewport.height());
    text_->documentLayout()->draw(&painter, context);
    painter.restore();

    // Opaque at y0 and clear at y1. The lower fade runs upwards, so min and abs keep its
    // rectangle's height positive.
    const auto fade = [&](int y0, int y1) {
        QLinearGradient gradient(0, y0, 0, y1);
        QColor clear = kThemeTeleprompter;
        clear.setAlpha(0);
        gradient.setColorAt(0, kThemeTeleprompter);
        gradient.setColorAt(1, clear);
        painter.fillRect(QRect(viewport.left(), std::min(y0, y1), viewport.width(), std::abs(y1 - y0)), gradient);
    };
    fade(viewport.top(), viewport.top() + kTeleprompterFade);
    fade(viewport.bottom() + 1, viewport.bottom() + 1 - kTeleprompterFade);

    // Drawn after the fades so that they do not cover the lines.
    painter.save();
    painter.translate(viewport.topLeft());
    TeleprompterFocusPainter().paint(painter, viewport.size());
    painter.restore();
}

}  // namespace kestrovan
