/*
 * Lets the user edit one stopwatch overlay clip, found by its id in the project's timeline. The
 * constructor builds the sections in turn and only then refreshes them, because refreshing touches
 * the widgets of all of them. Setting changes take the clip's current data, copy it with one field
 * replaced and hand it back to the project; start, stop and reset are instead sent as marker
 * actions. A full refresh copies the clip into the controls, while a playhead move updates only
 * the reading, its status and its two buttons. An opacity drag keeps extra state, so that it
 * counts as a single gesture.
 */
#include "app/widgets/inspector/stopwatch_settings_editor.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"

#include "app/state/project_state.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/overlays/stopwatch_overlay_painter.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The slider holds whole numbers, so an opacity of 0 to 1 is stored in thousandths: position 250
// is 0.25, and opacity 0.355 puts the thumb at 355.
constexpr int kOpacitySteps = 1000;

struct DesignName {
    StopwatchDesign design;
    const char* name;
};
constexpr DesignName kDesigns[] = {{StopwatchDesign::compact, "Compact Chronograph"},
                                   {StopwatchDesign::strip, "Chronograph Strip"},
                                   {StopwatchDesign::detailed, "Detailed Chronograph"}};

// There is no default case, so a compiler can warn when a new action lacks a label. A value
// outside the four cases falls through to the empty string.
QString actionLabel(StopwatchAction action) {
    switch (action) {
    case StopwatchAction::start: return QStringLiteral("Start / resume");
    case StopwatchAction::stop: return QStringLiteral("Stop");
    case StopwatchAction::reset: return QStringLiteral("Reset");
    case StopwatchAction::restore: return QStringLiteral("Timing after edit");
    }
    return {};
}

QFrame* stopwatchDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(kThemeDividerRgb)));
    return line;
}

QString stopwatchOutlinedButtonSheet() {
    // The first two arg calls fill %1 and %2, and the last fills %3 to %5 in one go. Each call
    // takes the lowest markers still left, so the order of the calls has to follow the numbering.
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2px; padding: 6px 12px; color: %3; background: transparent; }"
                          "QPushButton:disabled { color: %4; border-color: %5; }")
        .arg(themeCss(kThemeBorderRgb))
        .arg(kThemeRadiusControl)
        .arg(themeCss(kThemeTextRgb), themeCss(kThemeTextRgb, 0.35), themeCss(kThemeBorderRgb, 0.5));
}
QString stopwatchFilledButtonSheet() { return inspectorFilledButtonSheet(QStringLiteral("6px 12px")); }
QString stopwatchTextButtonSheet() {
    return QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: %1; background: transparent; text-align: left; }")
        .arg(themeCss(kThemePrimaryRgb));
}

}  // namespace

// ---- Design tile

StopwatchDesignTile::StopwatchDesignTile(StopwatchDesign design, const QString& name, QWidget* parent)
    : QAbstractButton(parent), design_(design) {
    setText(name);
    setAccessibleName(name);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(designFont(kThemeFontCaption, QFont::DemiBold));
}

void StopwatchDesignTile::setData(const StopwatchOverlayData& data) {
    // The tile takes over the clip's look but puts in its own design and a single start marker at
    // 0. The picture is therefore of a running stopwatch whatever the clip's real markers are, and
    // editing those markers alone does not change it.
    StopwatchOverlayData next = data.copyWith({.design = design_, .markers = std::vector<StopwatchMarker>{{0, StopwatchAction::start, 0, false}}});
    // The editor's refresh() calls this for each tile on each pass, so an equal preview returns
    // before it costs a repaint.
    if (next == preview_) return;
    preview_ = std::move(next);
    update();
}

// The extra 12 leaves 6 pixels on both sides of the preview. The extra 34 is 6 above it and 28
// below for the name; paintEvent() uses the same 6 at the top.
QSize StopwatchDesignTile::sizeHint() const { return {previewWidth + 12, previewHeight + 34}; }

void StopwatchDesignTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one pixel pen is centred on its path, so the half pixel inset puts the border on whole
    // pixels and keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(isChecked() ? kThemePrimary : kThemeBorder, 1));
    painter.setBrush(isChecked() ? QColor(0x21, 0x35, 0x42) : QColor(0x11, 0x1C, 0x28));
    painter.drawRoundedRect(box, 8, 8);
    const QRectF previewRect((width() - previewWidth) / 2.0, 6, previewWidth, previewHeight);
    // The shift and the clip apply to the preview alone. Without the matching restore, the name
    // and the tick below would be drawn offset and cut off at the preview's edges.
    painter.save();
    painter.translate(previewRect.topLeft());
    painter.setClipRect(QRectF(0, 0, previewWidth, previewHeight));
    StopwatchOverlayPainter(preview_, previewTimeMs).paint(painter, previewRect.size());
    painter.restore();
    painter.setPen(kThemeText);
    painter.setFont(font());
    // The name's box starts 2 pixels under the preview and ends 2 above the tile's bottom edge. At
    // the hinted height that leaves 24 pixels, into which longer names wrap.
    painter.drawText(QRectF(4, previewRect.bottom() + 2, width() - 8, height() - previewRect.bottom() - 4),
                     Qt::AlignCenter | Qt::TextWordWrap, text());
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kThemePrimary);
        // The badge is centred 10 pixels in from the top right corner with a radius of 6, and the
        // tick's three points are measured from the same corner, so both stay together when the
        // layout widens the tile.
        painter.drawEllipse(QPointF(width() - 10, 10), 6, 6);
        painter.setPen(QPen(kThemeOnAccent, 1.6));
        painter.drawPolyline(QPolygonF({QPointF(width() - 13, 10), QPointF(width() - 10.5, 12.5), QPointF(width() - 7, 8)}));
    }
}

// ---- Accent button

AccentColorButton::AccentColorButton(uint32_t color, const QString& name, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setCheckable(true);
    setToolTip(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(side, side);
}

void AccentColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // fromRgba keeps the alpha byte of the 0xAARRGGBB value, which the plain QColor constructor
    // for such a value would ignore.
    const QColor fill = QColor::fromRgba(color_);
    painter.setPen(QPen(isChecked() ? QColor(Qt::white) : kThemeBorder, isChecked() ? 2 : 1));
    painter.setBrush(fill);
    // The 2 pixel inset leaves room for the checked ring: its pen is 2 wide and reaches 1 pixel
    // beyond the ellipse, which would otherwise be cut off at the widget's edge.
    painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    if (isChecked()) {
        painter.setPen(QPen(kThemeOnAccent, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double c = side / 2.0;
        painter.drawPolyline(QPolygonF({QPointF(c - 7, c), QPointF(c - 2, c + 5), QPointF(c + 7, c - 5)}));
    }
}

// ---- Editor

const std::array<StopwatchSettingsEditor::Accent, 5>& StopwatchSettingsEditor::accents() {
    // Built on the first call and shared afterwards. Colours are 0xAARRGGBB, and refresh()
    // compares them exactly with the clip's accent, so a clip whose accent is not in this table
    // shows no button checked.
    static const std::array<Accent, 5> table{{{0xFFFFB764, "Amber"},
                                              {0xFF7FE7EE, "Cyan"},
                                              {0xFFFFFFFF, "White"},
                                              {0xFFB8F57A, "Lime"},
                                              {0xFFFF8585, "Coral"}}};
    return table;
}

// The live reading and its two buttons.
void StopwatchSettingsEditor::addLiveSection(QVBoxLayout* column) {
    time_ = new QLabel(content_);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint makes Qt look for another fixed width font,
    // so the reading does not shift sideways as its digits change.
    mono.setStyleHint(QFont::Monospace);
    setFontLogicalPixels(mono, 30);
    mono.setWeight(QFont::DemiBold);
    time_->setFont(mono);
    time_->setStyleSheet(QStringLiteral("color: %1;").arg(themeCss(kThemeTitleTextRgb)));
    column->addWidget(time_);
    status_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeMuted, content_);
    column->addWidget(status_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kThemeSpacing);
    main_ = new QPushButton(content_);
    main_->setStyleSheet(stopwatchFilledButtonSheet());
    main_->setCursor(Qt::PointingHandCursor);
    reset_ = new QPushButton(inspectorIcon(QStringLiteral("restart"), 16, kThemeText), QStringLiteral("Reset here"), content_);
    reset_->setStyleSheet(stopwatchOutlinedButtonSheet());
    reset_->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(main_, 1);
    buttons->addWidget(reset_, 1);
    column->addLayout(buttons);
    // The action comes from a fresh reading at the moment of the click, not from the button's
    // text. With the clip starting at 10000 ms and the playhead at 12000, the state is read at
    // 2000 ms into the clip; if it is running there, a stop marker is added, otherwise a start
    // marker.
    connect(main_, &QPushButton::clicked, this, [this] {
        const std::optional<OverlayClip> current = clip();
        if (!current || !project_) return;
        const StopwatchReading reading = StopwatchReading::at(data(*current), project_->playheadMs() - current->timelineStartMs);
        project_->addStopwatchMarker(clipId_, reading.running ? StopwatchAction::stop : StopwatchAction::start);
    });
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (project_) project_->addStopwatchMarker(clipId_, StopwatchAction::reset);
    });
}

