/*
 * Builds the playback controls, fills them from one inputs value and reports what the user does
 * through optional callbacks. setInputs is the way in: it compares the new values with the stored
 * ones, updates the widgets and rebuilds the marker tags only when something they depend on has
 * changed. While it writes to the sliders a flag silences their callbacks, so only changes from
 * outside it are reported. Separately, each resize compares the width with what one row needs and
 * moves the sound and view controls between two layouts.
 */
#include "app/widgets/workspace/playback_controls_bar.h"

#include "app/widgets/common/shell_icon.h"

#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"

#include <QIcon>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

QToolButton* iconButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    button->setFont(designFont(kThemeFontHeading));
    return button;
}

}  // namespace

std::vector<ResetMarker> PlaybackControlsInputs::markers() const {
    return listResetMarkers(tripPointsMs, odoPointsMs, rtPointsMs, showTrip, showOdo, showRt, double(lengthMs));
}

// ---- Marker tag

ResetMarkerTag::ResetMarkerTag(ResetMarker marker, bool selected, QWidget* parent)
    : QWidget(parent), marker_(marker), selected_(selected), holdTimer_(new QTimer(this)) {
    setObjectName(marker_.key());
    setFixedSize(16, 14);
    setCursor(Qt::PointingHandCursor);
    setToolTip(resetMarkerLabel(marker_.kind) + QStringLiteral(" reset marker at ") +
               formatPlaybackTime(std::llround(marker_.timeMs)) +
               QStringLiteral("\nTap: jump to marker\nLong-press: remove marker"));
    // The timer fires once, while the button is still down, so a long press acts without waiting
    // for the release. The flag is set before the callback so that the release that follows is not
    // taken for a tap.
    holdTimer_->setSingleShot(true);
    holdTimer_->setInterval(longPressMs);
    connect(holdTimer_, &QTimer::timeout, this, [this] {
        longPressed_ = true;
        if (onLongPress) onLongPress();
    });
}

void ResetMarkerTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = selected_ ? QColor::fromRgba(0xFFF43F5E) : resetMarkerColor(marker_.kind);
    const double outline = selected_ ? 2 : 1;
    painter.setPen(QPen(QColor(255, 255, 255, 200), outline));
    painter.setBrush(fill);
    // The outline is centred on the path, so the rectangle is inset by half the pen's width to
    // keep the stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2), 3, 3);
    painter.setPen(selected_ ? QColor(Qt::white) : QColor::fromRgba(0xFF082F49));
    painter.setFont(designFont(kThemeFontTiny, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, resetMarkerLetter(marker_.kind));
}

void ResetMarkerTag::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    longPressed_ = false;
    holdTimer_->start();
}

void ResetMarkerTag::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A stopped timer counts as held too, which also rules out a release that had no left press on
    // this tag before it.
    const bool wasHeld = longPressed_ || !holdTimer_->isActive();
    holdTimer_->stop();
    // Moving off the tag before the release cancels the tap. The callback may rebuild the markers
    // and retire this very tag; deletion is deferred, so the member access below stays valid.
    if (!wasHeld && rect().contains(event->position().toPoint()) && onTap) onTap();
    longPressed_ = false;
}

// ---- Bar

