/*
 * Builds the strip along the top of the timeline panel and keeps it in step with the project.
 * Clicks go straight to the project, the studio state, the panel state or the split tool, except
 * for the two imports, which leave as signals. Those targets are looked up through the panel
 * context at the moment of the click, so an absent one makes the click do nothing. refresh() works
 * the other way and copies the project's and the split tool's current state into the widgets; the
 * layer calls it after a panel build and when the split tool flag changes.
 */
#include "app/widgets/timeline_panel/timeline_toolbar.h"
#include "app/widgets/common/theme.h"

#include "app/widgets/timeline_panel/timeline_gps_lane.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_split_tool.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cmath>

namespace kestrovan {
namespace {


}  // namespace

QString timelineSummaryText(int videoClipCount, double timelineEndMs) {
    // One clip takes the singular; 0 and 2 both give "clips", so an empty timeline starts with "0
    // clips".
    return QString::number(videoClipCount) + (videoClipCount == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips")) +
           QStringLiteral(" \u00B7 ") + formatClipDuration(timelineEndMs);
}

TimelineToolbar::TimelineToolbar(TimelinePanelContext& panel) : QWidget(&panel.widget()), panel_(panel) {
    setObjectName(QStringLiteral("timeline-toolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("timeline-toolbar-icon"));
    icon->setPixmap(shellIcon(QStringLiteral("timeline"), 16, QColor::fromRgba(kThemeAccentRgb), devicePixelRatioF()));
    row->addWidget(icon);
    row->addSpacing(8);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("timeline-toolbar-summary"));
    summary_->setFont(designFont(kThemeFontBody));
    // The mask drops the alpha byte and the arg pads to six hex digits with zeros, so a masked
    // value of 0x0A0B0C gives #0a0b0c and not the shorter a0b0c.
    summary_->setStyleSheet(QStringLiteral("color: #%1;").arg(kThemeSoftTextRgb & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    row->addWidget(summary_);
    row->addSpacing(8);
    undo_ = addButton(QStringLiteral("undo"), QStringLiteral("undo"), QStringLiteral("Undo"));
    redo_ = addButton(QStringLiteral("redo"), QStringLiteral("redo"), QStringLiteral("Redo"));
    row->addWidget(undo_);
    row->addWidget(redo_);
    row->addSpacing(4);
    split_ = addButton(QStringLiteral("split"), QStringLiteral("content_cut"), QStringLiteral("Split tool"));
    row->addWidget(split_);
    // The stretch takes the spare width: what was added before it stays at the left, and the
    // buttons after it sit at the right end.
    row->addStretch(1);
    importGps_ = addButton(QStringLiteral("import-gps"), QStringLiteral("route"), QStringLiteral("Import GPS"));
    importAudio_ = addButton(QStringLiteral("import-audio"), QStringLiteral("audio_file"), QStringLiteral("Import audio"));
    record_ = addButton(QStringLiteral("record-audio"), QStringLiteral("mic_none"), QStringLiteral("Record audio"));
    zoomOut_ = addButton(QStringLiteral("zoom-out"), QStringLiteral("zoom_out"), QStringLiteral("Zoom out"));
    zoomIn_ = addButton(QStringLiteral("zoom-in"), QStringLiteral("zoom_in"), QStringLiteral("Zoom in"));
    for (QToolButton* b : {importGps_, importAudio_, record_, zoomOut_, zoomIn_}) row->addWidget(b);

    connect(undo_, &QToolButton::clicked, this, [this] {
        // Checked again here because the enabled state dates from the last refresh() and the
        // project may have moved on since.
        if (ProjectState* p = panel_.project(); p && p->canUndo()) p->undo();
    });
    connect(redo_, &QToolButton::clicked, this, [this] {
        if (ProjectState* p = panel_.project(); p && p->canRedo()) p->redo();
    });
    connect(split_, &QToolButton::clicked, this, [this] {
        // The tool is searched for on click, so the toolbar doesn't depend on the order in which
        // the panel's layers are made.
        if (auto* tool = panel_.findLayer<TimelineSplitTool>()) tool->toggleSplitTool();
    });
    connect(importGps_, &QToolButton::clicked, this, &TimelineToolbar::importGpsRequested);
    connect(importAudio_, &QToolButton::clicked, this, &TimelineToolbar::importAudioRequested);
    connect(record_, &QToolButton::clicked, this, [this] {
        if (StudioState* studio = panel_.studio()) studio->showRecordRightPanel();
    });
    connect(zoomOut_, &QToolButton::clicked, this, [this] {
        if (TimelinePanelState* s = panel_.state()) s->zoomOut();
    });
    connect(zoomIn_, &QToolButton::clicked, this, [this] {
        if (TimelinePanelState* s = panel_.state()) s->zoomIn();
    });
    // Comes last, since it writes to the summary and the buttons made above.
    refresh();
}

QToolButton* TimelineToolbar::addButton(const QString& name, const QString& icon, const QString& tooltip) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("timeline-toolbar-") + name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the panel keeps the keyboard
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(28, 28);
    setButtonLook(button, icon, kThemeMutedRgb, Qt::transparent);
    return button;
}

// Draws the icon in the given colour and sets the background, keeping the colours last used as
// properties on the button. The icon name isn't part of the comparison below, which works because
// the callers keep one icon per button.
void TimelineToolbar::setButtonLook(QToolButton* button, const QString& icon, QRgb iconColor, QColor background) {
    const QColor color = QColor::fromRgba(iconColor);
    // Skips the redraw and the new style sheet when the look is unchanged. A new button has no
    // icon and no stored colours, so its first call goes through.
    if (button->property("iconColor").value<QColor>() == color && button->property("backgroundColor").value<QColor>() == background &&
        !button->icon().isNull())
        return;
    QIcon drawn;
    drawn.addPixmap(shellIcon(icon, 16, color, devicePixelRatioF()), QIcon::Normal);
    QColor disabled = color;
    // A disabled button shows the same icon at 38% opacity; without a pixmap of its own for that
    // mode, Qt would derive one in the style's manner.
    disabled.setAlphaF(0.38f);
    drawn.addPixmap(shellIcon(icon, 16, disabled, devicePixelRatioF()), QIcon::Disabled);
    button->setIcon(drawn);
    button->setProperty("iconColor", color);
    button->setProperty("backgroundColor", background);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }")
                              .arg(kThemeRadiusSmall)
                              .arg(themeCss(background.rgba())));
}

void TimelineToolbar::refresh() {
    ProjectState* project = panel_.project();
    const TimelinePanelState* state = panel_.state();
    // No project counts as an empty timeline: 0 clips, length 0, and undo, redo and split
    // disabled.
    const int clips = project ? int(project->timeline().videoClips.size()) : 0;
    summary_->setText(timelineSummaryText(clips, project ? project->timeline().endMs() : 0));
    undo_->setEnabled(project && project->canUndo());
    redo_->setEnabled(project && project->canRedo());
    split_->setEnabled(clips >= 1);
    const bool splitting = state && state->splitToolActive.value();
    split_->setToolTip(splitting ? QStringLiteral("Exit split tool") : QStringLiteral("Split tool"));
    // The active tool gets an accent icon on a 12% accent tint. Leaving it passes the same colours
    // as addButton() did, which restores the plain look.
    QColor tint = QColor::fromRgba(kThemeAccentRgb);
    tint.setAlphaF(0.12f);
    setButtonLook(split_, QStringLiteral("content_cut"), splitting ? kThemeAccentRgb : kThemeMutedRgb,
                  splitting ? tint : QColor(Qt::transparent));
}

void TimelineToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kThemeToolbarRgb));
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(kThemeDividerRgb));
}