void StopwatchSettingsEditor::addDesignSection(QVBoxLayout* column) {
    column->addWidget(themeLabel(QStringLiteral("Design"), kThemeFontSmall, QFont::DemiBold, kThemeMuted, content_));
    auto* designs = new QHBoxLayout();
    designs->setSpacing(kThemeSpacing);
    for (const DesignName& entry : kDesigns) {
        auto* tile = new StopwatchDesignTile(entry.design, QLatin1String(entry.name), content_);
        designTiles_.push_back(tile);
        designs->addWidget(tile, 1);
        // A checkable button toggles itself when clicked, so clicking the design already in use
        // would uncheck it. The closing refresh() sets the tiles from the clip again, which also
        // unchecks the previous design. The design is captured by value because the loop variable
        // is gone by the time of a click.
        connect(tile, &QAbstractButton::clicked, this, [this, design = entry.design] {
            if (refreshing_) return;
            if (const auto current = clip()) write(data(*current).copyWith({.design = design}), QStringLiteral("design"));
            refresh();
        });
    }
    column->addLayout(designs);
}

void StopwatchSettingsEditor::addPrecisionRow(QVBoxLayout* column) {
    auto* precisionRow = new QHBoxLayout();
    precisionRow->addWidget(themeLabel(QStringLiteral("Precision"), kThemeFontBody, QFont::Medium, kThemeText, content_));
    precision_ = new QComboBox(content_);
    precision_->setAccessibleName(QStringLiteral("Precision"));
    // Each entry carries its enum value as item data. Both the handler below and refresh() go by
    // that value, so the entries can be reordered without changing what they mean.
    precision_->addItem(QStringLiteral("Seconds"), int(StopwatchPrecision::seconds));
    precision_->addItem(QStringLiteral("Tenths"), int(StopwatchPrecision::tenths));
    precision_->addItem(QStringLiteral("Hundredths"), int(StopwatchPrecision::hundredths));
    precisionRow->addWidget(precision_, 1);
    column->addLayout(precisionRow);
    // activated is sent only when the user picks an entry, not when refresh() calls
    // setCurrentIndex, so showing a clip's precision does not write it back.
    connect(precision_, &QComboBox::activated, this, [this](int index) {
        if (refreshing_ || index < 0) return;
        const QVariant chosen = precision_->itemData(index);
        if (!chosen.isValid()) return;
        if (const auto current = clip()) {
            write(data(*current).copyWith({.precision = StopwatchPrecision(chosen.toInt())}), QStringLiteral("precision"));
        }
    });
}

void StopwatchSettingsEditor::addAccentSection(QVBoxLayout* column) {
    column->addWidget(themeLabel(QStringLiteral("Accent color"), kThemeFontSmall, QFont::DemiBold, kThemeMuted, content_));
    auto* accentRow = new QHBoxLayout();
    accentRow->setSpacing(10);
    for (const Accent& accent : accents()) {
        auto* button = new AccentColorButton(accent.color, QLatin1String(accent.name), content_);
        accentButtons_.push_back(button);
        accentRow->addWidget(button);
        // As with the design tiles, refresh() undoes the button's own toggle and leaves checked
        // only the button whose colour the clip now has.
        connect(button, &QAbstractButton::clicked, this, [this, color = accent.color] {
            if (refreshing_) return;
            if (const auto current = clip()) write(data(*current).copyWith({.accentColor = color}), QStringLiteral("accent"));
            refresh();
        });
    }
    accentRow->addStretch(1);
    column->addLayout(accentRow);
}

