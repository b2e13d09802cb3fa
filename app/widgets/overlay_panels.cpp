/*
 * Builds the gauge panel, whose tiles are dragged to the timeline, and the panel that edits the
 * selected overlay clip. Both wrap the same card list, and two flags decide whether it shows the
 * library or the settings card. The studio, telemetry and project states signal their changes, and
 * the widgets answer by running their refresh methods, which read the state again and keep tiles
 * and cards that still fit. Chips write the category filter to the studio state, from which the
 * list picks its tiles. A dragged tile carries its overlay id as mime data.
 */
#include "app/widgets/overlay_panels.h"
#include "app/widgets/theme_colors.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_help_actions.h"
#include "app/state/telemetry_state.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/util/design_font.h"
#include "app/widgets/overlay_data_range.h"
#include "app/widgets/overlay_preview_samples.h"
#include "app/widgets/overlay_visual.h"
#include "app/widgets/panel_header.h"
#include "app/widgets/shell_icon.h"
#include "app/widgets/stopwatch_settings_editor.h"
#include "app/widgets/text_clip_settings_editor.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {

// Serves both as the grid's spacing and in the cell width calculation, so two cells and the gap
// fill the row together.
constexpr int kGridGap = 8;

// One runner shared by all tiles, created on first use. The default one blocks in QDrag::exec
// until the drag ends.
OverlayLibraryTile::DragRunner& overlayTileDragRunner() {
    static OverlayLibraryTile::DragRunner runner = [](QDrag& drag) { drag.exec(Qt::CopyAction); };
    return runner;
}

const char* kNoticeAction =
    "QPushButton { border: none; padding: 2px 6px; color: #F59E0B; background: transparent; }"
    "QPushButton:disabled { color: rgba(245,158,11,0.45); }";

// Starts one help action from `view`; it completes on its own.
void runHelpAction(const TelemetryHelpActions::Action& action, QWidget* view, const char* what) {
    if (action) detachTask(action(view), what);
}

}  // namespace

// The text category is left out only when no filter is set; a filter returns its category's
// definitions as they come.
std::vector<OverlayDefinition> visibleOverlayDefinitions(const StudioState& studio) {
    if (const auto category = studio.gaugesCategoryFilter()) return overlayDefinitionsInCategory(*category);
    std::vector<OverlayDefinition> entries;
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        if (definition.category != OverlayCategoryId::text) entries.push_back(definition);
    }
    return entries;
}

// Returns a copy, so the result outlives later changes to the timeline. A selected id that no clip
// carries gives the same empty answer as no selection.
std::optional<OverlayClip> selectedOverlayClip(const ProjectState& project) {
    const std::optional<QString>& id = project.selectedOverlayClipId();
    if (!id) return std::nullopt;
    for (const OverlayClip& clip : project.timeline().overlayClips) {
        if (clip.clipId == *id) return clip;
    }
    return std::nullopt;
}

// The order of the tests matters: a failed load gives the notice at once, while idle and
// extracting give none, so it does not show up while data may still arrive.
bool shouldShowGaugesTelemetryNotice(const StudioState& studio, const TelemetryState& telemetry) {
    if (!studio.videoPath()) return false;
    const TelemetryLoadStatus status = telemetry.status();
    if (status == TelemetryLoadStatus::failed) return true;
    if (status == TelemetryLoadStatus::idle || status == TelemetryLoadStatus::extracting) return false;
    // Having repaired data is not enough, the repaired mode must be active too. In another mode
    // the active dataset is judged below, and an unusable one still brings the notice.
    if (telemetry.dataMode() == TelemetryDataMode::repaired && telemetry.hasRepairedData()) return false;
    const std::optional<TelemetryDataset>& dataset = telemetry.activeDataset();
    return !dataset || dataset->healthSummary().status == TelemetryDatasetHealthStatus::unusable;
}

// Width divided by height. A cell 144 wide becomes 155 high at 0.93, 147 at 0.98 and 144 at 1.0.
// No filter counts like aviation.
double overlayLibraryCellRatio(std::optional<OverlayCategoryId> category) {
    if (!category || *category == OverlayCategoryId::aviation) return 0.93;
    if (*category == OverlayCategoryId::snowboarding) return 0.98;
    return 1.0;
}

