/*
 * Builds the gauges library panel and the settings panel for the selected overlay clip. Change
 * signals from the studio, telemetry and project states call refresh methods, which read the state
 * again and show, hide or replace child widgets; clicks and drags write back to the state. A
 * library tile starts a drag that carries its overlay id. A settings card gets its editor from a
 * table of makers, filled by registration objects and looked up by the kind's card family. One
 * list widget serves both panels, with two flags choosing between tiles and card.
 */
#include "app/widgets/inspector/overlay_panels.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_help_actions.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/util/design_font.h"
#include "app/overlays/overlay_data_range.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/overlays/overlay_kind_rules.h"
#include "app/widgets/common/overlay_preview_samples.h"
#include "app/widgets/inspector/overlay_settings_cards.h"
#include "app/widgets/common/overlay_visual.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "app/widgets/inspector/text_clip_settings_editor.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {

// Space between the library's two columns and between its rows. The cell width calculation
// subtracts it once, for the single gap between two columns.
constexpr int kGridGap = 8;

// Returns a reference to one runner shared by all tiles, so setDragRunner can replace it in place.
// The default blocks inside exec until the drag ends, and startDrag relies on that to clean up
// afterwards.
OverlayLibraryTile::DragRunner& overlayTileDragRunner() {
    static OverlayLibraryTile::DragRunner runner = [](QDrag& drag) { drag.exec(Qt::CopyAction); };
    return runner;
}

// The dimmer disabled colour is what shows while a repair is running, when the notice turns its
// repair button off.
QString telemetryNoticeActionSheet() {
    return QStringLiteral("QPushButton { border: none; padding: 2px 6px; color: %1; background: transparent; }"
                          "QPushButton:disabled { color: %2; }")
        .arg(themeCss(kThemeAmberRgb), themeCss(kThemeAmberRgb, 0.45));
}

// Starts one help action from `view`; it completes on its own.
void runHelpAction(const TelemetryHelpActions::Action& action, QWidget* view, const char* what) {
    // An empty action is skipped, so a set of help actions may leave some of them out.
    if (action) runInBackground(action(view), what);
}

}  // namespace

// Without a filter the result is the whole catalogue minus text overlays. A set filter is taken as
// it stands, even for text, though the filter chips do not offer that category.
std::vector<OverlayDefinition> visibleOverlayDefinitions(const StudioState& studio) {
    if (const auto category = studio.gaugesCategoryFilter()) return overlayDefinitionsInCategory(*category);
    std::vector<OverlayDefinition> entries;
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        if (definition.category != OverlayCategoryId::text) entries.push_back(definition);
    }
    return entries;
}

// Returns a copy of the clip, or nothing when no id is selected or the id matches no clip on the
// timeline. Callers can therefore treat a selection left behind by a removed clip as no selection.
std::optional<OverlayClip> selectedOverlayClip(const ProjectState& project) {
    const std::optional<QString>& id = project.selectedOverlayClipId();
    if (!id) return std::nullopt;
    for (const OverlayClip& clip : project.timeline().overlayClips) {
        if (clip.clipId == *id) return clip;
    }
    return std::nullopt;
}

// The checks run from certain to less certain. No video means no notice, a failed load means a
// notice, and a load not yet started or still extracting gives none because the outcome is
// unknown. After that the active dataset decides: missing or unusable shows the notice.
bool shouldShowGaugesTelemetryNotice(const StudioState& studio, const TelemetryState& telemetry) {
    if (!studio.videoPath()) return false;
    const TelemetryLoadStatus status = telemetry.status();
    if (status == TelemetryLoadStatus::failed) return true;
    if (status == TelemetryLoadStatus::idle || status == TelemetryLoadStatus::extracting) return false;
    // Repaired data in use silences the notice whatever its health summary says. Repaired mode
    // without repaired data falls through to the dataset check.
    if (telemetry.dataMode() == TelemetryDataMode::repaired && telemetry.hasRepairedData()) return false;
    const std::optional<TelemetryDataset>& dataset = telemetry.activeDataset();
    return !dataset || dataset->healthSummary().status == TelemetryDatasetHealthStatus::unusable;
}

// Width divided by height, so a smaller number makes a taller tile. A cell 150 wide becomes 161
// high at 0.93, 153 at 0.98 and 150 at 1.0.
double overlayLibraryCellRatio(std::optional<OverlayCategoryId> category) {
    if (!category || *category == OverlayCategoryId::aviation) return 0.93;
    if (*category == OverlayCategoryId::snowboarding) return 0.98;
    return 1.0;
}

// ---- Drag feedback