// The background opacity: the stopwatch follows the thumb; the gesture is one change, reported once.
void StopwatchSettingsEditor::addOpacitySection(QVBoxLayout* column) {
    opacityLabel_ = themeLabel(QString(), kThemeFontBody, QFont::Medium, kThemeText, content_);
    column->addWidget(opacityLabel_);
    opacity_ = new QSlider(Qt::Horizontal, content_);
    opacity_->setRange(0, kOpacitySteps);
    opacity_->setPageStep(kOpacitySteps / 10);
    opacity_->setAccessibleName(QStringLiteral("Background opacity"));
    column->addWidget(opacity_);
    reportSliderGestures(opacity_, {.begin =
                                        [this] {
                                            const std::optional<OverlayClip> current = clip();
                                            // Remembers the opacity from before the drag for the
                                            // comparison at its end. If the clip is gone this
                                            // stays empty, and the end then reports nothing.
                                            gestureStartOpacity_ = current ? std::optional(data(*current).backgroundOpacity) : std::nullopt;
                                            gesture_.begin();
                                        },
                                    .move =
                                        [this](int position) {
                                            const double value = position / double(kOpacitySteps);
                                            // Held for the length of the drag so that a refresh()
                                            // coming in the middle labels the thumb's value and
                                            // not one read from the clip.
                                            dragOpacity_ = value;
                                            showOpacity(value);
                                            // Each move writes to the clip so that the overlay
                                            // follows the thumb. These writes fall between the
                                            // gesture's begin and end and use the same setting
                                            // name as the final report.
                                            if (const auto current = clip())
                                                write(data(*current).copyWith({.backgroundOpacity = value}), QStringLiteral("background"));
                                        },
                                    .end = [this](int) {
                                        gesture_.end();
                                        // Has to be cleared before the refresh() below, which
                                        // prefers this value over the clip's own and would
                                        // otherwise go on showing the drag.
                                        dragOpacity_.reset();
                                        // The one report of the gesture, when it changed the clip.
                                        const std::optional<OverlayClip> current = clip();
                                        // Compares the clip with its value from before the drag,
                                        // not with the last move. Dragging from 0.25 to 0.6 and
                                        // back to 0.25 therefore reports nothing, while stopping
                                        // at 0.6 reports once.
                                        if (current && project_ && gestureStartOpacity_ &&
                                            data(*current).backgroundOpacity != *gestureStartOpacity_)
                                            project_->reportStopwatchSetting(data(*current), QStringLiteral("background"));
                                        gestureStartOpacity_.reset();
                                        refresh();
                                    }});
}

void StopwatchSettingsEditor::addMarkersSection(QVBoxLayout* column) {
    // The divider, caption and rows share this parent, so rebuildMarkers() can hide the whole
    // section at once when the clip has no markers.
    markersSection_ = new QWidget(content_);
    auto* markers = new QVBoxLayout(markersSection_);
    markers->setContentsMargins(0, 0, 0, 0);
    markers->setSpacing(kThemeSpacingTight);
    markers->addWidget(stopwatchDivider(markersSection_));
    auto* caption = new QHBoxLayout();
    caption->addWidget(themeLabel(QStringLiteral("Timing markers"), kThemeFontSmall, QFont::DemiBold, kThemeMuted, markersSection_), 1);
    clear_ = new QPushButton(QStringLiteral("Clear timing"), markersSection_);
    clear_->setStyleSheet(stopwatchTextButtonSheet());
    clear_->setCursor(Qt::PointingHandCursor);
    caption->addWidget(clear_);
    markers->addLayout(caption);
    markerList_ = new QVBoxLayout();
    markerList_->setSpacing(2);
    markers->addLayout(markerList_);
    column->addWidget(markersSection_);
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (const auto current = clip()) {
            // An empty list is passed explicitly: a field left out of copyWith keeps its value, as
            // the other edits rely on. All markers go in one write, and the design, colour and
            // opacity stay.
            write(data(*current).copyWith({.markers = std::vector<StopwatchMarker>{}}), QStringLiteral("clear"));
        }
    });
}

StopwatchSettingsEditor::StopwatchSettingsEditor(ProjectState& project, const QString& clipId, QWidget* parent)
    : QWidget(parent), project_(&project), clipId_(clipId), gesture_(&project, nullptr) {
    setObjectName(QStringLiteral("stopwatch-settings-") + clipId);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // All sections live in this inner widget, so refresh() can hide them together while the editor
    // itself keeps its place in the parent's layout.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(themeLabel(QStringLiteral("Stopwatch"), kThemeFontTitle, QFont::DemiBold, kThemeText, content_));
    column->addWidget(themeLabel(QStringLiteral("Start and stop at moments in your video. No GPS required."), kThemeFontBody,
                                     QFont::Normal, kThemeMuted, content_));

    addLiveSection(column);
    addDesignSection(column);
    addPrecisionRow(column);
    addAccentSection(column);
    addOpacitySection(column);
    addMarkersSection(column);

    // Connected after the sections exist, since refreshLive() uses their labels and buttons. Only
    // the live part follows the playhead; a change to the clip made elsewhere shows in the other
    // controls only when refresh() is called.
    connect(&project.playheadNotifier, &ValueNotifierBase::changed, this, &StopwatchSettingsEditor::refreshLive);
    refresh();
}

