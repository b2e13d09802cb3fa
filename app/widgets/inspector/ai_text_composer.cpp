/*
 * Runs the panel where a user describes a text animation, then previews, refines and saves the
 * drafts made from it. User actions go to AiTextState, whose changed signal leads back to sync;
 * that picks the brief or the session page and refills its widgets from the state, so the widgets
 * follow the state and not each other. A preview is a temporary timeline clip held by ProjectState
 * under the draft's key. The longer operations are coroutines that check after each wait whether
 * the composer still exists. Cards are reused as long as the drafts' keys stay the same.
 */
#include "app/widgets/inspector/ai_text_composer.h"

#include "app/util/background_task.h"
#include "app/ai/ai_text_phrases.h"
#include "app/ai/ai_text_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/overlays/text_overlay_painter.h"
#include "app/widgets/common/theme.h"

#include <QDateTime>
#include <QDialog>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrovan {

namespace {

// Counted in QString's UTF-16 units, so an emoji outside the basic plane uses up two.
constexpr int kBriefMaxChars = 2000;
constexpr int kPreviewCopyMaxChars = 200;

enum class ComposerGlyph { back, lock, person, refresh, info, video, stop, wand, bookmark, check };

// Small line icons drawn here, so the composer carries no image files.
QIcon composerIcon(ComposerGlyph glyph, const QColor& color, int side = 14) {
    // The pixmap has twice the side in pixels and a device pixel ratio of 2, so the drawing below
    // works in 0 to side while the icon stays sharp on dense screens. A side of 14 gives 28 by 28
    // pixels.
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Points are fractions of the side, so a glyph scales with it; the pen width and corner radii
    // do not.
    const double s = side;
    switch (glyph) {
    case ComposerGlyph::back:
        p.drawLine(QPointF(s * 0.8, s / 2), QPointF(s * 0.2, s / 2));
        p.drawPolyline(QPolygonF({QPointF(s * 0.45, s * 0.25), QPointF(s * 0.2, s / 2), QPointF(s * 0.45, s * 0.75)}));
        break;
    case ComposerGlyph::lock:
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.45, s * 0.6, s * 0.45), 1.5, 1.5);
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock, so 0 to
        // 180 * 16 is the upper half of the box.
        p.drawArc(QRectF(s * 0.3, s * 0.1, s * 0.4, s * 0.6), 0, 180 * 16);
        break;
    case ComposerGlyph::person:
        p.drawEllipse(QRectF(s * 0.35, s * 0.1, s * 0.3, s * 0.3));
        // Just the upper half of this box is drawn, so the shoulders end at 0.85 of the side
        // although the box reaches 1.2.
        p.drawArc(QRectF(s * 0.15, s * 0.5, s * 0.7, s * 0.7), 0, 180 * 16);
        break;
    case ComposerGlyph::refresh:
        // From 40 degrees a sweep of 280 ends at 320, which leaves an 80 degree gap on the right,
        // next to the arrowhead.
        p.drawArc(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 40 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(s * 0.62, s * 0.12), QPointF(s * 0.8, s * 0.28), QPointF(s * 0.6, s * 0.36)}));
        break;
    case ComposerGlyph::info:
        p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        p.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.7));
        p.drawPoint(QPointF(s / 2, s * 0.32));
        break;
    case ComposerGlyph::video:
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.28, s * 0.55, s * 0.44), 1.5, 1.5);
        p.drawPolygon(QPolygonF({QPointF(s * 0.68, s * 0.45), QPointF(s * 0.9, s * 0.32), QPointF(s * 0.9, s * 0.68), QPointF(s * 0.68, s * 0.55)}));
        break;
    case ComposerGlyph::stop:
        // The one solid glyph: the brush is set here and the others keep the empty one.
        p.setBrush(color);
        p.drawRoundedRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5), 1.5, 1.5);
        break;
    case ComposerGlyph::wand:
        p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.65, s * 0.35));
        p.drawLine(QPointF(s * 0.75, s * 0.1), QPointF(s * 0.75, s * 0.3));
        p.drawLine(QPointF(s * 0.65, s * 0.2), QPointF(s * 0.85, s * 0.2));
        break;
    case ComposerGlyph::bookmark:
        p.drawPolygon(QPolygonF({QPointF(s * 0.28, s * 0.12), QPointF(s * 0.72, s * 0.12), QPointF(s * 0.72, s * 0.88),
                                 QPointF(s / 2, s * 0.68), QPointF(s * 0.28, s * 0.88)}));
        break;
    case ComposerGlyph::check:
        p.drawPolyline(QPolygonF({QPointF(s * 0.18, s * 0.52), QPointF(s * 0.42, s * 0.75), QPointF(s * 0.82, s * 0.28)}));
        break;
    }
    return QIcon(pixmap);
}

QPushButton* composerButton(const QString& text, ComposerGlyph glyph, QWidget* parent, bool outlined = false) {
    auto* button = new QPushButton(composerIcon(glyph, kThemeText), text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    // Both variants spell out a disabled look, because a plain QPushButton rule applies in every
    // state and would leave a disabled button looking active.
    button->setStyleSheet(
        outlined ? QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 7px; padding: 7px 10px; } QPushButton:disabled { color: %3; }")
                       .arg(themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb), themeCss(kThemeDisabledTextRgb))
                 : QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                                  " padding: 7px 10px; } QPushButton:disabled { background: %3; color: %4; }")
                       .arg(themeCss(kThemeDividerRgb), themeCss(kThemeTextRgb), themeCss(kThemeTileRgb), themeCss(kThemeDisabledTextRgb)));
    return button;
}

// Returns bare declarations without a selector. Callers wrap them in a rule for their own widget
// class, which keeps the border and padding off child widgets such as scroll bars.
QString fieldStyle() {
    return QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 8px;")
               .arg(themeCss(kThemeFieldWellRgb), themeCss(kThemeTextRgb), themeCss(kThemeBorderRgb)).arg(kThemeRadiusControl);
}

// A height of `lines` lines of the field's font plus its frame and padding.
int linesHeight(const QWidget* field, int lines) {
    // Reads the field's font, so the font has to be set before this is called. With a line spacing
    // of 18.4, five lines take 92 and the result is 112.
    return int(std::ceil(QFontMetricsF(field->font()).lineSpacing() * lines)) + 20;
}

}  // namespace

// ---- DraftCardPreview