QSize OverlayLibraryDragFeedback::boxFor(const OverlayDefinition& definition) {
    // Aviation overlays get a square box, the others one of 3 to 2 (156 / 104 = 1.5).
    return definition.category == OverlayCategoryId::aviation ? QSize(132, 132) : QSize(156, 104);
}

// Takes its picture once, from a temporary swatch, and from then on just moves and paints it. With
// a parent it is a child widget placed in that parent's coordinates; without one it becomes a
// frameless window that takes neither input nor focus. The hover notifier may be null, and then
// the picture is not hidden over the preview.
OverlayLibraryDragFeedback::OverlayLibraryDragFeedback(const OverlayDefinition& definition,
                                                       const ValueNotifier<bool>* dropHover, QWidget* parent)
    : QWidget(parent, parent ? Qt::Widget
                             : Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      definition_(definition), dropHoverNotifier_(dropHover), dropHover_(dropHover) {
    setObjectName(QStringLiteral("overlay-drag-feedback-") + definition.id);
    // The picture sits right under the pointer, so mouse events have to pass through to what lies
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    const QSize box = boxFor(definition);
    // The swatch has no parent and is freed when the constructor ends, leaving the pixmap as the
    // lasting copy.
    std::unique_ptr<QWidget> swatch(OverlayPreviewSwatch{.definition = definition, .framed = false}.build());
    swatch->resize(box);
    picture_ = QPixmap(box);
    picture_.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the widget's background, which would otherwise fill
    // the transparent pixmap.
    swatch->render(&picture_, QPoint(), QRegion(), QWidget::DrawChildren);
    if (dropHover) connect(dropHover, &ValueNotifierBase::changed, this, &OverlayLibraryDragFeedback::applyHover);
    applyHover();
}

// Brings size, position and visibility in line with the hover state. The size is set before the
// move because followPointer centres the picture by its size. Leaving the preview shows it again,
// provided begin has been called.
void OverlayLibraryDragFeedback::applyHover() {
    hidden_ = dropHoverNotifier_ && dropHover_->value();
    setFixedSize(feedbackSize());
    followPointer(pointer_);
    setVisible(active_ && !hidden_);
}

// Stores the pointer before applying the hover state, so the picture first appears where the drag
// began.
void OverlayLibraryDragFeedback::begin(QPoint globalPointer) {
    active_ = true;
    pointer_ = globalPointer;
    applyHover();
}

// Centres the picture on the pointer: at 156 by 104, a local point of (400, 300) puts the top left
// corner at (322, 248). A child widget moves in its parent's coordinates, hence the mapping from
// global ones. Raising it keeps it above its siblings.
void OverlayLibraryDragFeedback::followPointer(QPoint globalPointer) {
    pointer_ = globalPointer;
    const QSize size = feedbackSize();
    const QPoint local = parentWidget() ? parentWidget()->mapFromGlobal(globalPointer) : globalPointer;
    move(local - QPoint(size.width() / 2, size.height() / 2));
    raise();
}

void OverlayLibraryDragFeedback::paintEvent(QPaintEvent*) {
    if (hidden_) return;
    QPainter painter(this);
    painter.setOpacity(opacity);
    painter.drawPixmap(0, 0, picture_);
}

// ---- Library tile

void OverlayLibraryTile::setDragRunner(DragRunner runner) {
    // An empty runner restores the default, so startDrag can call the stored one without testing
    // it.
    overlayTileDragRunner() = runner ? std::move(runner) : [](QDrag& drag) { drag.exec(Qt::CopyAction); };
}

// The swatch built here stays hidden and serves as the source for the pictures that paintEvent
// caches.
OverlayLibraryTile::OverlayLibraryTile(const OverlayDefinition& definition, ProjectState* project, QWidget* parent)
    : QWidget(parent), definition_(definition), project_(project) {
    setObjectName(QStringLiteral("overlay-tile-") + definition.id);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(definition.label);
    setToolTip(definition.description);
    // The swatch is drawn from sample data and never changes, so the tile paints a picture of it made
    // once per size instead of repainting the gauge on every frame of the panel.
    swatch_ = OverlayPreviewSwatch{.definition = definition, .padding = overlayLibrarySwatchInsets(definition.id)}.build(this);
    swatch_->hide();
    label_ = new QLabel(definition.label, this);
    label_->setFont(designFont(kThemeFontSmall, QFont::Bold));
    label_->setAlignment(Qt::AlignHCenter);
    // Presses on the name go to the tile, so a drag can start from there too.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, kThemeText);
    label_->setPalette(palette);
}

// The area left above the label, inset by one pixel for the border. A height of 160 with a label
// of 14 leaves 160 - 2 - 6 - 14 - 7 = 131, or 134 for aviation with its gap of 4. A tile too short
// gives height 0, and paintEvent then draws no picture.
QRect OverlayLibraryTile::swatchRect() const {
    const int gap = definition_.category == OverlayCategoryId::aviation ? 4 : 7;
    const int labelHeight = label_->sizeHint().height();
    return QRect(1, 1, width() - 2, std::max(0, height() - 2 - 6 - labelHeight - gap));
}

void OverlayLibraryTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int labelHeight = label_->sizeHint().height();
    const QRect room(6, height() - 6 - labelHeight, width() - 12, labelHeight);
    label_->setGeometry(room);
    // One line, cut with an ellipsis.
    label_->setText(QFontMetrics(label_->font()).elidedText(definition_.label, Qt::ElideRight, room.width()));
}

void OverlayLibraryTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor edge = categoryAccentColor(definition_.category);
    edge.setAlphaF(0.45);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(QColor(0x11, 0x1C, 0x28));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    const QRect target = swatchRect();
    if (target.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    // Counted in device pixels, so a sharper screen gets its own picture: 148 by 120 at a ratio of
    // 1.5 is 222 by 180. The key puts the width in the upper 32 bits and the height in the lower,
    // which keeps 222 by 180 apart from 180 by 222.
    const QSize pixels = target.size() * ratio;
    // A category switch resizes the tiles back and forth, so each size's picture is kept.
    QPixmap& picture = swatchPictures_[(quint64(pixels.width()) << 32) | quint64(pixels.height())];
    // A size not met before has just been added as a null pixmap, and this is where it gets
    // filled.
    if (picture.isNull()) {
        swatch_->resize(target.size());
        picture = QPixmap(pixels);
        // Must be set before rendering, so that the swatch, sized in logical units, fills the
        // whole pixmap on a scaled screen.
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        swatch_->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    painter.drawPixmap(target.topLeft(), picture);
}

void OverlayLibraryTile::mousePressEvent(QMouseEvent* event) {
    dragStart_.press(*event);
    QWidget::mousePressEvent(event);
}

void OverlayLibraryTile::mouseMoveEvent(QMouseEvent* event) {
    // The whole drag runs inside startDrag, and the tile may be destroyed by the time it returns.
    // That is why this branch leaves at once and does not go on to the base handler.
    if (const std::optional<QPoint> at = dragStart_.move(*event)) {
        startDrag(*at);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

// The widget owns its graphics effect, so setting a new one or null also deletes the one before.
void OverlayLibraryTile::setDragging(bool dragging) {
    dragging_ = dragging;
    if (dragging) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.45);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

// Runs one drag from start to finish. It prepares the payload and the picture that follows the
// pointer, blocks in the runner until the drop or cancel, then undoes the temporary state. Events
// are still handled during the block, so timers fire and widgets, this tile included, can go away.
void OverlayLibraryTile::startDrag(QPoint pointer) {
    // The feedback reads this flag as it is built, so a true value left from earlier would start
    // it hidden.
    if (project_) project_->overlayPreviewDropHoverActive.setValue(false);
    auto* mime = new QMimeData;
    OverlayTimelineDragPayload{.overlayId = definition_.id}.writeTo(*mime);
    QDrag drag(this);
    // The drag takes ownership of the payload, so it is not deleted here.
    drag.setMimeData(mime);
    // Qt fixes a drag's picture when it starts, so the picture that must vanish over the preview is a
    // widget of our own following the pointer, over an empty drag picture.
    QPixmap empty(1, 1);
    empty.fill(Qt::transparent);
    drag.setPixmap(empty);
    drag.setHotSpot(QPoint(0, 0));
    // The feedback lives inside the editor's window, above everything and taking no input: a window
    // of its own under the pointer would be the drop target the windowing system finds.
    QPointer<OverlayLibraryDragFeedback> feedback =
        new OverlayLibraryDragFeedback(definition_, project_ ? &project_->overlayPreviewDropHoverActive : nullptr, window());
    // The press position is in the tile's coordinates, while the feedback expects global ones.
    feedback->begin(mapToGlobal(pointer));
    feedback_ = feedback;
    // The tile gets no ordinary mouse moves during a drag, so the cursor position is polled about
    // 60 times a second instead.
    QTimer follow;
    follow.setInterval(16);
    // The feedback is the connection's context object, so if it is destroyed early the ticks stop
    // reaching it.
    connect(&follow, &QTimer::timeout, feedback, [target = feedback.data()] { target->followPointer(QCursor::pos()); });
    follow.start();
    // Lets the code after the runner find out whether the tile outlived the drag.
    QPointer<OverlayLibraryTile> self(this);
    setDragging(true);
    overlayTileDragRunner()(drag);
    follow.stop();
    // If the window has already destroyed the feedback, the guarded pointer is null and this
    // delete does nothing.
    delete feedback.data();
    // From here on members are touched, which is valid only while the tile still exists.
    if (!self) return;
    setDragging(false);
    // Cleared again because a drag that ended over the preview may have left the flag set.
    if (project_) project_->overlayPreviewDropHoverActive.setValue(false);
}

// ---- Selected overlay card

namespace {

// A static inside a function is built on first use. Registration objects in different source files
// are constructed in no fixed order at startup, and this makes sure the table exists before the
// first insert.
QHash<QString, OverlaySettingsCardMaker>& overlaySettingsCardMakers() {
    static QHash<QString, OverlaySettingsCardMaker> makers;
    return makers;
}

}  // namespace

// The family must match the kind's card family exactly to be found. Registering a family twice
// keeps the later maker.
OverlaySettingsCardRegistration::OverlaySettingsCardRegistration(const char* family, OverlaySettingsCardMaker make) {
    overlaySettingsCardMakers().insert(QString::fromLatin1(family), make);
}

// An unknown family yields a null maker, which the caller has to test.
OverlaySettingsCardMaker overlaySettingsCardMaker(const QString& family) { return overlaySettingsCardMakers().value(family); }

// The kind says which card it shows; a kind without one (the speed, lap timer and acceleration
// modules, the plain gauges) shows none.
QWidget* overlaySettingsEditorFor(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                  const OverlayClip& clip, QWidget* parent) {
    const OverlayKind* kind = overlayKindById(definition.id);
    if (!kind || kind->card.family.isEmpty()) return nullptr;
    const OverlaySettingsCardMaker make = overlaySettingsCardMaker(kind->card.family);
    // The variant travels with the request, so several kinds can share one family's maker and
    // still differ. A family nobody registered gives no editor, just like a kind without a card.
    return make ? make({context, definition, kind->card.variant, clip, parent}) : nullptr;
}

// The note of the g-force module, and the editors of the clips that carry their own content.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(gForceNote, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    // A plain label with nothing to update, so the card's refresh passes over it.
    return themeLabel(
        QStringLiteral("GPS estimate of cornering, acceleration and braking. The dot shows felt pull: right turns pull left, "
                       "left turns pull right; braking moves it up and acceleration down. Rings show 0.5 and 1 G. Amber means "
                       "over 1 G. Smoothed over 1.2 seconds; excludes bumps and gravity. Requires GPS speed and course. Use "
                       "Repair Telemetry for noisy GPS."),
        kThemeFontBody, QFont::Normal, kThemeMuted, r.parent);
});
// Dereferences the project without a test, so the context must carry one; the card list checks its
// project before asking for an editor. The editor is tied to the clip's id.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(stopwatch, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return new StopwatchSettingsEditor(*r.context.project, r.clip.clipId, r.parent);
});
// Tied to one clip id like the stopwatch editor, so selecting another text clip needs a new
// editor, which the card list creates.
KESTROVAN_REGISTER_OVERLAY_SETTINGS_CARD(text, [](const OverlaySettingsCardRequest& r) -> QWidget* {
    return new TextClipSettingsEditor(*r.context.project, r.clip.clipId, r.parent);
});

