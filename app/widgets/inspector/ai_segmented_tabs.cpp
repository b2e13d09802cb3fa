/*
 * Builds a bar of equal-width buttons and paints which one is selected. A click runs the segment's
 * own callback and leaves the selection as it was; the highlight moves when setSelectedIndex is
 * called, which passes the new state to the buttons. Plain segments cross-fade a fill colour
 * through an animation and draw their own label, while an AI segment paints a gradient ring at
 * once and leaves its label to child widgets. The segment list and the button list run in
 * parallel, so one index serves both.
 */
#include "app/widgets/inspector/ai_segmented_tabs.h"

#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/inspector/ai_identity.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace kestrovan {

namespace {


}  // namespace

AiSegmentedTabs::AiSegmentedTabs(std::vector<AiSegment> segments, int selectedIndex, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setFixedHeight(barHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        auto* button = new AiSegmentButton(segments_[i], this);
        // The index is captured by value and looked up at click time; segments_ keeps its size
        // after construction, so it stays valid.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (segments_[i].onTap) segments_[i].onTap();
        });
        layout->addWidget(button, 1);
        buttons_.push_back(button);
    }
    selected_ = selectedIndex;
    // An index that matches no segment, such as -1, leaves every button unselected. Nothing
    // animates at construction.
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(int(i) == selected_, false);
}

void AiSegmentedTabs::setSelectedIndex(int index) {
    // Repeating the present index must not restart the fades.
    if (index == selected_) return;
    selected_ = index;
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(int(i) == selected_, true);
}

void AiSegmentedTabs::setLabel(int index, const QString& label) {
    // An index outside the bar is ignored, as segment() answers one with null.
    if (index < 0 || index >= count()) return;
    segments_[std::size_t(index)].label = label;
    buttons_[std::size_t(index)]->setLabel(label);
}

AiSegmentButton* AiSegmentedTabs::segment(int index) const {
    return index >= 0 && index < count() ? buttons_[std::size_t(index)] : nullptr;
}

void AiSegmentedTabs::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, int(0.08 * 255)), 1));
    p.setBrush(kThemeFieldWell);
    // Half a pixel of inset puts the centre of the 1 px pen on pixel centres, so the outline stays
    // whole inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- Segment

AiSegmentButton::AiSegmentButton(const AiSegment& segment, QWidget* parent)
    : QAbstractButton(parent), isAi_(segment.isAi), fillAnimation_(new QVariantAnimation(this)) {
    setText(segment.label);
    setAccessibleName(segment.label);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    fillAnimation_->setDuration(AiSegmentedTabs::fillAnimationMs);
    connect(fillAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fill_ = v.value<QColor>();
        update();
    });
    if (isAi_) {
        aiContent_ = new QWidget(this);
        // Without this the sparkle and label would take the mouse presses and the button beneath
        // would not be clicked.
        aiContent_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(aiContent_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addWidget(new AiSparkle(13, aiContent_));
        aiLabel_ = new AiGradientText(segment.label, 12, aiContent_);
        row->addWidget(aiLabel_, 1);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 0, 8, 0);
        layout->addStretch(1);
        layout->addWidget(aiContent_);
        layout->addStretch(1);
    }
}

void AiSegmentButton::setLabel(const QString& label) {
    setText(label);
    setAccessibleName(label);
    if (aiLabel_) aiLabel_->setText(label);
    update();
}

void AiSegmentButton::setSelected(bool selected, bool animate) {
    selected_ = selected;
    const QColor target = selected && !isAi_ ? kThemeSegmentSelected : QColor(Qt::transparent);
    fillAnimation_->stop();
    if (animate && !isAi_) {
        // Qt's transparent is black with zero alpha, and fading from it would pass through dark
        // tones. The selected colour at zero alpha stands in for it at either end, so only the
        // opacity moves. A fade cut short goes on from the fill it had reached.
        fillAnimation_->setStartValue(fill_.alpha() == 0 ? QColor(kThemeSegmentSelected.red(), kThemeSegmentSelected.green(),
                                                                  kThemeSegmentSelected.blue(), 0)
                                                         : fill_);
        fillAnimation_->setEndValue(target.alpha() == 0 ? QColor(kThemeSegmentSelected.red(), kThemeSegmentSelected.green(),
                                                                 kThemeSegmentSelected.blue(), 0)
                                                        : target);
        fillAnimation_->start();
    } else {
        fill_ = target;
    }
    setFont(designFont(kThemeFontBody, selected && !isAi_ ? QFont::Bold : QFont::DemiBold));
    update();
}

// The bar's 3 px margins above and below come off its height: 42 - 6 = 36.
QSize AiSegmentButton::sizeHint() const { return QSize(80, AiSegmentedTabs::barHeight - 6); }
QSize AiSegmentButton::minimumSizeHint() const { return QSize(0, AiSegmentedTabs::barHeight - 6); }

void AiSegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (isAi_ && selected_) {
        // The ring shows at once: only plain segments animate.
        p.setPen(Qt::NoPen);
        p.setBrush(aiGradient(box));
        p.drawRoundedRect(box, 6, 6);
        p.setBrush(kThemeSegmentRing);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    } else if (fill_.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(box, 6, 6);
    }
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 18));
        p.drawRoundedRect(box, 6, 6);
    }
    if (isAi_) return;  // its row of sparkle and gradient label draws itself
    p.setPen(selected_ ? kThemeText : QColor::fromRgba(0xFF7C8AA0));
    p.setFont(font());
    // Leaves 6 px free on each side: an 80 px segment elides its label at 68 px.
    const QString shown = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, box.width() - 12);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

}  // namespace kestrovan