DraftCardPreview::DraftCardPreview(QWidget* parent) : QWidget(parent), frames_(new QTimer(this)) {
    setFixedHeight(previewHeight);
    frames_->setInterval(33);
    // A tick does no more than ask for a repaint. The position in the loop comes from the clock in
    // paintEvent, so late or merged ticks make the motion coarser but not slower.
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void DraftCardPreview::setText(TextOverlayData text) {
    // Equal text is dropped here. Changed text does not touch the start time, so the animation
    // carries on from where it is while the user types.
    if (text == text_) return;
    text_ = std::move(text);
    update();
}

// paintEvent takes a remainder by this length, so it has to be above zero.
double DraftCardPreview::loopMs() const { return AnimatedAiTextPreview::loopDurationMsOf(text_); }

void DraftCardPreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the preview is shown its loop starts again from zero.
    startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    frames_->start();
}

void DraftCardPreview::hideEvent(QHideEvent* event) {
    // A hidden card must not go on waking the event loop some thirty times a second.
    frames_->stop();
    QWidget::hideEvent(event);
}

void DraftCardPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(box, QColor(0x05, 0x08, 0x10));
    // Keeps text that animates in from outside within the rounded box.
    p.setClipPath(box);
    const double loop = loopMs();
    // Time within the current pass: 7,500 ms after showing, a loop of 3,000 ms stands at 1,500.
    const double local = std::fmod(double(QDateTime::currentMSecsSinceEpoch() - startedAtMs_), loop);
    // The text fills the box: its font the smaller of a width share and 36 % of the height.
    int longest = 1;
    // Starting at 1 keeps empty text from causing a division by zero below.
    for (const QString& line : text_.content.split(QLatin1Char('\n'))) longest = std::max<int>(longest, int(line.size()));
    // A character is taken as 0.58 of the font size wide. In a box of 300 by 100, ten characters
    // would allow 42 px by width but are held to 36 by height, while twenty get about 21. The
    // clamp needs its upper bound to be at least 4, so the box must not be lower than about 12 px.
    const double fontPx = std::clamp(std::min(height() * 0.36, width() * 0.82 / (longest * 0.58)), 4.0, height() * 0.36);
    // The overlay stores its font size as a fraction of a frame height, so this finds the frame
    // height at which that fraction equals fontPx: 36 px at 0.09 gives 400. The floor of 0.001
    // guards against a zero fraction.
    const double referenceHeight = fontPx / std::max(0.001, text_.style.fontSizeFrac);
    TextOverlayPainter painter(text_, TextClipTiming{local, loop}, referenceHeight);
    painter.paint(p, QSizeF(size()));
}

// ---- Notices

InlineNotice::InlineNotice(Icon icon, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kThemeSpacing);
    auto* glyph = new QLabel(this);
    glyph->setPixmap(composerIcon(icon == Icon::lock ? ComposerGlyph::lock : ComposerGlyph::info, kThemeAmber).pixmap(14, 14));
    // Aligned to the top, the icon stays beside the first line when the text runs over several.
    row->addWidget(glyph, 0, Qt::AlignTop);
    label_ = themeLabel(text, kThemeFontBody, QFont::Normal, kThemeAmber, this);
    row->addWidget(label_, 1);
}

void InlineNotice::setText(const QString& text) { label_->setText(text); }
QString InlineNotice::text() const { return label_->text(); }

ErrorNotice::ErrorNotice(const QString& text, QWidget* parent) : QFrame(parent) {
    // The style sheet below selects by this name, so the two must change together. Selecting by
    // name also keeps the fill and radius from reaching the label inside.
    setObjectName(QStringLiteral("ai-text-error-notice"));
    setStyleSheet(QStringLiteral("#ai-text-error-notice { background: %1; border-radius: %2px; }")
                      .arg(themeCss(kThemeErrorFillRgb))
                      .arg(kThemeRadiusControl));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    label_ = themeLabel(text, kThemeFontBody, QFont::Normal, kThemeErrorFillText, this);
    layout->addWidget(label_);
}

void ErrorNotice::setText(const QString& text) { label_->setText(text); }
QString ErrorNotice::text() const { return label_->text(); }

// ---- DraftCard