// Frames a kind's editor with a title, an optional remove button and an optional data range. A
// null kindSettings leaves just the frame, and an empty onRemove leaves out the button. The card
// becomes the editor's parent, so the editor is destroyed with it.
SelectedOverlaySettings::SelectedOverlaySettings(const OverlayDefinition& definition, const std::optional<OverlayClip>& clip,
                                                 QWidget* kindSettings, bool showDataRange, std::function<void()> onRemove,
                                                 std::function<void(OverlayDataRange)> onDataRange, QWidget* parent)
    : QWidget(parent), clipId_(clip ? clip->clipId : QString()), fullTitle_(definition.label), editor_(kindSettings) {
    setObjectName(QStringLiteral("selected-overlay-") + clipId_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setSpacing(kThemeSpacingSmall);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("overlay-icon-") + overlayIconFor(definition.id));
    icon_->setFixedSize(16, 16);
    icon_->setPixmap(shellIcon(overlayIconFor(definition.id), 16, categoryAccentColor(definition.category), devicePixelRatioF()));
    header->addWidget(icon_);
    title_ = new QLabel(definition.label, this);
    title_->setFont(designFont(kThemeFontBodyLarge, QFont::Bold));
    title_->setMinimumWidth(20);
    // Ignoring the label's preferred width keeps a long name from widening the panel; resizeEvent
    // cuts the text to the width it gets.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, kThemeText);
    title_->setPalette(palette);
    header->addWidget(title_, 1);
    if (onRemove) {
        remove_ = new QToolButton(this);
        remove_->setIcon(inspectorIcon(QStringLiteral("delete_outline"), 16, kThemeMuted));
        remove_->setToolTip(QStringLiteral("Remove overlay clip"));
        remove_->setAccessibleName(QStringLiteral("Remove overlay clip"));
        remove_->setAutoRaise(true);
        remove_->setCursor(Qt::PointingHandCursor);
        header->addWidget(remove_);
        connect(remove_, &QToolButton::clicked, this, [remove = std::move(onRemove)] { remove(); });
    }
    column->addLayout(header);
    column->addSpacing(8);
    // Without a clip there is no range to show, so the selector is not made and dataRange_ is left
    // for refresh to test.
    if (clip && showDataRange) {
        dataRange_ = new DataRangeSelector(QStringLiteral("Data range"), std::move(onDataRange), this);
        column->addWidget(dataRange_);
        column->addSpacing(10);
    }
    if (editor_) {
        editor_->setParent(this);
        column->addWidget(editor_);
    }
    // Loads the clip's range and the editor's values, so a new card needs no separate refresh from
    // its creator.
    refresh(clip);
}