// Searches the timeline anew on each call and returns a copy, so callers hold a snapshot that a
// later write cannot invalidate. The result is empty once the clip or the project is gone, and
// callers must check for that.
std::optional<OverlayClip> StopwatchSettingsEditor::clip() const {
    if (!project_) return std::nullopt;
    for (const OverlayClip& candidate : project_->timeline().overlayClips) {
        if (candidate.clipId == clipId_) return candidate;
    }
    return std::nullopt;
}

// A clip without stopwatch data is shown with the defaults. The first edit then writes a full set,
// the defaults with one field changed.
StopwatchOverlayData StopwatchSettingsEditor::data(const OverlayClip& clip) const {
    return clip.stopwatch.value_or(StopwatchOverlayData::defaults());
}

// The path for changes to stored settings. The setting name tells the project which field was
// edited, as in "design" or "remove_marker".
void StopwatchSettingsEditor::write(const StopwatchOverlayData& next, const QString& setting) {
    if (project_) project_->updateStopwatch(clipId_, next, setting);
}

void StopwatchSettingsEditor::showOpacity(double value) {
    opacityLabel_->setText(QStringLiteral("Background opacity ") + QString::number(std::lround(value * 100)) + QLatin1Char('%'));
}

// Runs on each playhead change, so it compares the time and the button label before setting them.
// When the clip is gone it leaves the old texts alone, as refresh() hides them.
void StopwatchSettingsEditor::refreshLive() {
    const std::optional<OverlayClip> current = clip();
    if (!current || !project_) return;
    const StopwatchOverlayData shown = data(*current);
    const double playhead = project_->playheadMs();
    const double start = current->timelineStartMs, end = current->timelineEndMs;
    const StopwatchReading reading = StopwatchReading::at(shown, playhead - start);
    // Both ends count as inside. For a clip from 10000 to 15000 ms, a playhead at exactly 15000 is
    // still in it.
    const bool inside = start <= playhead && playhead <= end;
    const QString time = formatStopwatchTime(shown.precision, reading.elapsedMs);
    if (time_->text() != time) time_->setText(time);
    status_->setText(!inside ? QStringLiteral("Move the playhead into this stopwatch clip.")
                     : reading.running ? QStringLiteral("Running at playhead")
                                       : QStringLiteral("Stopped at playhead"));
    // A stopped watch with time on it offers to resume; one at zero offers to start. Both lead to
    // the same start action in the click handler.
    const QString label = reading.running ? QStringLiteral("Stop here")
                          : reading.elapsedMs > 0 ? QStringLiteral("Resume here")
                                                  : QStringLiteral("Start here");
    // The icon depends only on whether the watch runs, and the label differs between those two
    // states, so a changed label is enough to know when the icon may need replacing.
    if (main_->text() != label) {
        main_->setText(label);
        main_->setIcon(inspectorIcon(reading.running ? QStringLiteral("stop") : QStringLiteral("play"), 16, kThemeOnAccent));
    }
    // At the clip's very end there is no time left to measure, so a stopped watch cannot be
    // started there, but a running one can still be stopped. Reset stays available at that point.
    main_->setEnabled(inside && !(playhead == end && !reading.running));
    reset_->setEnabled(inside);
}