PlaybackControlsBar::PlaybackControlsBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playback-controls-bar"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(kThemeSpacingTight);
    auto* row = new QHBoxLayout();
    row->setSpacing(kThemeSpacing);
    rows->addLayout(row);
    topRow_ = row;
    bottomRow_ = new QHBoxLayout();
    bottomRow_->setSpacing(kThemeSpacing);
    rows->addLayout(bottomRow_);

    play_ = iconButton(QStringLiteral("playback-play"), this);
    connect(play_, &QToolButton::clicked, this, [this] {
        if (actions.togglePlay) actions.togglePlay();
    });
    position_ = new QLabel(this);
    position_->setObjectName(QStringLiteral("playback-position"));
    // Digits of equal width keep the time labels from changing width, and the row from shifting,
    // as the position runs.
    QFont tabular = designFont(kThemeFontBody);
    tabular.setStyleHint(QFont::Monospace);
    tabular.setFamily(QStringLiteral("monospace"));
    position_->setFont(tabular);

    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("reset-marker-strip"));
    strip_->setFixedHeight(markerStripHeight);
    strip_->installEventFilter(this);
    seek_ = new QSlider(Qt::Horizontal, this);
    seek_->setObjectName(QStringLiteral("playback-seek"));
    // The canvas-shape bar shrinks, and then moves to a second row, before the seek slider does.
    seek_->setMinimumWidth(minimumSeekWidth);
    // setValue emits valueChanged as well, so without the flag each position update during
    // playback would come back as a seek.
    connect(seek_, &QSlider::valueChanged, this, [this](int value) {
        if (!applying_ && actions.seek) actions.seek(value);
    });
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("reset-marker-hint"));
    hint_->setFont(designFont(kThemeFontCaption));
    hint_->setWordWrap(true);
    hint_->setMaximumHeight(QFontMetrics(hint_->font()).lineSpacing() * 2);
    column->addWidget(strip_);
    column->addWidget(seek_);
    column->addWidget(hint_);

    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("reset-marker-delete"));
    remove_->setText(QStringLiteral("✕ Remove"));
    remove_->setAutoRaise(true);
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (actions.removeSelected) actions.removeSelected();
    });
    length_ = new QLabel(this);
    length_->setObjectName(QStringLiteral("playback-length"));
    length_->setFont(tabular);
    mute_ = iconButton(QStringLiteral("playback-mute"), this);
    connect(mute_, &QToolButton::clicked, this, [this] {
        if (actions.toggleMute) actions.toggleMute();
    });
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setObjectName(QStringLiteral("playback-volume"));
    volume_->setFixedWidth(120);
    volume_->setRange(0, 100);
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (!applying_ && actions.volumeChanged) actions.volumeChanged(value);
    });
    canvasShapeSlot_ = new QWidget(this);
    canvasShapeSlot_->setObjectName(QStringLiteral("canvas-shape-bar-slot"));
    canvasShapeSlot_->setMaximumWidth(300);
    canvasShapeSlot_->setFixedHeight(38);
    auto* slotLayout = new QHBoxLayout(canvasShapeSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the free space on the left, so a bar added to the slot later lies against
    // its right edge.
    slotLayout->addStretch();
    rotate_ = iconButton(QStringLiteral("playback-rotate"), this);
    rotate_->setText(QStringLiteral("⟳"));
    rotate_->setToolTip(QStringLiteral("Rotate 90°"));
    connect(rotate_, &QToolButton::clicked, this, [this] {
        if (actions.rotate) actions.rotate();
    });
    fullScreen_ = iconButton(QStringLiteral("playback-fullscreen"), this);
    connect(fullScreen_, &QToolButton::clicked, this, [this] {
        if (actions.fullScreenSwitch) actions.fullScreenSwitch();
    });

    row->addWidget(play_);
    row->addWidget(position_);
    row->addLayout(column, 1);
    row->addWidget(remove_);
    row->addWidget(length_);
    for (QWidget* part : soundAndView()) row->addWidget(part);
    // Puts all widgets into their state without a video. These inputs equal the stored defaults,
    // and firstInputs_ is what lets them through the equality check.
    setInputs(PlaybackControlsInputs{});
}

// The order here is the order on screen: the constructor and setStacked both add the parts in this
// sequence.
std::vector<QWidget*> PlaybackControlsBar::soundAndView() const {
    return {mute_, volume_, canvasShapeSlot_, rotate_, fullScreen_};
}

int PlaybackControlsBar::oneRowWidth() const {
    // Everything at its smallest, the seek column at a usable width. A part counts with the width the
    // row's layout gives it (a fixed width, such as the volume slider's, over its hint), so the row
    // never takes a width below what its parts need, where they would be squeezed over each other.
    int width = 24 + minimumSeekWidth;
    // The seek column is the first part counted, and the 24 above covers the layout's left and
    // right margins of 12 each.
    int parts = 1;
    for (QWidget* part : {static_cast<QWidget*>(play_), static_cast<QWidget*>(position_), static_cast<QWidget*>(remove_),
                          static_cast<QWidget*>(length_)}) {
        // isHidden tells whether the part itself was hidden; isVisible would be false for every
        // part while the bar is not yet shown.
        if (part->isHidden()) continue;
        width += QWidgetItem(part).sizeHint().width();
        ++parts;
    }
    for (QWidget* part : soundAndView()) {
        // The canvas-shape slot may shrink, so it counts with its minimum width and gives way
        // before the row is split.
        width += part == canvasShapeSlot_ ? QWidgetItem(part).minimumSize().width() : QWidgetItem(part).sizeHint().width();
        ++parts;
    }
    // There is one gap fewer than there are parts. With the remove button hidden that is 9 parts
    // and 8 gaps.
    return width + kThemeSpacing * (parts - 1);
}

