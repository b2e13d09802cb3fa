#pragma once

#include "app/project/missing_media_dialog_state.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace kestrovan {

// The link actions' pickers as Qt file dialogs over a window: not native, so the confirm button
// shows our label and the type groups show as given; window-modal and awaited while the event loop
// runs on. A picker whose window goes answers none.
class FileDialogMediaPicker final : public MediaLinkPicker {
public:
    explicit FileDialogMediaPicker(QWidget* parent);

    QCoro::Task<std::optional<QString>> pickFolder(QString confirmLabel) override;
    QCoro::Task<std::optional<QString>> pickFile(std::vector<MediaFileTypeGroup> groups, QString confirmLabel) override;

    // "Video (*.mp4 *.MP4 ...)" per group, in order.
    static QStringList nameFilters(const std::vector<MediaFileTypeGroup>& groups);

private:
    QPointer<QWidget> parent_;
};

// Every picker of the editor is one of these: a Qt file dialog over the window of `parent`, not
// native, window-modal, deleted when closed, opening in the folder of `kind` (pickerStartFolder).
QFileDialog* newPickerDialog(QWidget* parent, const QString& kind);
// Opens `dialog` and awaits what is picked, none when it is closed without a pick or goes with its
// window; the folder of the first pick is remembered for `kind`.
QCoro::Task<std::optional<QStringList>> pickFromDialog(QFileDialog* dialog, QString kind);

// One folder from a directory-only picker of `kind` over the window of `parent`, confirmed with
// `confirmLabel`; none when it is closed without one or goes with its window.
QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent, QString confirmLabel, QString kind,
                                                        QString objectName = QStringLiteral("folder-picker"));

}  // namespace kestrovan