// ---- Library tile

void OverlayLibraryTile::setDragRunner(DragRunner runner) {
    // An empty runner restores the real drag. The change reaches existing tiles as well, since
    // they look the runner up at each drag.
    overlayTileDragRunner() = runner ? std::move(runner) : [](QDrag& drag) { drag.exec(Qt::CopyAction); };
}

OverlayLibraryTile::OverlayLibraryTile(const OverlayDefinition& definition, ProjectState* project, QWidget* parent)
    : QWidget(parent), definition_(definition), project_(project) {
    setObjectName(QStringLiteral("overlay-tile-") + definition.id);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(definition.label);
    setToolTip(definition.description);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    // The swatch is drawn from sample data and never changes, so the tile paints a picture of it made
    // once per size instead of repainting the gauge on every frame of the panel.
    swatch_ = OverlayPreviewSwatch{.definition = definition}.build(this);
    // The swatch stays hidden because paintEvent renders it into a pixmap; shown, it would paint
    // itself over the tile as a child widget.
    swatch_->hide();
    // The swatch is not in this layout. The stretch pushes the label to the bottom and leaves the
    // room above it that swatchRect computes.
    column->addStretch(1);
    label_ = inspectorLabel(definition.label, 11, QFont::DemiBold, kThemeText, this);
    label_->setAlignment(Qt::AlignHCenter);
    // Lets a press on the label reach the tile, so a drag can start there too.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(label_);
}

// Repeats the layout's numbers, margins of 6 and spacing of 4, and must change with them. A tile
// of 144 x 155 with a label 15 high leaves 132 x 124. A tile too low for its label gives height 0,
// and paintEvent then skips the swatch.
QRect OverlayLibraryTile::swatchRect() const {
    const int labelHeight = label_->sizeHint().height();
    return QRect(6, 6, width() - 12, std::max(0, height() - 12 - 4 - labelHeight));
}

void OverlayLibraryTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1E, 0x29, 0x3B), 1));
    painter.setBrush(QColor(0x11, 0x1C, 0x28));
    // The half-pixel inset centres the one-pixel outline inside the widget, so its edges are not
    // cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QRect target = swatchRect();
    if (target.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    // The picture is measured in device pixels: a target of 132 x 124 at ratio 2 needs 264 x 248.
    // A resize or a move to a screen with another ratio therefore makes a new one.
    if (swatchPicture_.isNull() || swatchPicture_.size() != target.size() * ratio) {
        swatch_->resize(target.size());
        swatchPicture_ = QPixmap(target.size() * ratio);
        // Must be set before rendering, so that the swatch paints in logical coordinates and fills
        // the larger pixmap.
        swatchPicture_.setDevicePixelRatio(ratio);
        swatchPicture_.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the transparent fill, so the tile's own
        // background shows through around the gauge.
        swatch_->render(&swatchPicture_, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    painter.drawPixmap(target.topLeft(), swatchPicture_);
}

void OverlayLibraryTile::mousePressEvent(QMouseEvent* event) {
    // Kept in the tile's coordinates, since it later serves as the hot spot in the tile's drag
    // picture.
    if (event->button() == Qt::LeftButton) pressAt_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void OverlayLibraryTile::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 right and 4
    // down is enough. The button test keeps a position left from an earlier click from starting a
    // drag.
    if (pressAt_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        const QPoint at = *pressAt_;
        // Cleared before the drag runs, so further moves of the same press cannot start a second
        // one.
        pressAt_.reset();
        startDrag(at);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void OverlayLibraryTile::setDragging(bool dragging) {
    dragging_ = dragging;
    if (dragging) {
        // The widget takes ownership of the effect, and setting a null effect deletes it, hence a
        // new one for each drag.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.45);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void OverlayLibraryTile::startDrag(QPoint pointer) {
    // The hover flag is cleared before the drag and again after it, so no drag begins or ends with
    // a hover left over from a drop target.
    if (project_) project_->overlayPreviewDropHoverActive.setValue(false);
    auto* mime = new QMimeData;
    OverlayTimelineDragPayload{.overlayId = definition_.id}.writeTo(*mime);
    QDrag drag(this);
    // The drag object takes ownership of the mime data.
    drag.setMimeData(mime);
    // The feedback is the tile itself, held where the pointer took it.
    drag.setPixmap(grab());
    drag.setHotSpot(pointer);
    // The tile's members are used again once the runner returns, and events handled during the
    // drag may have destroyed the tile by then.
    QPointer<OverlayLibraryTile> self(this);
    // Comes after grab(), so the picture under the pointer is opaque and only the tile left in the
    // panel is dimmed.
    setDragging(true);
    overlayTileDragRunner()(drag);
    if (!self) return;
    setDragging(false);
    if (project_) project_->overlayPreviewDropHoverActive.setValue(false);
}

// ---- Data range

DataRangeSelector::DataRangeSelector(std::function<void(OverlayDataRange)> onChoose, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(inspectorLabel(QStringLiteral("Data range"), 11, QFont::DemiBold, kThemeMuted, this));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    span_ = new FilterChip(QStringLiteral("Overlay span"), this);
    full_ = new FilterChip(QStringLiteral("Full recording"), this);
    row->addWidget(span_);
    row->addWidget(full_);
    row->addStretch(1);
    column->addLayout(row);
    // Both click handlers share one callback, which is called unchecked and so must not be empty.
    // A click only reports the choice; setRange marks the chips.
    auto choose = std::make_shared<std::function<void(OverlayDataRange)>>(std::move(onChoose));
    connect(span_, &QPushButton::clicked, this, [choose] { (*choose)(OverlayDataRange::overlaySpan); });
    connect(full_, &QPushButton::clicked, this, [choose] { (*choose)(OverlayDataRange::fullRecording); });
}

void DataRangeSelector::setRange(OverlayDataRange range) {
    span_->setSelected(range == OverlayDataRange::overlaySpan);
    full_->setSelected(range == OverlayDataRange::fullRecording);
}

// ---- Selected overlay card

QWidget* overlaySettingsEditorFor(ProjectState& project, const OverlayDefinition& definition, const OverlayClip& clip,
                                  QWidget* parent) {
    // Ids are tested before categories, so the g-force meter and the stopwatch get their own
    // answer whatever category they are in.
    if (definition.id == QLatin1String("carGForce")) {
        return inspectorLabel(QStringLiteral("The g-force meter reads the clip's accelerometer; it has no settings of its own."),
                              12, QFont::Normal, kThemeMuted, parent);
    }
    if (definition.id == QLatin1String("stopwatch")) return new StopwatchSettingsEditor(project, clip.clipId, parent);
    // Null means there is nothing to show for this overlay, not even a hint; the caller leaves the
    // editor out.
    if (definition.category == OverlayCategoryId::carTrack) return nullptr;
    if (definition.category == OverlayCategoryId::text) return new TextClipSettingsEditor(project, clip.clipId, parent);
    return inspectorLabel(QStringLiteral("More settings for this overlay are on the way."), 12, QFont::Normal, kThemeMuted, parent);
}

// Keeps the clip's id rather than the clip, which is read only during construction. Later values
// come in through refresh, and edits go to the project by id.
SelectedOverlaySettings::SelectedOverlaySettings(ProjectState& project, const OverlayDefinition& definition,
                                                 const OverlayClip& clip, QWidget* parent)
    : QWidget(parent), project_(&project), clipId_(clip.clipId) {
    setObjectName(QStringLiteral("selected-overlay-") + clip.clipId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* title = new QHBoxLayout();
    auto* dot = new QLabel(this);
    dot->setFixedSize(12, 12);
    // A radius of 6 on a 12-pixel square makes the dot round.
    dot->setStyleSheet(QStringLiteral("border-radius: 6px; background: %1;").arg(categoryAccentColor(definition.category).name()));
    title->addWidget(dot);
    title->addWidget(inspectorLabel(definition.label, 14, QFont::DemiBold, kThemeText, this), 1);
    remove_ = new QToolButton(this);
    remove_->setIcon(inspectorIcon(QStringLiteral("delete"), 18, kThemeMuted));
    remove_->setToolTip(QStringLiteral("Remove overlay clip"));
    remove_->setAccessibleName(QStringLiteral("Remove overlay clip"));
    remove_->setAutoRaise(true);
    remove_->setCursor(Qt::PointingHandCursor);
    title->addWidget(remove_);
    column->addLayout(title);
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (project_) project_->removeOverlayClip(clipId_);
    });
    // The map supports a data range but gets no selector here. Where none is made, dataRange_
    // stays null and refresh skips it.
    if (clip.overlayId != QLatin1String("map") && overlaySupportsDataRange(clip.overlayId)) {
        dataRange_ = new DataRangeSelector([this](OverlayDataRange range) {
            if (project_) project_->setOverlayClipDataRange(clipId_, range);
        }, this);
        column->addWidget(dataRange_);
    }
    editor_ = overlaySettingsEditorFor(project, definition, clip, this);
    if (editor_) column->addWidget(editor_);
    // Runs last because it marks the chip for the stored range, which needs the selector to exist.
    refresh(clip);
}

// Updates the range chips and the stopwatch editor in place. A text editor gets no call from here.
void SelectedOverlaySettings::refresh(const OverlayClip& clip) {
    if (dataRange_) dataRange_->setRange(clip.dataRange);
    if (auto* stopwatch = qobject_cast<StopwatchSettingsEditor*>(editor_)) stopwatch->refresh();
}

// ---- Telemetry notice

GaugesTelemetryNotice::GaugesTelemetryNotice(TelemetryState& telemetry, QWidget* parent)
    : QFrame(parent), telemetry_(&telemetry) {
    // The style sheet selects by this name, which keeps the border and background off the child
    // labels and buttons.
    setObjectName(QStringLiteral("gauges-telemetry-notice"));
    setStyleSheet(QStringLiteral("#gauges-telemetry-notice { background: rgba(245,158,11,0.10); border: 1px solid rgba(245,158,11,0.45); border-radius: 10px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 8);
    column->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(shellIcon(QStringLiteral("warning"), 16, kThemeAmber));
    icon->setFixedSize(16, 16);
    top->addWidget(icon, 0, Qt::AlignTop);
    message_ = inspectorLabel(QString(), 12, QFont::Normal, QColor(0xFD, 0xE6, 0x8A), this);
    top->addWidget(message_, 1);
    column->addLayout(top);
    actions_ = new QWidget(this);
    auto* row = new WrapLayout(actions_, 4);
    tips_ = new QPushButton(QStringLiteral("Telemetry tips"), actions_);
    repair_ = new QPushButton(QStringLiteral("Repair telemetry"), actions_);
    for (QPushButton* button : {tips_, repair_}) {
        button->setFont(designFont(12, QFont::DemiBold));
        button->setStyleSheet(QLatin1String(kNoticeAction));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    column->addWidget(actions_);
    connect(tips_, &QPushButton::clicked, this, [this] {
        if (!telemetry_) return;
        if (const auto actions = telemetry_->helpActions.value()) runHelpAction(actions->openTips, this, "Opening telemetry tips");
    });
    connect(repair_, &QPushButton::clicked, this, [this] {
        if (!telemetry_) return;
        if (const auto actions = telemetry_->helpActions.value()) runHelpAction(actions->repair, this, "Repairing telemetry");
    });
    // Only the help actions are watched here. Changes in the telemetry itself arrive through
    // OverlayPanel::refresh, which calls this refresh while the notice is due.
    connect(&telemetry.helpActions, &ValueNotifierBase::changed, this, &GaugesTelemetryNotice::refresh);
    refresh();
}

void GaugesTelemetryNotice::refresh() {
    if (!telemetry_) return;
    const bool failed = telemetry_->status() == TelemetryLoadStatus::failed;
    message_->setText(failed ? QStringLiteral("This clip has no telemetry data, so telemetry gauges won't have data. Stopwatch still works.")
                             : QStringLiteral("This clip has no usable telemetry, so telemetry gauges won't have data. Stopwatch still works."));
    const bool published = telemetry_->helpActions.value() != nullptr;
    // Hides both buttons together until help actions are published, since a click would have
    // nothing to run.
    actions_->setVisible(published);
    // Repair needs a finished load and no repaired data yet. After a failed load only the tips
    // button remains.
    const bool offerRepair = telemetry_->status() == TelemetryLoadStatus::ready && !telemetry_->hasRepairedData();
    repair_->setVisible(offerRepair);
    repair_->setText(telemetry_->isRepairing() ? QStringLiteral("Repairing\u2026") : QStringLiteral("Repair telemetry"));
    // While a repair runs the button stays in place with its other label but takes no clicks, so
    // it cannot start a second repair.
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
    // The library widgets exist only with this flag and the settings hint only with the other, so
    // refresh must test the flags before touching them.
    if (showLibrary_) {
        empty_ = inspectorLabel(QStringLiteral("No overlays available in this category yet."), 12, QFont::Normal, kThemeMuted, this);
        hint_ = inspectorLabel(QStringLiteral("Drag an overlay into the timeline"), 12, QFont::Normal, kThemeMuted, this);
        grid_ = new QWidget(this);
        gridLayout_ = new QGridLayout(grid_);
        gridLayout_->setContentsMargins(0, 0, 0, 0);
        gridLayout_->setSpacing(kGridGap);
        column->addWidget(empty_);
        column->addWidget(hint_);
        column->addWidget(grid_);
    }
    if (showSettings_) {
        // Adds 14 - 10 = 4 pixels to the column's usual spacing, to set the settings further apart
        // from the library.
        if (showLibrary_) column->addSpacing(14 - column->spacing());
        settingsHint_ = inspectorLabel(QStringLiteral("Select an overlay clip in the timeline to edit its settings."), 12,
                                       QFont::Normal, kThemeMuted, this);
        column->addWidget(settingsHint_);
    }
    connect(&studio, &StudioState::changed, this, &OverlayCardList::refresh);
    connect(&telemetry, &TelemetryState::changed, this, &OverlayCardList::refresh);
    connect(&project, &ProjectState::changed, this, &OverlayCardList::refresh);
    refresh();
}

// Follows the order on screen. The lookup with at() relies on refresh having made a tile for each
// id before the id enters shownIds_.
std::vector<OverlayLibraryTile*> OverlayCardList::visibleTiles() const {
    std::vector<OverlayLibraryTile*> tiles;
    for (const QString& id : shownIds_) tiles.push_back(tiles_.at(id));
    return tiles;
}

void OverlayCardList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTiles();
}

void OverlayCardList::layoutTiles() {
    if (!gridLayout_ || !studio_) return;
    // A list 296 wide gives cells of (296 - 8) / 2 = 144. Below a width of 88 the cells stop
    // shrinking at 40.
    const int cellWidth = std::max(40, (width() - kGridGap) / 2);
    const double ratio = overlayLibraryCellRatio(studio_->gaugesCategoryFilter());
    // Setting fixed sizes starts a new layout pass, which can resize this widget again; leaving
    // early when nothing changed ends that circle.
    if (cellWidth == shownCellWidth_ && ratio == shownRatio_) return;
    shownCellWidth_ = cellWidth;
    shownRatio_ = ratio;
    const QSize cell(cellWidth, int(std::lround(cellWidth / ratio)));
    for (const QString& id : shownIds_) tiles_.at(id)->setFixedSize(cell);
}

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
        // Most refreshes come from changes that leave the category alone, so the grid is touched
        // only when the list of ids or its order differs.
        if (ids != shownIds_) {
            for (const QString& id : shownIds_) {
                OverlayLibraryTile* tile = tiles_.at(id);
                gridLayout_->removeWidget(tile);
                tile->hide();
            }
            // Tiles are made once per overlay and kept, so switching categories only re-places them.
            for (size_t index = 0; index < entries.size(); ++index) {
                // A reference into the map: a new id starts as a null pointer, and the assignment
                // below stores the new tile under that id.
                OverlayLibraryTile*& tile = tiles_[entries[index].id];
                if (!tile) tile = new OverlayLibraryTile(entries[index], project_, grid_);
                // Two columns, filled row by row: index 3 lands in row 1, column 1.
                gridLayout_->addWidget(tile, int(index / 2), int(index % 2));
                tile->show();
            }
            shownIds_ = std::move(ids);
            // Zero can never equal a cell width, which is at least 40, so layoutTiles sizes the
            // newly placed tiles even when width and ratio are unchanged.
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
    // Null both without a selected clip and when the clip's overlay id has no definition; either
    // way no card is shown.
    const OverlayDefinition* definition = clip ? overlayDefinitionById(clip->overlayId) : nullptr;
    // The definition is tested first because a missing one may mean there is no clip to read the
    // id from.
    if (card_ && (!definition || card_->clipId() != clip->clipId)) {
        card_->hide();
        // Deleted later because the change may come from a button inside this card, whose click is
        // still being handled.
        card_->deleteLater();
        card_ = nullptr;
    }
    if (definition && !card_) {
        card_ = new SelectedOverlaySettings(*project_, *definition, *clip, this);
        // The cast relies on the constructor having installed a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->addWidget(card_);
    } else if (card_) {
        // A card that is still here belongs to the selected clip, since the step above dropped it
        // otherwise; the clip is therefore present.
        card_->refresh(*clip);
    }
    settingsHint_->setVisible(!definition && !showLibrary_);
}

// ---- Chips

GaugesFilterChips::GaugesFilterChips(StudioState& studio, QWidget* parent) : QWidget(parent), studio_(&studio) {
    auto* row = new WrapLayout(this, 8);
    const auto add = [&](const QString& label, std::optional<OverlayCategoryId> value) {
        auto* chip = new FilterChip(label, this);
        row->addWidget(chip);
        // The two vectors run in parallel: refresh pairs chip and category by index, so they must
        // grow together.
        chips_.push_back(chip);
        values_.push_back(value);
        connect(chip, &QPushButton::clicked, this, [this, value] {
            if (studio_) studio_->selectOverlayCategory(value);
            refresh();  // a tap on the chosen chip keeps it chosen
        });
    };
    add(QStringLiteral("All"), std::nullopt);
    for (const OverlayCategory& category : overlayCategories()) {
        if (category.id != OverlayCategoryId::text) add(category.label, category.id);
    }
    connect(&studio, &StudioState::changed, this, &GaugesFilterChips::refresh);
    refresh();
}

// An empty filter equals the empty value of the "All" chip, so that chip is selected when no
// category is chosen.
void GaugesFilterChips::refresh() {
    if (!studio_) return;
    const std::optional<OverlayCategoryId> chosen = studio_->gaugesCategoryFilter();
    for (size_t index = 0; index < chips_.size(); ++index) chips_[index]->setSelected(values_[index] == chosen);
}

// ---- Panels

OverlayPanel::OverlayPanel(StudioState& studio, TelemetryState& telemetry, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Gauges"), 320,
                          [state = QPointer<StudioState>(&studio)] {
                              // The callback goes to the base class before studio_ is initialised,
                              // so it carries a guarded pointer of its own.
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
    // Library without settings; the right-hand panel below uses the same list the other way round.
    list_ = new OverlayCardList(studio, telemetry, project, true, false, this);
    body()->addWidget(chips_);
    body()->addWidget(notice_);
    body()->addWidget(list_);
    connect(&studio, &StudioState::changed, this, &OverlayPanel::refresh);
    connect(&telemetry, &TelemetryState::changed, this, &OverlayPanel::refresh);
    connect(&telemetry.helpActions, &ValueNotifierBase::changed, this, &OverlayPanel::refresh);
    refresh();
}

void OverlayPanel::refresh() {
    if (!studio_ || !telemetry_) return;
    // The button needs both a loaded video and published actions, as its click does nothing
    // without them.
    sensors_->setVisible(studio_->videoPath().has_value() && telemetry_->helpActions.value() != nullptr);
    const bool notice = shouldShowGaugesTelemetryNotice(*studio_, *telemetry_);
    // Refreshed before it is shown, so the notice never appears with the message of an earlier
    // state.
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
    // Keeps no state of its own: the list connects itself to the states and follows the selection.
    list_ = new OverlayCardList(studio, telemetry, project, false, true, this);
    body()->addWidget(list_);
}

}  // namespace kestrovan