void PlaybackControlsBar::setStacked(bool stacked) {
    // Repeated resizes on the same side of the limit end here, so the signal is emitted only for a
    // real change of rows.
    if (stacked == stacked_) return;
    stacked_ = stacked;
    QHBoxLayout* from = stacked ? topRow_ : bottomRow_;
    QHBoxLayout* to = stacked ? bottomRow_ : topRow_;
    for (QWidget* part : soundAndView()) from->removeWidget(part);
    // The bottom row is empty at this point, so the stretch becomes its first item and pushes the
    // controls to the right. On the way back it is item 0 again, and takeAt hands over its
    // ownership, hence the delete.
    if (stacked) to->addStretch(1);
    else if (QLayoutItem* stretch = bottomRow_->takeAt(0)) delete stretch;
    for (QWidget* part : soundAndView()) to->addWidget(part);
    layout()->invalidate();
    updateGeometry();
    emit stackedChanged();
}

void PlaybackControlsBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToWidth(width());
}

void PlaybackControlsBar::fitToWidth(int width) {
    // A narrow workspace puts sound and view controls on a second row instead of squeezing them.
    setStacked(width < oneRowWidth());
}

QString PlaybackControlsBar::volumeIconName() const {
    // 0 or less is muted, 49.9 is low and 50 is already loud.
    if (inputs_.volume <= 0) return QStringLiteral("muted");
    return inputs_.volume >= 50 ? QStringLiteral("loud") : QStringLiteral("low");
}