void SelectedOverlaySettings::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // One line, cut with an ellipsis.
    title_->setText(QFontMetrics(title_->font()).elidedText(fullTitle_, Qt::ElideRight, std::max(0, title_->width())));
}

void SelectedOverlaySettings::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kThemeDivider, 1));
    painter.setBrush(QColor(0x11, 0x1C, 0x28));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Updates the existing controls without rebuilding them. The casts pick out the two editor types
// that are refreshed from here; any other editor, or none, is left alone.
void SelectedOverlaySettings::refresh(const std::optional<OverlayClip>& clip) {
    if (dataRange_ && clip) dataRange_->setRange(clip->dataRange);
    if (auto* stopwatch = qobject_cast<StopwatchSettingsEditor*>(editor_)) stopwatch->refresh();
    else if (auto* body = qobject_cast<OverlaySettingsBody*>(editor_)) body->refresh();
}

// ---- Telemetry notice

GaugesTelemetryNotice::GaugesTelemetryNotice(TelemetryState& telemetry, QWidget* parent)
    : QFrame(parent), telemetry_(&telemetry) {
    // The style sheet selects the frame by this name, which keeps its border and background off
    // the child widgets. The two strings have to stay the same.
    setObjectName(QStringLiteral("gauges-telemetry-notice"));
    setStyleSheet(QStringLiteral("#gauges-telemetry-notice { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(themeCss(kThemeAmberRgb, 0.10), themeCss(kThemeAmberRgb, 0.45)).arg(kThemeRadiusCard));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 8);
    column->setSpacing(kThemeSpacingSmall);
    auto* top = new QHBoxLayout();
    top->setSpacing(kThemeSpacing);
    auto* icon = new QLabel(this);
    icon->setPixmap(shellIcon(QStringLiteral("warning"), 16, kThemeAmber));
    icon->setFixedSize(16, 16);
    top->addWidget(icon, 0, Qt::AlignTop);
    message_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, QColor(0xFD, 0xE6, 0x8A), this);
    top->addWidget(message_, 1);
    column->addLayout(top);
    actions_ = new QWidget(this);
    auto* row = new WrapLayout(actions_, 4);
    tips_ = new QPushButton(QStringLiteral("Telemetry tips"), actions_);
    repair_ = new QPushButton(QStringLiteral("Repair telemetry"), actions_);
    for (QPushButton* button : {tips_, repair_}) {
        button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
        button->setStyleSheet(telemetryNoticeActionSheet());
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    column->addWidget(actions_);
    // The actions are fetched at the click, not when the button is made, because they can be
    // published, replaced or withdrawn in between.
    connect(tips_, &QPushButton::clicked, this, [this] {
        if (!telemetry_) return;
        if (const auto actions = telemetry_->helpActions.value()) runHelpAction(actions->openTips, this, "Opening telemetry tips");
    });
    connect(repair_, &QPushButton::clicked, this, [this] {
        if (!telemetry_) return;
        if (const auto actions = telemetry_->helpActions.value()) runHelpAction(actions->repair, this, "Repairing telemetry");
    });
    // Follows only the published actions. Changes in load status arrive through the panel, which
    // calls refresh before it shows the notice.
    connect(&telemetry.helpActions, &ValueNotifierBase::changed, this, &GaugesTelemetryNotice::refresh);
    refresh();
}

// Picks the wording and the buttons from the current status. After a failed load the text says
// there is no telemetry and the repair button is hidden, while the tips button stays if actions
// are published.
void GaugesTelemetryNotice::refresh() {
    if (!telemetry_) return;
    const bool failed = telemetry_->status() == TelemetryLoadStatus::failed;
    message_->setText(failed ? QStringLiteral("This clip has no telemetry data, so telemetry gauges won't have data. Stopwatch still works.")
                             : QStringLiteral("This clip has no usable telemetry, so telemetry gauges won't have data. Stopwatch still works."));
    const bool published = telemetry_->helpActions.value() != nullptr;
    // Hiding the row hides both buttons, whatever repair_ is set to below.
    actions_->setVisible(published);
    // Repair is offered for a finished load that has no repaired data yet.
    const bool offerRepair = telemetry_->status() == TelemetryLoadStatus::ready && !telemetry_->hasRepairedData();
    repair_->setVisible(offerRepair);
    repair_->setText(telemetry_->isRepairing() ? QStringLiteral("Repairing\u2026") : QStringLiteral("Repair telemetry"));
    // Disabled during a repair, so a second click cannot start another one.
    repair_->setEnabled(!telemetry_->isRepairing());
}

// ---- Card list

OverlayCardList::OverlayCardList(StudioState& studio, TelemetryState& telemetry, ProjectState& project, bool showLibrary,
                                 bool showSettings, QWidget* parent)
    : QWidget(parent), studio_(&studio), telemetry_(&telemetry), project_(&project), showLibrary_(showLibrary),
      showSettings_(showSettings) {
    provideStudioState(this, &studio);  // the text editor reports its edits there
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // These widgets exist only when the library is shown, so later code tests the flag or
    // gridLayout_ before using them.
    if (showLibrary_) {
        empty_ = themeLabel(QStringLiteral("No overlays available in this category yet."), kThemeFontBody, QFont::Normal, kThemeMuted, this);
        hint_ = themeLabel(QStringLiteral("Drag an overlay into the timeline"), kThemeFontBody, QFont::Normal, kThemeMuted, this);
        grid_ = new QWidget(this);
        gridLayout_ = new QGridLayout(grid_);
        gridLayout_->setContentsMargins(0, 0, 0, 0);
        gridLayout_->setSpacing(kGridGap);
        column->addWidget(empty_);
        column->addWidget(hint_);
        column->addWidget(grid_);
    }
    if (showSettings_) {
        // Adds 4 to the column's spacing of 10, for a gap of 14 before the settings.
        if (showLibrary_) column->addSpacing(14 - column->spacing());
        settingsHint_ = themeLabel(QStringLiteral("Select an overlay clip in the timeline to edit its settings."), kThemeFontBody,
                                       QFont::Normal, kThemeMuted, this);
        column->addWidget(settingsHint_);
    }
    // Any of the three states may affect the tiles or the card, so all of them lead to the same
    // refresh, which works out for itself what has changed.
    connect(&studio, &StudioState::changed, this, &OverlayCardList::refresh);
    connect(&telemetry, &TelemetryState::changed, this, &OverlayCardList::refresh);
    connect(&project, &ProjectState::changed, this, &OverlayCardList::refresh);
    refresh();
}

// Follows the display order. Each shown id has a tile, because refresh creates the tiles before it
// records the ids; at() would throw otherwise.
std::vector<OverlayLibraryTile*> OverlayCardList::visibleTiles() const {
    std::vector<OverlayLibraryTile*> tiles;
    for (const QString& id : shownIds_) tiles.push_back(tiles_.at(id));
    return tiles;
}

void OverlayCardList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTiles();
}

// Gives the shown tiles one common size for two columns. A width of 288 makes cells of (288 - 8) /
// 2 = 140, and a ratio of 0.93 makes them 151 high.
void OverlayCardList::layoutTiles() {
    if (!gridLayout_ || !studio_) return;
    const int cellWidth = std::max(40, (width() - kGridGap) / 2);
    const double ratio = overlayLibraryCellRatio(studio_->gaugesCategoryFilter());
    // Resizing the tiles can resize this list and lead back here. The size is recorded before the
    // tiles change, so the second call stops at this test.
    if (cellWidth == shownCellWidth_ && ratio == shownRatio_) return;
    shownCellWidth_ = cellWidth;
    shownRatio_ = ratio;
    const QSize cell(cellWidth, int(std::lround(cellWidth / ratio)));
    for (const QString& id : shownIds_) tiles_.at(id)->setFixedSize(cell);
}

// Brings the tiles and the settings card in line with the state, keeping existing widgets where it
// can. It runs on each state change, so the grid is touched only when the list of ids differs, and
// the card is replaced only when the selected clip does.
void OverlayCardList::refresh() {
    if (!studio_ || !project_) return;
    const std::vector<OverlayDefinition> entries = visibleOverlayDefinitions(*studio_);
    if (showLibrary_) {
        const bool empty = entries.empty();
        empty_->setVisible(empty);
        hint_->setVisible(!empty);
        grid_->setVisible(!empty);
        std::vector<QString> ids;
        for (const OverlayDefinition& entry : entries) ids.push_back(entry.id);
        if (ids != shownIds_) {
            // Taking a tile out of the layout does not hide it, so both steps are needed before
            // the new set is placed.
            for (const QString& id : shownIds_) {
                OverlayLibraryTile* tile = tiles_.at(id);
                gridLayout_->removeWidget(tile);
                tile->hide();
            }
            // Tiles are made once per overlay and kept, so switching categories only re-places them.
            for (size_t index = 0; index < entries.size(); ++index) {
                // A reference into the map: an id seen for the first time yields a null pointer,
                // and the new tile is stored through it.
                OverlayLibraryTile*& tile = tiles_[entries[index].id];
                if (!tile) tile = new OverlayLibraryTile(entries[index], project_, grid_);
                // Fills two columns row by row, so index 5 lands in row 2, column 1.
                gridLayout_->addWidget(tile, int(index / 2), int(index % 2));
                tile->show();
            }
            shownIds_ = std::move(ids);
            // Forces layoutTiles to size the tiles just placed even at an unchanged width. Cells
            // are at least 40 wide, so 0 cannot match.
            shownCellWidth_ = 0;
        }
        layoutTiles();
    }
    if (!showSettings_) return;
    if (showLibrary_ && entries.empty()) {
        if (card_) card_->hide();
        return;
    }
    const std::optional<OverlayClip> clip = selectedOverlayClip(*project_);
    // Stays null when no clip is selected or its overlay id is unknown, and both cases are treated
    // as nothing to edit.
    const OverlayDefinition* definition = clip ? overlayDefinitionById(clip->overlayId) : nullptr;
    // The editor and callbacks are bound to one clip id, so another clip gets a new card instead
    // of an update.
    if (card_ && (!definition || card_->clipId() != clip->clipId)) {
        card_->hide();
        // Deletion waits for the event loop because this can run inside the card's own remove
        // click, through the project's change signal. Hiding it first makes it disappear at once.
        card_->deleteLater();
        card_ = nullptr;
    }
    if (definition && !card_) {
        const OverlaySettingsContext context{studio_, telemetry_, project_};
        // The callbacks keep the id and a guarded project pointer, so they depend neither on the
        // clip copy, which ends with this call, nor on the project still existing.
        const QString clipId = clip->clipId;
        QPointer<ProjectState> project = project_;
        // The editor is built without a parent and adopted by the card. The card's own range
        // selector is left out when the kind's rules place it in the kind's own card, or when the
        // overlay does not support a range.
        card_ = new SelectedOverlaySettings(
            *definition, clip, overlaySettingsEditorFor(context, *definition, *clip, nullptr),
            !overlayKindRules(clip->overlayId).dataRangeInOwnCard && overlaySupportsDataRange(clip->overlayId),
            [project, clipId] {
                if (project) project->removeOverlayClip(clipId);
            },
            [project, clipId](OverlayDataRange range) {
                if (project) project->setOverlayClipDataRange(clipId, range);
            },
            this);
        static_cast<QVBoxLayout*>(layout())->addWidget(card_);
    } else if (card_) {
        // The same clip is still selected, so its controls are kept; rebuilding them would destroy
        // a slider in the middle of the drag that caused the change.
        card_->refresh(clip);
    }
    // The hint belongs to a list that shows settings alone; beside the library it stays hidden.
    settingsHint_->setVisible(!definition && !showLibrary_);
}

// ---- Chips

GaugesFilterChips::GaugesFilterChips(StudioState& studio, QWidget* parent) : QWidget(parent), studio_(&studio) {
    auto* row = new WrapLayout(this, 8);
    // Adds to chips_ and values_ together, so a chip and its category share an index, which
    // refresh depends on.
    const auto add = [&](const QString& label, std::optional<OverlayCategoryId> value) {
        auto* chip = new FilterChip(label, this);
        row->addWidget(chip);
        chips_.push_back(chip);
        values_.push_back(value);
        connect(chip, &QPushButton::clicked, this, [this, value] {
            if (studio_) studio_->selectOverlayCategory(value);
            refresh();  // a tap on the chosen chip keeps it chosen
        });
    };
    // An empty value stands for no filter, the same form the studio state uses.
    add(QStringLiteral("All"), std::nullopt);
    for (const OverlayCategory& category : overlayCategories()) {
        // Text is left out here just as the unfiltered library leaves it out.
        if (category.id != OverlayCategoryId::text) add(category.label, category.id);
    }
    connect(&studio, &StudioState::changed, this, &GaugesFilterChips::refresh);
    refresh();
}

void GaugesFilterChips::refresh() {
    if (!studio_) return;
    const std::optional<OverlayCategoryId> chosen = studio_->gaugesCategoryFilter();
    // Two empty optionals compare equal, so "All" is the selected chip when no filter is set.
    for (size_t index = 0; index < chips_.size(); ++index) chips_[index]->setSelected(values_[index] == chosen);
}

// ---- Panels

OverlayPanel::OverlayPanel(StudioState& studio, TelemetryState& telemetry, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Gauges"), 320,
                          [state = QPointer<StudioState>(&studio)] {
                              if (state) state->closePanel();
                          },
                          {}, parent),
      studio_(&studio), telemetry_(&telemetry) {
    setObjectName(QStringLiteral("OverlayPanel"));
    sensors_ = new QToolButton(header());
    sensors_->setObjectName(QStringLiteral("telemetry-sensors-button"));
    sensors_->setIcon(inspectorIcon(QStringLiteral("sensors"), 18, kThemeMuted));
    sensors_->setToolTip(QStringLiteral("Telemetry sensors"));
    sensors_->setAccessibleName(QStringLiteral("Telemetry sensors"));
    sensors_->setAutoRaise(true);
    sensors_->setCursor(Qt::PointingHandCursor);
    // The header's row: title, then actions, then the close button.
    if (auto* row = qobject_cast<QHBoxLayout*>(header()->layout())) row->insertWidget(1, sensors_);
    connect(sensors_, &QToolButton::clicked, this, [this] {
        if (!telemetry_) return;
        if (const auto actions = telemetry_->helpActions.value()) runHelpAction(actions->openSensorsDialog, this, "Opening the sensors dialog");
    });
    chips_ = new GaugesFilterChips(studio, this);
    notice_ = new GaugesTelemetryNotice(telemetry, this);
    // The flags ask for the library without the settings card, which has its own panel on the
    // right.
    list_ = new OverlayCardList(studio, telemetry, project, true, false, this);
    body()->addWidget(chips_);
    body()->addWidget(notice_);
    body()->addWidget(list_);
    connect(&studio, &StudioState::changed, this, &OverlayPanel::refresh);
    connect(&telemetry, &TelemetryState::changed, this, &OverlayPanel::refresh);
    // Publishing the help actions has its own signal, and the sensors button's visibility depends
    // on it.
    connect(&telemetry.helpActions, &ValueNotifierBase::changed, this, &OverlayPanel::refresh);
    refresh();
}

// The sensors button needs both a video and published actions, since without actions its click
// would do nothing.
void OverlayPanel::refresh() {
    if (!studio_ || !telemetry_) return;
    sensors_->setVisible(studio_->videoPath().has_value() && telemetry_->helpActions.value() != nullptr);
    const bool notice = shouldShowGaugesTelemetryNotice(*studio_, *telemetry_);
    // Refreshed before it is shown, so it does not appear with old wording. While hidden it is
    // left as it was.
    if (notice) notice_->refresh();
    notice_->setVisible(notice);
}

OverlaySettingsRightPanel::OverlaySettingsRightPanel(StudioState& studio, TelemetryState& telemetry,
                                                     ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Overlay Settings"), 340,
                          [state = QPointer<StudioState>(&studio)] {
                              if (state) state->closeRightPanel();
                          },
                          {}, parent) {
    setObjectName(QStringLiteral("OverlaySettingsRightPanel"));
    // The flags ask for the settings card without the library. The list listens to the states
    // itself, so this panel needs no refresh of its own.
    list_ = new OverlayCardList(studio, telemetry, project, false, true, this);
    body()->addWidget(list_);
}

}  // namespace kestrovan
