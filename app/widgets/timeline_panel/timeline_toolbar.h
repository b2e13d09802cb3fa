#pragma once

// The row at the top of the timeline panel: how many video clips the timeline has and how long it is,
// and the panel's commands as small icon buttons (undo, redo, the split tool, the imports, recording
// and the two zoom steps). It follows the project on every panel build.

#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace kestrovan {

// "N clip(s) · m:ss".
QString timelineSummaryText(int videoClipCount, double timelineEndMs);

class TimelineToolbar : public QWidget {
    Q_OBJECT
public:
    explicit TimelineToolbar(TimelinePanelContext& panel);

    // Enabled states, the summary and the split button's look, from the project as it stands.
    void refresh();

    QLabel* summary() const { return summary_; }
    QToolButton* undoButton() const { return undo_; }
    QToolButton* redoButton() const { return redo_; }
    QToolButton* splitButton() const { return split_; }
    QToolButton* recordButton() const { return record_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QToolButton* zoomInButton() const { return zoomIn_; }

signals:
    // The panel's imports answer these.
    void importGpsRequested();
    void importAudioRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* addButton(const QString& name, const QString& icon, const QString& tooltip);
    void setButtonLook(QToolButton* button, const QString& icon, QRgb iconColor, QColor background);

    TimelinePanelContext& panel_;
    QLabel* summary_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
    QToolButton* split_ = nullptr;
    QToolButton* importGps_ = nullptr;
    QToolButton* importAudio_ = nullptr;
    QToolButton* record_ = nullptr;
    QToolButton* zoomOut_ = nullptr;
    QToolButton* zoomIn_ = nullptr;
};

// Places the toolbar over the panel's top row and refreshes it after every build.
class TimelineToolbarLayer : public TimelinePanelLayer {
public:
    explicit TimelineToolbarLayer(TimelinePanelContext& panel);
    ~TimelineToolbarLayer() override;
    void rebuilt() override;
    TimelineToolbar* toolbar() const { return toolbar_; }

private:
    TimelineToolbar* toolbar_;
    QMetaObject::Connection flagConnection_;
};

}  // namespace kestrovan