void PlaybackControlsBar::setInputs(const PlaybackControlsInputs& inputs) {
    if (!firstInputs_ && inputs == inputs_) return;
    // Must be worked out before inputs_ is overwritten below. The length counts because it decides
    // where the tags lie, and seeking because no tags exist without it. A plain position update
    // leaves the tags alone, so a press on one survives while the video plays.
    const bool markersChanged = firstInputs_ || inputs.markers() != inputs_.markers() ||
                                inputs.selectedMarker != inputs_.selectedMarker || inputs.lengthMs != inputs_.lengthMs ||
                                inputs.seekingEnabled() != inputs_.seekingEnabled();
    firstInputs_ = false;
    inputs_ = inputs;
    // Silences the seek and volume callbacks until all widgets are written.
    applying_ = true;
    const bool controls = inputs.controlsEnabled();
    const bool seeking = inputs.seekingEnabled();
    play_->setEnabled(controls);
    play_->setText(inputs.playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    play_->setToolTip(inputs.playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    position_->setText(formatPlaybackTime(inputs.positionMs));
    length_->setText(formatPlaybackTime(inputs.lengthMs));
    if (seeking) {
        // The slider works in int, so longer lengths are capped at 2147483647 ms, nearly 25 days.
        // The range is set before the value because QSlider bounds a value to its current range.
        seek_->setRange(0, int(std::min<int64_t>(inputs.lengthMs, std::numeric_limits<int>::max())));
        seek_->setValue(int(std::clamp<int64_t>(inputs.positionMs, 0, inputs.lengthMs)));
    } else {
        // A dummy range with the handle at the start; the slider is disabled below.
        seek_->setRange(0, 1);
        seek_->setValue(0);
    }
    seek_->setEnabled(seeking);
    mute_->setEnabled(controls);
    mute_->setToolTip(inputs.volume > 0 ? QStringLiteral("Mute") : QStringLiteral("Unmute"));
    const QString icon = volumeIconName();
    const QString glyph = icon == QLatin1String("muted") ? QStringLiteral("volume_off")
                          : icon == QLatin1String("low") ? QStringLiteral("volume_down")
                                                          : QStringLiteral("volume_up");
    // The property remembers the glyph drawn last, so the icon is not rendered again on each
    // position update.
    if (mute_->property("iconName").toString() != glyph) {
        mute_->setProperty("iconName", glyph);
        mute_->setText(QString());
        mute_->setIcon(QIcon(shellIcon(glyph, 18, kThemeText, mute_->devicePixelRatioF())));
        mute_->setIconSize(QSize(18, 18));
    }
    volume_->setEnabled(controls);
    volume_->setValue(int(std::lround(std::clamp(inputs.volume, 0.0, 100.0))));
    rotate_->setEnabled(controls);
    fullScreen_->setEnabled(true);
    fullScreen_->setText(inputs.fullScreen ? QStringLiteral("⤡") : QStringLiteral("⤢"));
    fullScreen_->setToolTip(inputs.fullScreen ? QStringLiteral("Exit fullscreen") : QStringLiteral("Fullscreen preview"));
    const std::vector<ResetMarker> listed = inputs.markers();
    hint_->setVisible(!listed.empty());
    hint_->setText(inputs.markersEditable ? QStringLiteral("Reset markers: tap to jump, long-press to remove.")
                                          : QStringLiteral("Reset markers"));
    remove_->setVisible(inputs.selectedMarker.has_value());
    remove_->setEnabled(inputs.markersEditable);
    applying_ = false;
    // Runs last because it reads the new values from inputs_.
    if (markersChanged) rebuildMarkers();
}

// Retired tags remain children of the strip until the event loop deletes them, so they are left
// out here; otherwise they would be placed and retired again.
std::vector<ResetMarkerTag*> PlaybackControlsBar::markerTags() const {
    std::vector<ResetMarkerTag*> tags;
    for (QObject* child : strip_->children())
        if (auto* tag = qobject_cast<ResetMarkerTag*>(child); tag && !tag->property("retired").toBool()) tags.push_back(tag);
    return tags;
}

void PlaybackControlsBar::rebuildMarkers() {
    for (ResetMarkerTag* tag : markerTags()) {
        // A tag may be rebuilding the bar from inside its own handler: it goes later.
        tag->setProperty("retired", true);
        tag->hide();
        tag->deleteLater();
    }
    // The old tags are already retired at this point, so losing the video or its length leaves the
    // strip empty.
    if (!inputs_.seekingEnabled()) return;
    for (const ResetMarker& marker : inputs_.markers()) {
        const bool selected = inputs_.selectedMarker && inputs_.selectedMarker->matches(marker.kind, marker.timeMs);
        auto* tag = new ResetMarkerTag(marker, selected, strip_);
        // The marker is captured by value, since the callback outlives the list this loop runs
        // over.
        tag->onTap = [this, marker] {
            if (actions.markerTap) actions.markerTap(marker.kind, marker.timeMs);
        };
        // Whether markers are editable is read when the hold completes, not when the tag is made,
        // because a change of that flag alone does not rebuild the tags.
        tag->onLongPress = [this, marker] {
            if (inputs_.markersEditable && actions.markerRemove) actions.markerRemove(marker.kind, marker.timeMs);
        };
        // A child created under a parent that is already visible stays hidden until it is shown
        // explicitly.
        tag->show();
    }
    placeMarkers();
}

void PlaybackControlsBar::placeMarkers() {
    const double length = double(inputs_.lengthMs);
    for (ResetMarkerTag* tag : markerTags()) {
        // Times outside the video are drawn at the nearer end, and a length of 0 avoids the
        // division.
        const double fraction = length > 0 ? std::clamp(tag->marker().timeMs / length, 0.0, 1.0) : 0.0;
        // Subtracting 8, half the tag's width, centres it on its time. A marker at 30000 of 60000
        // ms on a strip 400 wide goes to x = 192 and covers the middle at 200.
        tag->move(int(std::lround(fraction * strip_->width() - 8)), 1);
    }
}

bool PlaybackControlsBar::eventFilter(QObject* watched, QEvent* event) {
    // The strip gets its width from the layout, so the tags follow its own resize event. The event
    // is only observed: the base class's result is returned and the strip still handles it.
    if (watched == strip_ && event->type() == QEvent::Resize) placeMarkers();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrovan
