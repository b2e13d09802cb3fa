#pragma once

#include "app/project/missing_media_dialog_state.h"

#include <QPointer>
#include <QWidget>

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

// One folder from a directory-only file dialog over the window of `parent`, confirmed with
// `confirmLabel`; none when it is closed without one or goes with its window.
QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent, QString confirmLabel,
                                                        QString objectName = QStringLiteral("folder-picker"));

}  // namespace kestrovan
