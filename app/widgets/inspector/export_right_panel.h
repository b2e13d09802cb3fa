/*
 * Declares the export panel, the set of states it watches and the callbacks its buttons start. The
 * panel holds no export state of its own: refresh() reads the states and updates the widgets, and
 * the accessors hand out those widgets without giving up ownership.
 */
#pragma once

// The right "Export" panel: resolution, the export button, progress, cancel, the outcome and Relink.

#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrovan {

class BillingState;
class OverlayExportController;
class ProjectState;
class StudioState;
class TelemetryState;
class UpdateState;

// The shared states the panel shows; the project state may be missing.
struct ExportPanelStates {
    // These are plain pointers that the panel does not own. Null is allowed, but a state that is
    // passed in must outlive the panel, because clicks and refreshes read it later. Without a
    // studio, refresh() does nothing.
    StudioState* studio = nullptr;
    OverlayExportController* controller = nullptr;
    // Its changed signal triggers a refresh; the panel reads nothing else from it.
    TelemetryState* telemetry = nullptr;
    BillingState* account = nullptr;
    UpdateState* updates = nullptr;
    ProjectState* project = nullptr;
};

// What its buttons start, each with the panel as starting view.
struct ExportPanelActions {
    // May be left empty, like the one below; the button then has no effect.
    std::function<void(QWidget* view)> startExport;
    std::function<void(QWidget* view)> relinkAndExport;
};

class ExportRightPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    ExportRightPanel(ExportPanelStates states, ExportPanelActions actions, QWidget* parent = nullptr);

    void refresh();
    // The source height the resolution choices are made for.
    int sourceHeight() const;

    QWidget* signInGate() const { return gate_; }
    QPushButton* signInButton() const { return signIn_; }
    const std::vector<FilterChip*>& resolutionChips() const { return chips_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* gateMessage() const { return gateMessage_; }
    QPushButton* installButton() const { return install_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* percentText() const { return percent_; }
    QLabel* statusText() const { return status_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* errorText() const { return error_; }
    QPushButton* relinkButton() const { return relink_; }
    QLabel* finishedText() const { return finished_; }

private:
    // Does nothing when the options equal those already shown.
    void rebuildChips(const std::vector<std::pair<std::optional<int>, QString>>& options);

    ExportPanelStates states_;
    ExportPanelActions actions_;
    QWidget* gate_;
    QPushButton* signIn_;
    QWidget* content_;
    QWidget* chipBox_;
    std::vector<FilterChip*> chips_;
    // Entry i describes chips_[i]; the two are replaced together.
    std::vector<std::pair<std::optional<int>, QString>> shownOptions_;
    QPushButton* export_;
    QWidget* gateNotice_;
    QLabel* gateMessage_;
    QPushButton* install_;
    QWidget* running_;
    QProgressBar* progress_;
    QLabel* percent_;
    QLabel* status_;
    QPushButton* cancel_;
    QWidget* failed_;
    QLabel* error_;
    QPushButton* relink_;
    QLabel* finished_;
};

}  // namespace kestrovan
