/*
 * Draws one audio track's header and turns clicks, double clicks and typing into calls on the
 * project. What is shown comes from shownTrack(), which prefers the project's current track over
 * the copy in track_. The editing_ flag decides whether the name is painted or the line edit
 * covers it, and syncChildren() brings the child widgets in line after a change. Project and
 * studio are held through guarded pointers; without a project the header still draws, but clicks
 * and the mute button do nothing.
 */
#include "app/widgets/timeline_panel/editable_audio_track_header.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace kestrovan {

namespace {

constexpr double kInset = 8;
constexpr int kButtonSide = 28;

}  // namespace

EditableAudioTrackHeader::EditableAudioTrackHeader(AudioTrack track, ProjectState* project, StudioState* studio,
                                                   QWidget* parent)
    : QWidget(parent), track_(std::move(track)), project_(project), studio_(studio) {
    setObjectName(QStringLiteral("audio-track-header-") + track_.id);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    nameField_ = new QLineEdit(this);
    nameField_->setObjectName(QStringLiteral("audio-track-name-field"));
    nameField_->setFrame(false);
    nameField_->setTextMargins(0, 0, 0, 0);
    nameField_->setFont(designFont(kThemeFontSmall));
    nameField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; padding: 0; border: none; }")
                                  .arg(themeCss(kThemeSoftTextRgb)));
    nameField_->setText(track_.name);
    nameField_->hide();
    connect(nameField_, &QLineEdit::returnPressed, this, &EditableAudioTrackHeader::commitName);
    // Focus loss while editing commits too (Return has already ended the edit by then).
    connect(nameField_, &QLineEdit::editingFinished, this, [this] {
        if (editing_ && !nameField_->hasFocus()) commitName();
    });
    muteButton_ = new QToolButton(this);
    muteButton_->setObjectName(QStringLiteral("audio-track-mute"));
    muteButton_->setAutoRaise(true);
    // A press mutes; keyboard focus stays with the timeline, whose shortcuts it would otherwise take.
    muteButton_->setFocusPolicy(Qt::NoFocus);
    muteButton_->setFixedSize(kButtonSide, kButtonSide);
    muteButton_->setIconSize(QSize(16, 16));
    muteButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    connect(muteButton_, &QToolButton::clicked, this, [this] {
        if (!project_) return;
        // The new value is the opposite of the project's current flag, not of the copy in track_,
        // which may lag behind it.
        const AudioTrack t = shownTrack();
        project_->setAudioTrackMuted(t.id, !t.muted);
    });
    syncChildren();
}

EditableAudioTrackHeader::~EditableAudioTrackHeader() {
    // A field losing focus while it goes away commits nothing.
    editing_ = false;
    // The field is deleted later, by QWidget's destructor, when this class's members are already
    // gone, so its signals must be cut here.
    nameField_->disconnect(this);
}

AudioTrack EditableAudioTrackHeader::shownTrack() const {
    if (project_)
        if (const AudioTrack* t = project_->audioTrackById(track_.id)) return *t;
    return track_;
}

bool EditableAudioTrackHeader::highlighted() const {
    if (!project_) return false;
    return project_->selectedAudioTrackId() == track_.id && !project_->selectedAudioClipId();
}

void EditableAudioTrackHeader::setTrack(const AudioTrack& track) {
    if (track.id != track_.id) {
        track_ = track;
        setObjectName(QStringLiteral("audio-track-header-") + track_.id);
        // Cleared before syncChildren() hides the field: hiding takes the focus away, and the
        // resulting editingFinished would otherwise commit the half-typed name to the new track.
        editing_ = false;
        nameField_->setText(track_.name);
    } else {
        const bool renamed = track.name != track_.name;
        track_ = track;
        if (!editing_ && renamed) nameField_->setText(track_.name);
    }
    syncChildren();
    update();
}

void EditableAudioTrackHeader::startEditing() {
    editing_ = true;
    // Shows the field first, since a hidden widget cannot take the focus at once.
    syncChildren();
    nameField_->selectAll();
    nameField_->setFocus(Qt::OtherFocusReason);
    update();
}

void EditableAudioTrackHeader::commitName() {
    if (!editing_) return;
    // Surrounding spaces are dropped. A name that is then blank or unchanged renames nothing, and
    // the field gets the old text back.
    const QString name = nameField_->text().trimmed();
    if (!name.isEmpty() && name != track_.name && project_) {
        project_->renameAudioTrack(track_.id, name);
    } else {
        nameField_->setText(track_.name);
    }
    // Ends the edit before the field is hidden, so that the focus loss this causes finds editing_
    // false and does not commit a second time.
    editing_ = false;
    syncChildren();
    update();
}

void EditableAudioTrackHeader::click() {
    // The second release of a double click arrives here with the edit already open and must not
    // select again.
    if (editing_ || !project_) return;
    const QString id = shownTrack().id;
    project_->selectAudioTrack(id);
    // Clearing the clip selection is what lets highlighted() become true for this track.
    project_->selectAudioClip(std::nullopt);
    if (studio_) studio_->showAudioRightPanel();
}

void EditableAudioTrackHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
    event->accept();
}

void EditableAudioTrackHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !editing_) startEditing();
    event->accept();
}

void EditableAudioTrackHeader::resizeEvent(QResizeEvent*) { syncChildren(); }

void EditableAudioTrackHeader::syncChildren() {
    const AudioTrack t = shownTrack();
    const int w = width(), h = height();
    muteButton_->move(std::max(0, w - int(kInset) - kButtonSide), std::max(0, (h - kButtonSide) / 2));
    // Field and button meet without overlap: at a width of 200 the button starts at 200 - 8 - 28 =
    // 164 and the field covers 8 to 164. The max keeps the width from going negative in a narrow
    // column.
    const int fieldWidth = std::max(0, w - int(2 * kInset) - kButtonSide);
    nameField_->setGeometry(int(kInset), std::max(0, (h - 20) / 2), fieldWidth, 20);
    nameField_->setVisible(editing_);
    const qreal dpr = devicePixelRatioF();
    muteButton_->setIcon(QIcon(shellIcon(t.muted ? QStringLiteral("volume_off") : QStringLiteral("volume_up"), 16,
                                         QColor::fromRgba(t.muted ? kThemeSmallTextRgb : kThemeSoftTextRgb), dpr)));
    muteButton_->setToolTip(t.muted ? QStringLiteral("Unmute track") : QStringLiteral("Mute track"));
}

void EditableAudioTrackHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The column behind the header, so clips scrolled under it stay hidden at the corners.
    painter.fillRect(rect(), kThemeTimelineSurface);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgba(highlighted() ? kThemeAccentRgb : kThemeDividerRgb), 1));
    painter.setBrush(kThemeToolbar);
    painter.drawRoundedRect(box, 6, 6);
    if (editing_) return;
    const QFont font = designFont(kThemeFontSmall);
    // Same left edge and width as the field in syncChildren(), so the name keeps its place when an
    // edit starts; a longer name is elided to that width.
    const QRectF nameRect(kInset, 0, std::max(0.0, width() - 2 * kInset - kButtonSide), height());
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kThemeSoftTextRgb));
    const QString shown = QFontMetricsF(font).elidedText(shownTrack().name, Qt::ElideRight, nameRect.width());
    painter.drawText(nameRect, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

}  // namespace kestrovan