DraftCard::DraftCard(Actions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)), border_(new QVariantAnimation(this)) {
    border_->setDuration(180);
    border_->setStartValue(0.0);
    border_->setEndValue(0.0);
    // The animation just triggers repaints; paintEvent reads its current value to work out the
    // border.
    connect(border_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(kThemeSpacing);
    preview_ = new DraftCardPreview(this);
    column->addWidget(preview_);
    auto* line = new QHBoxLayout();
    line->setSpacing(kThemeSpacingSmall);
    wand_ = new QLabel(this);
    wand_->setPixmap(composerIcon(ComposerGlyph::wand, kThemeAccent).pixmap(14, 14));
    line->addWidget(wand_, 0, Qt::AlignTop);
    artDirection_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeMuted, this);
    artDirection_->setWordWrap(true);
    // Room for two lines; setLook shortens the text to match.
    artDirection_->setMaximumHeight(QFontMetrics(artDirection_->font()).lineSpacing() * 2 + 2);
    line->addWidget(artDirection_, 1);
    column->addLayout(line);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kThemeSpacingSmall);
    previewButton_ = composerButton(QStringLiteral("Preview"), ComposerGlyph::video, this);
    refineButton_ = composerButton(QStringLiteral("Refine"), ComposerGlyph::wand, this);
    saveButton_ = composerButton(QStringLiteral("Save"), ComposerGlyph::bookmark, this);
    for (QPushButton* button : {previewButton_, refineButton_, saveButton_}) buttons->addWidget(button, 1);
    connect(previewButton_, &QPushButton::clicked, this, [this] { if (actions_.preview) actions_.preview(); });
    connect(refineButton_, &QPushButton::clicked, this, [this] { if (actions_.refine) actions_.refine(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { if (actions_.save) actions_.save(); });
    column->addLayout(buttons);
}

// The settled widths, which agree with 1.0 + 0.5 * t in paintEvent at t = 0 and t = 1.
double DraftCard::borderWidth() const { return look_.selected ? 1.5 : 1.0; }

// Brings the whole card in line with one value. An equal look returns at once, which keeps the
// frequent syncs cheap and leaves a running border animation alone. The first look is always
// applied, even if it equals a default one.
void DraftCard::setLook(const Look& look) {
    if (hasLook_ && look == look_) return;
    const bool selectionChanged = !hasLook_ || look.selected != look_.selected;
    look_ = look;
    const QString& key = look.draft.key;
    // The names carry the draft's key, so the buttons of different drafts can be told apart.
    previewButton_->setObjectName(QStringLiteral("preview-ai-text-") + key);
    refineButton_->setObjectName(QStringLiteral("select-refine-ai-text-") + key);
    saveButton_->setObjectName(QStringLiteral("save-ai-text-") + key);
    preview_->setText(aiTextDraftOverlay(look.draft, look.sampleText));
    // Two lines at most, the rest cut with an ellipsis.
    const QFontMetrics metrics(artDirection_->font());
    // Before the card is laid out its label has no meaningful width, so at least 120 px are
    // assumed.
    const int width = std::max(120, artDirection_->width());
    QString shown = look.draft.artDirection;
    // For a label 200 px wide, text longer than 400 px is cut to 392, a little under two full
    // lines.
    if (metrics.horizontalAdvance(shown) > width * 2) shown = metrics.elidedText(shown, Qt::ElideRight, width * 2 - 8);
    artDirection_->setText(shown);
    wand_->setVisible(look.selected);
    previewButton_->setText(look.previewed ? QStringLiteral("Stop") : QStringLiteral("Preview"));
    previewButton_->setIcon(composerIcon(look.previewed ? ComposerGlyph::stop : ComposerGlyph::video, kThemeText));
    // The preview plays over the user's footage, so it needs a video clip on the timeline.
    previewButton_->setEnabled(look.hasVideoClips);
    // The selected card is the one already being refined, so it cannot be chosen again.
    refineButton_->setEnabled(!look.selected);
    saveButton_->setText(look.saved ? QStringLiteral("Saved") : QStringLiteral("Save"));
    saveButton_->setIcon(composerIcon(look.saved ? ComposerGlyph::check : ComposerGlyph::bookmark, kThemeText));
    // Blocks a second save of the same draft, and any save while another is under way.
    saveButton_->setEnabled(!look.saved && !look.saving);
    if (selectionChanged) {
        const double to = look.selected ? 1.0 : 0.0;
        // A new card takes its border state without animating, since there is no earlier look to
        // move away from.
        if (!hasLook_) {
            border_->setStartValue(to);
            border_->setEndValue(to);
        } else {
            border_->stop();
            // Starts from the value reached so far, so a selection reversed halfway, say at 0.4,
            // returns from 0.4 and does not jump to the end first.
            border_->setStartValue(border_->currentValue().isValid() ? border_->currentValue().toDouble() : 1.0 - to);
            border_->setEndValue(to);
            border_->start();
        }
    }
    hasLook_ = true;
    update();
}

void DraftCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While the animation is not running the look itself decides, so the settled border does not
    // depend on a leftover animation value.
    const double t = border_->state() == QAbstractAnimation::Running ? border_->currentValue().toDouble()
                                                                       : (look_.selected ? 1.0 : 0.0);
    const QColor faint(255, 255, 255, 26);
    QColor color;
    // Blends each channel, alpha included, from faint white to the opaque accent colour. Halfway
    // there the alpha is about 0.10 + 0.90 * 0.5 = 0.55.
    color.setRgbF(faint.redF() + (kThemeAccent.redF() - faint.redF()) * t, faint.greenF() + (kThemeAccent.greenF() - faint.greenF()) * t,
                  faint.blueF() + (kThemeAccent.blueF() - faint.blueF()) * t, faint.alphaF() + (1.0 - faint.alphaF()) * t);
    const double width = 1.0 + 0.5 * t;
    p.setPen(QPen(color, width));
    p.setBrush(kThemeComposerCard);
    // A pen is centred on its path, so half its width is taken off each side to keep the border
    // from being clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10, 10);
}

// ---- AiTextComposer

AiTextComposer::AiTextComposer(AiTextState& ai, StudioState* studio, ProjectState* project, std::function<void()> onClose,
                               QWidget* parent)
    : QWidget(parent), ai_(&ai), studio_(studio), project_(project), onClose_(std::move(onClose)),
      briefPlaceholder_(randomAiTextExamplePrompt()) {
    setObjectName(QStringLiteral("ai-text-composer"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kThemeInset);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(10, 8, 12, 8);
    barRow->setSpacing(kThemeSpacingSmall);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("ai-text-composer-back"));
    back->setAutoRaise(true);
    back->setIcon(composerIcon(ComposerGlyph::back, kThemeText, 16));
    back->setToolTip(QStringLiteral("Back to AI Studio Text"));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &AiTextComposer::closeComposer);
    barRow->addWidget(back);
    barRow->addWidget(themeLabel(QStringLiteral("Create AI Text"), kThemeFontTitle, QFont::Bold, kThemeText, bar), 1);
    column->addWidget(bar);

    scroll_ = new QScrollArea(this);
    // Lets the pages follow the width of the panel and scroll in height alone.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    pages_ = new QStackedWidget();
    pages_->setAutoFillBackground(true);  // the pages grow past the first view: they carry the panel colour themselves
    pages_->setPalette(palette);
    // Both pages have to be built before the signals are connected and sync runs, because sync
    // writes to their widgets without null checks.
    briefView_ = makeBriefView();
    sessionView_ = makeSessionView();
    pages_->addWidget(briefView_);
    pages_->addWidget(sessionView_);
    scroll_->setWidget(pages_);
    column->addWidget(scroll_, 1);

    connect(&ai, &AiTextState::changed, this, &AiTextComposer::sync);
    // The project matters here because the cards show whether there are video clips and which
    // draft is being previewed.
    if (project) connect(project, &ProjectState::changed, this, &AiTextComposer::sync);
    // Chooses the first page: an AiTextState that already holds drafts opens straight in the
    // session view.
    sync();
}

// closeComposer clears the previews as well; this covers a composer that is deleted without its
// back button being used.
AiTextComposer::~AiTextComposer() {
    // A draft's clip is temporary: leaving the composer takes it off the timeline.
    if (project_) project_->clearAiTextPreviews();
}

// Each page gets its own row. The row is made without a parent and is owned by the page once added
// to its layout; the notice and button go back through the out-parameters for syncErrorRows to
// fill.
QWidget* AiTextComposer::makeErrorRow(ErrorNotice** notice, QPushButton** retry) {
    auto* row = new QWidget();
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kThemeSpacingSmall);
    *notice = new ErrorNotice(QString(), row);
    layout->addWidget(*notice);
    *retry = composerButton(QStringLiteral("Retry connection"), ComposerGlyph::refresh, row, true);
    (*retry)->setObjectName(QStringLiteral("retry-ai-text-connection"));
    connect(*retry, &QPushButton::clicked, this, [this] {
        if (ai_) runInBackground(ai_->refresh(), "Refreshing the AI text library");
    });
    layout->addWidget(*retry, 0, Qt::AlignLeft);
    return row;
}

namespace {

// Draws a section at `progress` of its entrance: that much opaque, and 16 % of its height above its
// place at the start.
class SectionRevealEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double progress) {
        progress_ = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        // The pixmap is taken in logical coordinates, and offset receives the place where it has
        // to be drawn to cover the source.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        painter->save();
        painter->setOpacity(progress_);
        // At progress 0.25 a section 200 px high sits 0.75 * 0.16 * 200 = 24 px above its place;
        // at 1 the shift is zero.
        painter->translate(0, -(1.0 - progress_) * 0.16 * boundingRect().height());
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    // Zero makes the section fully transparent until the first animation value arrives.
    double progress_ = 0;
};

// A page of the composer: a column with the panel's margins.
QWidget* makeComposerPage(QVBoxLayout** column) {
    // Has no parent yet: the stacked widget takes ownership when the page is added.
    auto* view = new QWidget();
    *column = new QVBoxLayout(view);
    (*column)->setContentsMargins(14, 6, 14, 14);
    (*column)->setSpacing(10);
    return view;
}

}  // namespace

// Builds the widgets of the first page once. Whatever depends on state, such as the sign-in row,
// the error row and the Generate action, is left for syncBriefView.
QWidget* AiTextComposer::makeBriefView() {
    QVBoxLayout* column = nullptr;
    QWidget* view = makeComposerPage(&column);
    column->addWidget(themeLabel(QStringLiteral("Describe the text animation you want"), kThemeFontHeading, QFont::Bold, kThemeText, view));
    column->addWidget(themeLabel(QStringLiteral("Include the mood, materials, colors, typography, and how it should move. "
                                                   "AI Studio will create the short preview copy."),
                                    kThemeFontBody, QFont::Normal, kThemeMuted, view));
    brief_ = new QPlainTextEdit(view);
    brief_->setObjectName(QStringLiteral("ai-text-brief"));
    brief_->setFont(designFont(kThemeFontBodyLarge));
    brief_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldStyle()));
    brief_->setMinimumHeight(linesHeight(brief_, 5));
    brief_->setMaximumHeight(linesHeight(brief_, 8));
    brief_->setPlaceholderText(briefPlaceholder_);
    column->addWidget(brief_);
    briefCounter_ = themeLabel(QStringLiteral("0/%1").arg(kBriefMaxChars), kThemeFontSmall, QFont::Normal, kThemeMuted, view);
    briefCounter_->setObjectName(QStringLiteral("ai-text-brief-counter"));
    briefCounter_->setAlignment(Qt::AlignRight);
    column->addWidget(briefCounter_);
    // The signal blocker keeps setPlainText from calling this handler again from within itself.
    // The counter is then set from the shortened text, so pasting 2,050 characters shows
    // 2000/2000.
    connect(brief_, &QPlainTextEdit::textChanged, this, [this] {
        QString text = brief_->toPlainText();
        if (text.size() > kBriefMaxChars) {
            // Typing or pasting past the limit keeps the first 2,000 characters.
            const QSignalBlocker quiet(brief_);
            text.truncate(kBriefMaxChars);
            brief_->setPlainText(text);
            // setPlainText puts the cursor at the start, where the next keystroke would land in
            // front of the text.
            brief_->moveCursor(QTextCursor::End);
        }
        briefCounter_->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kBriefMaxChars));
    });

    signInRow_ = new QWidget(view);
    auto* signIn = new QVBoxLayout(signInRow_);
    signIn->setContentsMargins(0, 0, 0, 0);
    signIn->setSpacing(kThemeSpacingSmall);
    signIn->addWidget(new InlineNotice(InlineNotice::Icon::lock, QStringLiteral("Sign in to generate and save AI Studio Text."), signInRow_));
    auto* signInButton = composerButton(QStringLiteral("Sign in"), ComposerGlyph::person, signInRow_, true);
    signInButton->setObjectName(QStringLiteral("ai-text-sign-in"));
    connect(signInButton, &QPushButton::clicked, this, [this] {
        if (studio_) studio_->openAccountPanel();
    });
    signIn->addWidget(signInButton, 0, Qt::AlignLeft);
    column->addWidget(signInRow_);

    briefErrorRow_ = makeErrorRow(&briefError_, &briefRetry_);
    column->addWidget(briefErrorRow_);

    // Starts without an action; syncBriefView sets or removes it as the state allows.
    generate_ = new AiGradientButton(QStringLiteral("Generate"), {}, view);
    generate_->setObjectName(QStringLiteral("generate-ai-text"));
    column->addWidget(generate_);
    column->addStretch(1);
    return view;
}

// Builds the page for an existing session. The card column and the refining slot start empty:
// syncCards and syncRefiningSection fill them from the drafts.
QWidget* AiTextComposer::makeSessionView() {
    QVBoxLayout* column = nullptr;
    QWidget* view = makeComposerPage(&column);
    treatment_ = themeLabel(QString(), 12.5, QFont::Normal, kThemeText, view);
    treatment_->setObjectName(QStringLiteral("ai-text-treatment"));
    column->addWidget(treatment_);

    column->addWidget(themeLabel(QStringLiteral("Preview text"), kThemeFontBody, QFont::DemiBold, kThemeText, view));
    previewCopy_ = new QLineEdit(view);
    previewCopy_->setObjectName(QStringLiteral("ai-text-preview-copy"));
    previewCopy_->setMaxLength(kPreviewCopyMaxChars);
    previewCopy_->setFont(designFont(kThemeFontBodyLarge));
    previewCopy_->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle()));
    // textEdited fires for the user's edits and not for setText, so text filled in by the composer
    // is not sent back to the state. An edit also reaches the clip being previewed on the
    // timeline.
    connect(previewCopy_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!ai_) return;
        ai_->setSampleText(text);
        syncPreview();
    });
    column->addWidget(previewCopy_);
    column->addWidget(themeLabel(QStringLiteral("Updates every generated sample instantly"), kThemeFontSmall, QFont::Normal, kThemeMuted, view));

    cardsLayout_ = new QVBoxLayout();
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(0);  // the 9 px gaps belong to the cards, so a collapsed card leaves none
    column->addLayout(cardsLayout_);

    failures_ = new InlineNotice(InlineNotice::Icon::info, QString(), view);
    failures_->setObjectName(QStringLiteral("ai-text-failure-summary"));
    column->addWidget(failures_);
    lastReply_ = themeLabel(QString(), 12.5, QFont::Normal, kThemeText, view);
    lastReply_->setObjectName(QStringLiteral("ai-text-last-reply"));
    column->addWidget(lastReply_);

    refiningSection_ = new QWidget(view);
    auto* refining = new QVBoxLayout(refiningSection_);
    refining->setContentsMargins(0, 4, 0, 0);
    refining->setSpacing(kThemeSpacing);
    refining->addWidget(themeLabel(QStringLiteral("Refining this design"), kThemeFontBodyLarge, QFont::Bold, kThemeText, refiningSection_));
    // Holds the one card of the draft being refined, which syncRefiningSection replaces when the
    // selection changes.
    refiningSlot_ = new QVBoxLayout();
    refiningSlot_->setContentsMargins(0, 0, 0, 0);
    refining->addLayout(refiningSlot_);
    refinement_ = new QPlainTextEdit(refiningSection_);
    refinement_->setObjectName(QStringLiteral("ai-text-refinement"));
    refinement_->setFont(designFont(kThemeFontBodyLarge));
    refinement_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldStyle()));
    refinement_->setMinimumHeight(linesHeight(refinement_, 2));
    refinement_->setMaximumHeight(linesHeight(refinement_, 5));
    // The refine button depends on whether this field is blank, so each edit runs a sync.
    // Unchanged cards return early from setLook, which keeps that affordable.
    connect(refinement_, &QPlainTextEdit::textChanged, this, &AiTextComposer::sync);
    refining->addWidget(refinement_);
    refinementCaption_ = themeLabel(QString(), kThemeFontSmall, QFont::Normal, kThemeMuted, refiningSection_);
    refinementCaption_->setObjectName(QStringLiteral("ai-text-refinement-caption"));
    refining->addWidget(refinementCaption_);
    refineButton_ = composerButton(QStringLiteral("Refine design"), ComposerGlyph::wand, refiningSection_);
    refineButton_->setObjectName(QStringLiteral("refine-ai-text"));
    connect(refineButton_, &QPushButton::clicked, this, [this] { runInBackground(refine(), "Refining the AI title"); });
    refining->addWidget(refineButton_);
    column->addWidget(refiningSection_);

    sessionErrorRow_ = makeErrorRow(&sessionError_, &sessionRetry_);
    column->addWidget(sessionErrorRow_);

    save_ = composerButton(QStringLiteral("Save unsaved designs"), ComposerGlyph::bookmark, view);
    save_->setObjectName(QStringLiteral("save-ai-text"));
    connect(save_, &QPushButton::clicked, this, [this] { runInBackground(saveAll(), "Saving the AI titles"); });
    column->addWidget(save_);
    startFresh_ = composerButton(QStringLiteral("Start fresh"), ComposerGlyph::refresh, view, true);
    startFresh_->setObjectName(QStringLiteral("start-fresh-ai-text"));
    connect(startFresh_, &QPushButton::clicked, this, [this] { runInBackground(startFresh(), "Starting a fresh AI title"); });
    column->addWidget(startFresh_);
    column->addStretch(1);
    return view;
}

bool AiTextComposer::showsSessionView() const { return pages_->currentWidget() == sessionView_; }

bool AiTextComposer::hasVideoClips() const { return project_ && !project_->timeline().videoClips.empty(); }

// Empty both without a project and when no draft is being previewed, so a comparison with a
// draft's key is false in either case.
std::optional<QString> AiTextComposer::previewedKey() const {
    if (!project_) return std::nullopt;
    return project_->previewDraftId();
}

DraftCard* AiTextComposer::resultCard(const QString& key) const {
    const auto it = cards_.find(key);
    return it == cards_.end() ? nullptr : it->second;
}

// Gathers what a card shows into one value, which setLook can compare with the last. It
// dereferences ai_ unchecked, relying on sync to have returned early if the state is gone.
DraftCard::Look AiTextComposer::lookOf(const AiTextDraft& draft, bool selected) const {
    return {.draft = draft,
            .sampleText = ai_->sampleText(),
            .selected = selected,
            .previewed = previewedKey() == draft.key,
            .hasVideoClips = hasVideoClips(),
            .saved = ai_->isDraftSaved(draft.key),
            .saving = ai_->isSaving()};
}

// The callbacks hold the draft's key and not a copy of the draft. A card can outlive a change to
// its draft's content, and a click has to act on the draft as it is then.
DraftCard::Actions AiTextComposer::actionsFor(const QString& key) {
    // Finds the draft at click time; if the key is no longer among the drafts, the click does
    // nothing.
    auto draftOf = [this, key]() -> std::optional<AiTextDraft> {
        if (!ai_) return std::nullopt;
        for (const AiTextDraft& draft : ai_->drafts())
            if (draft.key == key) return draft;
        return std::nullopt;
    };
    return {.refine = [this, key] { beginRefine(key); },
            .preview = [this, draftOf] {
                if (const auto draft = draftOf()) previewDraft(*draft);
            },
            .save = [this, key] { runInBackground(saveDraft(key), "Saving an AI title"); }};
}

// The one place where state flows into the widgets. It can run at any moment and repeatedly, so
// the functions below compare before rebuilding or animating anything.
void AiTextComposer::sync() {
    if (!ai_) return;
    // Drafts alone decide the page: the first ones open the session view, and once they are gone
    // the brief returns.
    const bool session = ai_->hasDrafts();
    pages_->setCurrentWidget(session ? sessionView_ : briefView_);
    if (session) syncSessionView();
    else syncBriefView();
}

void AiTextComposer::syncErrorRows() {
    const std::optional<QString>& message = ai_->errorMessage();
    // Both rows are filled whichever page is showing, so a switch of page finds the message in
    // place.
    for (auto [row, notice, retry] : {std::tuple{briefErrorRow_, briefError_, briefRetry_}, std::tuple{sessionErrorRow_, sessionError_, sessionRetry_}}) {
        row->setVisible(message.has_value());
        notice->setText(message.value_or(QString()));
        // The button sits inside the row, so it appears when there is a message and the connection
        // is down.
        retry->setVisible(ai_->isOffline());
        retry->setEnabled(!ai_->isLoading());
    }
}

