#pragma once

// The small dialogs of the video workspace: renaming the project, the New Project question, the
// choice of telemetry version to export, What's New, and the telemetry sensors dialog. Each is shown
// over the window of the view that asks and answered as a task.

#include "app/state/update_state.h"
#include "app/telemetry/telemetry_dataset.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrovan {

class TelemetryState;

// "Rename project": one field, "Cancel" and "Rename"; Enter renames.
class RenameProjectDialog : public QDialog {
    Q_OBJECT
public:
    RenameProjectDialog(const QString& currentName, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The field's text, trimmed, once the dialog was accepted.
    std::optional<QString> result() const { return result_; }
    // The trimmed name, or none when cancelled or closed.
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString currentName);

private:
    QLineEdit* field_;
    QPushButton* rename_;
    QPushButton* cancel_;
    std::optional<QString> result_;
};

// "Start a new project?" with "Cancel" and "New Project": true only for "New Project".
QCoro::Task<bool> askStartNewProject(QWidget* context);

enum class TelemetryExportMode { originalRaw, repairedJson };

// "Export Telemetry" with "Original", "Repaired" and "Cancel"; none when cancelled or dismissed.
QCoro::Task<std::optional<TelemetryExportMode>> askTelemetryExportMode(QWidget* context);

// The release notes as plain text: tags and markup characters become spaces, links read
// "text (target)", white space collapses.
QString stripReleaseNotesMarkdown(const QString& markdown);

// "What's New in v<version>": the notes' title, the bullets, the markdown as plain text, "View
// changelog" (when there is a link) and "Done".
class WhatsNewDialog : public QDialog {
    Q_OBJECT
public:
    WhatsNewDialog(const QString& runningVersion, const UpdateReleaseNotes& notes, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QStringList lines() const;
    QPushButton* changelogButton() const { return changelog_; }
    std::function<void(const QString& url)> onViewChangelog;

private:
    QString title_;
    QWidget* content_;
    QPushButton* changelog_ = nullptr;
    QPushButton* done_;
};

// Shows What's New; completes when it has closed in any way. `onViewChangelog` handles the link.
QCoro::Task<void> showWhatsNewDialog(QWidget* context, QString runningVersion, UpdateReleaseNotes notes,
                                     std::function<void(const QString& url)> onViewChangelog);

// "Telemetry Sensors": which sensor streams of the recording hold usable data, the GPS repair with
// the switch between original and repaired telemetry, the tips and the export. Modal; keeps no state
// of its own and refreshes its widgets in place whenever the telemetry state announces a change.
class TelemetryAvailabilityDialog : public QDialog {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;
    struct Actions {
        Action exportTelemetry;
        Action openTips;
        Action repair;
    };
    // How the dialog closed: which action should run now that it is gone.
    enum Outcome { closed = QDialog::Accepted, tipsChosen = 10, exportChosen = 11 };

    // `openedDataset` is shown while the state has no active dataset.
    TelemetryAvailabilityDialog(std::optional<TelemetryDataset> openedDataset, TelemetryState& telemetry, Actions actions,
                                QWidget* parent = nullptr);
    ~TelemetryAvailabilityDialog() override;

    // The rows worth listing: the dataset's sensors in their order, without the missing ones.
    static std::vector<TelemetrySensorAvailability> presentSensors(const TelemetryDataset* dataset);
    // One line of the list: the label, a warning's issue text and the status icon with its spoken text.
    static QWidget* buildSensorRow(const TelemetrySensorAvailability& row, QWidget* parent = nullptr);
    // The state's active dataset, or the one given at opening, or none.
    const TelemetryDataset* shownDataset() const;
    void setUseRepaired(bool on);
    // Awaits the repair action when a dataset is shown; the dialog stays open meanwhile.
    QCoro::Task<void> runRepair();
    // Brings every widget in line with the telemetry state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class SensorLine;
    void fitScrollHeight();

    class RepairBox;

    std::optional<TelemetryDataset> openedDataset_;
    QPointer<TelemetryState> telemetry_;
    Actions actions_;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* sensorColumn_ = nullptr;
    std::vector<SensorLine*> sensorLines_;  // one per sensor, in the order of TelemetrySensorId
    QFrame* emptyBox_ = nullptr;
    RepairBox* repairBox_ = nullptr;
    QPushButton* tips_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Shows the sensors dialog over the window of `context` and completes once it has closed and the
// tips or export action chosen in it (if any) has run.
QCoro::Task<void> showTelemetryAvailabilityDialog(QWidget* context, std::optional<TelemetryDataset> dataset,
                                                  TelemetryState& telemetry, TelemetryAvailabilityDialog::Actions actions);

}  // namespace kestrovan
