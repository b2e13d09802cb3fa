#pragma once

// The small dialogs of the video workspace: renaming the project, the New Project question, the
// choice of telemetry version to export, What's New, and the telemetry sensors dialog. Each is shown
// over the window of the view that asks and answered as a task.

#include "app/state/update_state.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrovan {

class TelemetryDataset;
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
    QPushButton* doneButton() const { return done_; }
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

// The telemetry of the loaded video: which sensors it holds, with export, tips and repair.
class TelemetryAvailabilityDialog : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> exportTelemetry;
        std::function<void()> openTips;
        std::function<void()> repair;
    };
    TelemetryAvailabilityDialog(const TelemetryDataset* dataset, const TelemetryState& telemetry, Actions actions,
                                QWidget* parent = nullptr);
    QStringList sensorLines() const { return sensorLines_; }

private:
    Actions actions_;
    QStringList sensorLines_;
};

QCoro::Task<void> showTelemetryAvailabilityDialog(QWidget* context, const TelemetryState& telemetry,
                                                  TelemetryAvailabilityDialog::Actions actions);

}  // namespace kestrovan