void StopwatchSettingsEditor::refresh() {
    const std::optional<OverlayClip> current = clip();
    content_->setVisible(current.has_value());
    if (!current) {
        // Hiding the content is not enough to give up the space in every layout, so the height is
        // pinned to 0 as well.
        setFixedHeight(0);
        return;
    }
    // setFixedHeight sets both the minimum and the maximum, so both have to be released before a
    // clip that has come back can be shown at its natural height.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // While this is set, the design, precision and accent handlers return at once, so filling the
    // controls cannot be taken for an edit.
    refreshing_ = true;
    const StopwatchOverlayData shown = data(*current);
    for (StopwatchDesignTile* tile : designTiles_) {
        tile->setData(shown);
        tile->setChecked(tile->design() == shown.design);
    }
    // findData gives -1 for a precision that has no entry, and setting that index leaves the box
    // with nothing selected.
    const int precisionIndex = precision_->findData(int(shown.precision));
    if (precision_->currentIndex() != precisionIndex) precision_->setCurrentIndex(precisionIndex);
    for (AccentColorButton* button : accentButtons_) button->setChecked(button->color() == shown.accentColor);
    const double opacity = dragOpacity_.value_or(shown.backgroundOpacity);
    showOpacity(opacity);
    // The thumb is left alone while the user holds it. Otherwise it is moved with its signals
    // blocked, so that the new position does not look like a user's change. The clamp keeps a
    // stored value outside 0 to 1 within the slider's range.
    if (!opacity_->isSliderDown()) {
        const QSignalBlocker quiet(opacity_);
        opacity_->setValue(int(std::lround(std::clamp(opacity, 0.0, 1.0) * kOpacitySteps)));
    }
    refreshing_ = false;
    rebuildMarkers(*current, shown);
    refreshLive();
}

void StopwatchSettingsEditor::rebuildMarkers(const OverlayClip& current, const StopwatchOverlayData& shown) {
    markersSection_->setVisible(!shown.markers.empty());
    // The rows show timeline times, so they depend on the clip's start as well as on its markers.
    // Moving the clip from 10000 to 12000 ms changes each row although the markers are equal;
    // changing only the opacity leaves the rows as they are.
    if (shownMarkers_ == shown.markers && shownStartMs_ == current.timelineStartMs) return;
    shownMarkers_ = shown.markers;
    shownStartMs_ = current.timelineStartMs;
    // A row may be the one whose button is being handled right now, so rows go later.
    for (auto& [seek, remove] : markerRows_) {
        QWidget* row = seek->parentWidget();
        // deleteLater waits for the event loop, so the old row is hidden now to keep it from
        // showing beside its replacement.
        row->hide();
        row->deleteLater();
    }
    // The buttons are children of the rows and will be deleted with them, so these pointers must
    // not outlive this pass.
    markerRows_.clear();
    for (size_t index = 0; index < shown.markers.size(); ++index) {
        const StopwatchMarker& marker = shown.markers[index];
        auto* row = new QWidget(markersSection_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // Marker times count from the clip's start: a marker at 2500 ms in a clip starting at
        // 10000 is listed, and sought, at 12500.
        const double timelineMs = current.timelineStartMs + marker.timeMs;
        auto* seek = new QPushButton(actionLabel(marker.action) + QStringLiteral(" · ") +
                                         formatStopwatchTime(StopwatchPrecision::hundredths, timelineMs),
                                     row);
        seek->setStyleSheet(stopwatchTextButtonSheet());
        seek->setCursor(Qt::PointingHandCursor);
        auto* remove = new QPushButton(inspectorIcon(QStringLiteral("close"), 14, kThemeMuted), QString(), row);
        remove->setToolTip(QStringLiteral("Remove marker"));
        remove->setAccessibleName(QStringLiteral("Remove marker"));
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        line->addWidget(seek, 1);
        line->addWidget(remove);
        markerList_->addWidget(row);
        markerRows_.emplace_back(seek, remove);
        connect(seek, &QPushButton::clicked, this, [this, timelineMs] {
            if (!project_) return;
            // A marker can lie outside the timeline, so the target is limited to it: 12500 in a
            // timeline ending at 12000 seeks to 12000. The inner max keeps the upper bound from
            // falling below 0, for which std::clamp is undefined.
            const double target = std::clamp(timelineMs, 0.0, std::max(0.0, project_->timeline().endMs()));
            runInBackground(project_->seekPreview(target), "Seeking to a stopwatch marker");
        });
        connect(remove, &QPushButton::clicked, this, [this, index] {
            const auto latest = clip();
            if (!latest) return;
            std::vector<StopwatchMarker> markers = data(*latest).markers;
            // The index dates from when the row was built, while the markers are read again at the
            // click. If the list has become shorter since, an index past its end is ignored
            // instead of erasing out of bounds.
            if (index >= markers.size()) return;
            markers.erase(markers.begin() + long(index));
            write(data(*latest).copyWith({.markers = std::move(markers)}), QStringLiteral("remove_marker"));
        });
    }
}

}  // namespace kestrovan