void AiTextComposer::syncBriefView() {
    const bool starting = ai_->isStartingSession();
    brief_->setEnabled(!starting);
    signInRow_->setVisible(!ai_->isSignedIn());
    syncErrorRows();
    generate_->setText(starting ? QStringLiteral("Creating three designs…") : QStringLiteral("Generate"));
    generate_->setBusy(starting);
    // The action is given or taken away on each sync, so whether Generate does anything follows
    // canGenerate at that time.
    if (ai_->canGenerate()) generate_->setOnPressed([this] { runInBackground(generate(), "Making an AI title"); });
    else generate_->setOnPressed({});
}

// Matches the cards to the drafts. Cards are rebuilt when the list of keys differs, in content or
// order; otherwise they are kept and given a new look, so running animations survive. After that
// the card of the draft being refined is folded away, as its design is shown in the refining
// section.
void AiTextComposer::syncCards() {
    std::vector<QString> keys;
    for (const AiTextDraft& draft : ai_->drafts()) keys.push_back(draft.key);
    if (keys != shownKeys_) {
        // Deleting the holder deletes the card in it and takes both out of the layout.
        for (auto& [key, card] : cards_) delete card->parentWidget();
        cards_.clear();
        // The new holders all start at full height, so none counts as collapsed.
        collapsedKey_.reset();
        for (const QString& key : keys) {
            // Each card sits in a holder whose height collapses while the card is being refined.
            auto* holder = new QWidget(sessionView_);
            auto* box = new QVBoxLayout(holder);
            box->setContentsMargins(0, 0, 0, 9);
            auto* card = new DraftCard(actionsFor(key), holder);
            card->setObjectName(QStringLiteral("ai-text-result-") + key);
            box->addWidget(card);
            cardsLayout_->addWidget(holder);
            holder->show();  // at once, not when the layout's queued show comes round
            cards_[key] = card;
        }
        shownKeys_ = keys;
    }
    const std::optional<QString>& selected = ai_->selectedDraftKey();
    for (const AiTextDraft& draft : ai_->drafts()) {
        DraftCard* card = cards_[draft.key];
        card->setLook(lookOf(draft, false));
        QWidget* holder = card->parentWidget();
        // An empty selection equals no key, so every card is then open.
        const bool collapse = selected == draft.key;
        const bool wasCollapsed = collapsedKey_ == draft.key;
        // No change for this card: an animation already under way is left to finish. A card that
        // should be open but has a height limit of zero gets its room back.
        if (collapse == wasCollapsed) {
            if (!collapse && holder->maximumHeight() == 0) holder->setMaximumHeight(QWIDGETSIZE_MAX);
            continue;
        }
        // The holder is both target and parent, so deleting it during a rebuild ends the animation
        // too.
        auto* animation = new QPropertyAnimation(holder, "maximumHeight", holder);
        animation->setDuration(320);
        animation->setEasingCurve(QEasingCurve::InOutCubic);
        // The size hint comes from the layout inside and ignores the holder's own height limit, so
        // it gives the full height even for a collapsed holder.
        const int full = holder->sizeHint().height();
        // Folding starts at no less than the present height, as a lower limit would make the card
        // jump on the first frame.
        animation->setStartValue(collapse ? std::max(full, holder->height()) : 0);
        animation->setEndValue(collapse ? 0 : full);
        // The limit is lifted once the card is open. If it stayed at, say, 180 px, the card could
        // not grow when its text does.
        if (!collapse)
            connect(animation, &QPropertyAnimation::finished, holder, [holder] { holder->setMaximumHeight(QWIDGETSIZE_MAX); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Updated after the loop, which needs the previous key to tell which cards change. A selected
    // key without a card counts as none collapsed.
    collapsedKey_.reset();
    if (selected && cards_.count(*selected)) collapsedKey_ = selected;
}

// Shows the selected draft with its refinement field, or hides the section. The card and the
// entrance animation are made anew when another draft is selected; a refined version of the same
// draft just updates the card.
void AiTextComposer::syncRefiningSection() {
    const std::optional<AiTextDraft> draft = ai_->selectedDraft();
    refiningSection_->setVisible(draft.has_value());
    if (!draft) {
        if (refiningCard_) delete refiningCard_;
        refiningCard_ = nullptr;
        // Forgetting the key makes the next selection build a fresh card and play the entrance
        // again, even for the same draft.
        refiningKey_.reset();
        return;
    }
    if (refiningKey_ != draft->key) {
        delete refiningCard_;
        refiningCard_ = new DraftCard(actionsFor(draft->key), refiningSection_);
        refiningCard_->setObjectName(QStringLiteral("ai-text-refinement-card-") + draft->key);
        refiningSlot_->addWidget(refiningCard_);
        refiningCard_->show();
        refiningSection_->setObjectName(QStringLiteral("ai-text-refining-") + draft->key);
        refiningKey_ = draft->key;
        // The new section fades in while it slides down into its place.
        auto* reveal = new SectionRevealEffect(refiningSection_);
        // The widget takes ownership of the effect and deletes the one it had before.
        refiningSection_->setGraphicsEffect(reveal);
        auto* animation = new QVariantAnimation(refiningSection_);
        animation->setDuration(360);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // The effect belongs to the section and can be deleted before the animation ends, so the
        // callback checks a guarded pointer.
        QPointer<SectionRevealEffect> revealing(reveal);
        connect(animation, &QVariantAnimation::valueChanged, refiningSection_, [revealing](const QVariant& value) {
            if (revealing) revealing->setProgress(value.toDouble());
        });
        QPointer<QWidget> section(refiningSection_);
        connect(animation, &QPropertyAnimation::finished, refiningSection_, [section] {
            if (section) section->setGraphicsEffect(nullptr);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // This card gets the selected look, while syncCards passes false for the cards in the list.
    refiningCard_->setLook(lookOf(*draft, true));
    const bool offline = ai_->isOffline();
    const bool busy = ai_->isStartingSession() || ai_->isRefining() || ai_->isSaving();
    const int left = ai_->turnsLeft();
    refinement_->setPlaceholderText(aiTextRefinementHint(ai_->brief()));
    // Refining needs a connection, no other operation under way and at least one turn left.
    refinement_->setEnabled(!offline && !busy && left > 0);
    refinementCaption_->setText(QStringLiteral("%1 refinements included").arg(left));
    const bool refining = ai_->isRefining();
    refineButton_->setText(refining ? QStringLiteral("Refining design…") : QStringLiteral("Refine design"));
    refineButton_->setIcon(composerIcon(refining ? ComposerGlyph::refresh : ComposerGlyph::wand, kThemeText));
    // The same conditions as the field, and text beyond white space: three blanks trim to nothing
    // and leave the button disabled.
    refineButton_->setEnabled(!offline && !busy && left > 0 && !refinement_->toPlainText().trimmed().isEmpty());
}

void AiTextComposer::syncSessionView() {
    // Filled when the field is blank, as for a session that existed before the composer opened. A
    // sync therefore does not overwrite what the user is typing.
    if (previewCopy_->text().isEmpty() && !ai_->sampleText().isEmpty()) previewCopy_->setText(ai_->sampleText());
    treatment_->setText(ai_->treatment());
    treatment_->setVisible(!ai_->treatment().isEmpty());
    syncCards();
    failures_->setVisible(!ai_->failures().empty());
    if (!ai_->failures().empty()) failures_->setText(aiTextFailureSummary(ai_->drafts(), ai_->failures()));
    lastReply_->setVisible(!ai_->history().empty());
    // back() needs a non-empty history, hence the check.
    if (!ai_->history().empty()) lastReply_->setText(ai_->history().back().content);
    syncRefiningSection();
    syncErrorRows();
    const bool busy = ai_->isStartingSession() || ai_->isRefining() || ai_->isSaving();
    const bool anyUnsaved = std::any_of(ai_->drafts().begin(), ai_->drafts().end(),
                                        [this](const AiTextDraft& d) { return !ai_->isDraftSaved(d.key); });
    // An ongoing save takes precedence. A resumed design or a single draft reads as one new item,
    // and several drafts get the plural label.
    if (ai_->isSaving()) save_->setText(QStringLiteral("Saving…"));
    else if (ai_->resumedMediaId() || ai_->drafts().size() == 1) save_->setText(QStringLiteral("Save as new AI Text"));
    else save_->setText(QStringLiteral("Save unsaved designs"));
    // Saving needs a connection, no other operation, sample text that is not blank and at least
    // one draft not yet saved.
    save_->setEnabled(!ai_->isOffline() && !busy && !ai_->sampleText().trimmed().isEmpty() && anyUnsaved);
    startFresh_->setEnabled(!busy);
}

void AiTextComposer::showMessage(const QString& text) { MessageBar::showOn(this, text); }

QCoro::Task<bool> AiTextComposer::generate() {
    if (!ai_) co_return false;
    // The composer can be deleted while the coroutine waits, after which its members are gone. The
    // guarded pointer is a local and can still be asked.
    QPointer<AiTextComposer> self(this);
    QCoro::Task<bool> starting = ai_->startSession(brief_->toPlainText());
    const bool ok = co_await starting;
    // self is tested before ai_, because ai_ is a member and may be read only if the composer
    // still exists.
    if (!ok || !self || !ai_) co_return false;
    // Set outright, because syncSessionView fills just a blank field and would keep text left from
    // earlier.
    previewCopy_->setText(ai_->sampleText());
    co_return true;
}

// Sends the refinement text for the selected draft. On failure the text stays in the field, so the
// user can try again without retyping.
QCoro::Task<bool> AiTextComposer::refine() {
    if (!ai_) co_return false;
    QPointer<AiTextComposer> self(this);
    QCoro::Task<bool> refining = ai_->refineDraft(refinement_->toPlainText());
    const bool ok = co_await refining;
    if (!ok || !self) co_return false;
    refinement_->clear();
    // Brings a preview on the timeline up to date with the refined design.
    syncPreview();
    co_return true;
}

// Keeps the timeline preview in step with its draft and the sample text. It does nothing when no
// draft is being previewed.
void AiTextComposer::syncPreview() {
    if (!project_ || !ai_) return;
    const std::optional<QString> key = project_->previewDraftId();
    if (!key) return;
    for (const AiTextDraft& draft : ai_->drafts()) {
        if (draft.key != *key) continue;
        project_->updateAiTextPreview(aiTextDraftOverlay(draft, ai_->sampleText()));
        return;
    }
    // Reached when the previewed draft is no longer among the drafts, so its clip has nothing left
    // to show.
    project_->clearAiTextPreviews();
}

void AiTextComposer::previewDraft(const AiTextDraft& draft) {
    if (!project_ || !hasVideoClips()) {
        showMessage(QStringLiteral("Add a video to preview this design on your footage."));
        return;
    }
    // A second press on the draft being previewed stops it, which matches the button reading Stop.
    if (project_->previewDraftId() == draft.key) {
        project_->clearAiTextPreviews();
        return;
    }
    // A scrub in progress takes precedence over the playhead, so the title appears at the frame
    // the user is looking at.
    const double at = project_->scrubPreviewMs().value_or(project_->playheadMs());
    const OverlayClip clip = project_->showAiTextPreview(aiTextDraftOverlay(draft, ai_->sampleText()), draft.key, at);
    // Seeks to the start of the clip that was returned and not to the requested time, so the title
    // is seen from its beginning wherever the clip was placed.
    runInBackground(project_->seekPreview(clip.timelineStartMs), "Seeking to the AI title");
    if (studio_) studio_->openOverlayPanel();
}

void AiTextComposer::beginRefine(const QString& key) {
    if (!ai_) return;
    ai_->selectDraft(key);
    QPointer<AiTextComposer> self(this);
    // A zero delay runs this once control is back in the event loop, when the section has been
    // shown and can be measured.
    QTimer::singleShot(0, this, [self] {
        // The composer may be gone by then, or the selection may not have led to a visible
        // section.
        if (!self || !self->refiningSection_->isVisible()) return;
        QWidget* section = self->refiningSection_;
        QScrollBar* bar = self->scroll_->verticalScrollBar();
        const int top = section->mapTo(self->pages_, QPoint(0, 0)).y();
        const int viewport = self->scroll_->viewport()->height();
        // Leaves 8 % of the spare height above the section. With top 600 and a viewport of 500, a
        // section of 300 gives 600 - 16 = 584; one of 700 is taller than the view and gives 616.
        // The clamp keeps the target within the scroll range.
        const int target = std::clamp(int(std::lround(top - 0.08 * (viewport - section->height()))), bar->minimum(), bar->maximum());
        auto* animation = new QPropertyAnimation(bar, "value", self);
        animation->setDuration(420);
        animation->setEasingCurve(QEasingCurve::InOutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The key is taken by value, so the coroutine has its own copy across the wait. An empty result
// can mean that the draft was saved already, that saving failed, or that the composer or its state
// is gone; callers cannot tell these apart.
QCoro::Task<std::optional<AiTextSavedMedia>> AiTextComposer::saveDraft(QString key, bool announce) {
    if (!ai_ || ai_->isDraftSaved(key)) co_return std::nullopt;
    QPointer<AiTextComposer> self(this);
    QCoro::Task<std::optional<AiTextSavedMedia>> saving = ai_->saveDraft(key);
    const std::optional<AiTextSavedMedia> design = co_await saving;
    if (!design || !self) co_return std::nullopt;
    // A draft saved while it plays on the timeline stays there as an ordinary clip of the design.
    if (project_) project_->commitAiTextPreview(key, design->toTextOverlay());
    if (announce) showMessage(QStringLiteral("Saved “%1” to AI Studio Text.").arg(design->title));
    co_return design;
}

// Saves the unsaved drafts one after another and stops at the first that gives no design. Those
// saved before it stay saved, so calling again takes up the rest.
QCoro::Task<bool> AiTextComposer::saveAll(bool announce) {
    if (!ai_) co_return false;
    QPointer<AiTextComposer> self(this);
    // The keys are copied first, because the state's list of drafts may change while a save is
    // awaited.
    QStringList unsaved;
    for (const AiTextDraft& draft : ai_->drafts())
        if (!ai_->isDraftSaved(draft.key)) unsaved << draft.key;
    int saved = 0;
    for (const QString& key : unsaved) {
        // Saved quietly one by one, so that a single message can sum them up at the end.
        QCoro::Task<std::optional<AiTextSavedMedia>> saving = saveDraft(key, false);
        const std::optional<AiTextSavedMedia> design = co_await saving;
        if (!design || !self) co_return false;
        ++saved;
    }
    if (announce)
        showMessage(saved == 1 ? QStringLiteral("Saved a new design to AI Studio Text.")
                               : QStringLiteral("Saved %1 new designs to AI Studio Text.").arg(saved));
    co_return true;
}

// Clears the session for a new brief. If nothing has been kept from it the user is asked first,
// and leaving the dialog without a choice, or a failed save, keeps everything as it was.
QCoro::Task<void> AiTextComposer::startFresh() {
    if (!ai_) co_return;
    QPointer<AiTextComposer> self(this);
    if (ai_->isSessionUnsaved()) {
        auto* dialog = new QDialog(this);
        QVBoxLayout* layout = aiQuestionLayout(dialog, QStringLiteral("ai-text-start-fresh-dialog"),
                                                   QStringLiteral("Start a new AI Text?"));
        // The layout belongs to a panel inside the dialog, so the texts and buttons need that
        // panel as parent.
        QWidget* panel = layout->parentWidget();
        layout->addWidget(themeLabel(QStringLiteral("You haven’t saved any designs from this conversation. Would you like to "
                                                       "save them before starting over?"),
                                        kThemeFontBodyLarge, QFont::Normal, kThemeText, panel));
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        auto* keep = composerButton(QStringLiteral("Keep editing"), ComposerGlyph::back, panel, true);
        // composerButton needs a glyph, so the icon is taken off again for the text-only buttons
        // of this dialog.
        keep->setIcon(QIcon());
        keep->setObjectName(QStringLiteral("start-fresh-keep-editing"));
        auto* discard = composerButton(QStringLiteral("Start without saving"), ComposerGlyph::refresh, panel, true);
        discard->setIcon(QIcon());
        discard->setObjectName(QStringLiteral("start-fresh-discard"));
        auto* save = composerButton(QStringLiteral("Save all & start fresh"), ComposerGlyph::bookmark, panel);
        save->setIcon(QIcon());
        save->setObjectName(QStringLiteral("start-fresh-save"));
        save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px; padding: 7px 10px; }")
                                .arg(themeCss(kThemeAccentRgb), themeCss(kThemeAiOnAccentRgb)));
        // Kept clear of 0 and 1, which QDialog uses for rejected and accepted. Keep editing and
        // the Escape key both reject with 0, which maps to no choice.
        constexpr int kDiscardResult = 2, kSaveResult = 3;
        connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
        connect(discard, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDiscardResult); });
        connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->done(kSaveResult); });
        for (QPushButton* button : {keep, discard, save}) row->addWidget(button);
        layout->addLayout(row);
        // Set up before the dialog is presented, so it has hold of the dialog before a button can
        // be pressed.
        QCoro::Task<std::optional<StartFreshChoice>> asking =
            dialogAnswer<StartFreshChoice>(dialog, [](int result) -> std::optional<StartFreshChoice> {
                if (result == kDiscardResult) return StartFreshChoice::discard;
                if (result == kSaveResult) return StartFreshChoice::save;
                return std::nullopt;
            });
        presentDialog(dialog, this, true);
        const std::optional<StartFreshChoice> choice = co_await asking;
        // The dialog can stay open for long, so the composer and its state are checked again
        // before going on.
        if (!choice || !self || !ai_) co_return;
        if (*choice == StartFreshChoice::save) {
            // Its own message is turned off in favour of the one below. If a save fails the
            // session is not reset, so no draft is lost.
            QCoro::Task<bool> saving = saveAll(false);
            const bool ok = co_await saving;
            if (!ok || !self || !ai_) co_return;
            showMessage(QStringLiteral("Saved the designs. Starting fresh."));
        }
    }
    // This removes temporary clips. A previewed draft that was saved above has already been
    // committed as an ordinary clip by saveDraft.
    if (project_) project_->clearAiTextPreviews();
    ai_->resetComposer();
    brief_->clear();
    // Must be blank for syncSessionView to fill in the next session's sample text.
    previewCopy_->clear();
    refinement_->clear();
    briefPlaceholder_ = randomAiTextExamplePrompt(briefPlaceholder_);
    brief_->setPlaceholderText(briefPlaceholder_);
}

// The previews are cleared first and the callback runs last, so no member is used after the owner
// has reacted to the closing.
void AiTextComposer::closeComposer() {
    if (project_) project_->clearAiTextPreviews();
    if (onClose_) onClose_();
}

}  // namespace kestrovan