// ---------------------------------------------------------------------------------------------

TimelineToolbarLayer::TimelineToolbarLayer(TimelinePanelContext& panel)
    : TimelinePanelLayer(panel), toolbar_(new TimelineToolbar(panel)) {
    toolbar_->setGeometry(0, 0, panel.widget().width(), int(toolbarHeight));
    // A child widget made after its parent is on screen stays hidden until it is shown.
    toolbar_->show();
    // The split tool can be switched between two builds, so its flag refreshes the toolbar
    // directly. Without a panel state there is no flag to follow and the connection stays empty.
    if (TimelinePanelState* state = panel.state())
        flagConnection_ = QObject::connect(&state->splitToolActive, &ValueNotifierBase::changed, toolbar_,
                                           [t = toolbar_] { t->refresh(); });
}

TimelineToolbarLayer::~TimelineToolbarLayer() {
    // The lambda holds a bare pointer to the toolbar, so the connection is cut before the delete.
    // Deleting the widget also takes it off its parent's child list, so the panel won't delete it
    // a second time.
    QObject::disconnect(flagConnection_);
    delete toolbar_;
}

void TimelineToolbarLayer::rebuilt() {
    // The width is read anew on a build, so the toolbar follows a resized panel.
    toolbar_->setGeometry(0, 0, panel().widget().width(), int(toolbarHeight));
    toolbar_->refresh();
}

}  // namespace kestrovan
