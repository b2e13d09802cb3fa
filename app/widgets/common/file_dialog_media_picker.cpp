/*
 * Builds, opens and awaits the dialogs for picking files and folders, and remembers the folder of
 * a pick under its kind. newPickerDialog makes a configured dialog, the caller adds mode, labels
 * and filters, and pickFromDialog then opens it and suspends until it is answered. The single-pick
 * functions sit on top and narrow the list to its first entry.
 */
#include "app/widgets/common/file_dialog_media_picker.h"

#include "app/util/picker_folders.h"
#include "app/widgets/common/dialog_presenter.h"

#include <QFileDialog>

namespace kestrovan {

QFileDialog* newPickerDialog(QWidget* parent, const QString& kind) {
    // Options go first: a file dialog ignores later ones once it has chosen its native form.
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The dialog deletes itself once closed, so code that resumes after the await must not touch
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setDirectory(pickerStartFolder(kind));
    return dialog;
}

// The kind is taken by value because it is used after the suspension, when a caller's string may
// be gone.
QCoro::Task<std::optional<QStringList>> pickFromDialog(QFileDialog* dialog, QString kind) {
    QCoro::Task<std::optional<QStringList>> answering =
        dialogAnswer<QStringList>(dialog, [dialog](int result) -> std::optional<QStringList> {
            const QStringList picked = dialog->selectedFiles();
            // Accepting with nothing selected counts as no pick, which is why first() can be
            // called below without an emptiness check.
            if (result != QDialog::Accepted || picked.isEmpty()) return std::nullopt;
            return picked;
        });
    dialog->open();
    std::optional<QStringList> picked = co_await std::move(answering);
    // A cancelled dialog leaves the remembered folder as it was.
    if (picked) rememberPickerFolder(kind, picked->first());
    co_return picked;
}

namespace {

QCoro::Task<std::optional<QString>> pickOneWith(QFileDialog* dialog, QString kind) {
    QCoro::Task<std::optional<QStringList>> picking = pickFromDialog(dialog, std::move(kind));
    const std::optional<QStringList> picked = co_await std::move(picking);
    if (!picked) co_return std::nullopt;
    co_return picked->first();
}

}  // namespace

QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent, QString confirmLabel, QString kind, QString objectName) {
    auto* dialog = newPickerDialog(parent, kind);
    dialog->setObjectName(objectName);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, confirmLabel);
    QCoro::Task<std::optional<QString>> picking = pickOneWith(dialog, std::move(kind));
    std::optional<QString> folder = co_await std::move(picking);
    co_return folder;
}

FileDialogMediaPicker::FileDialogMediaPicker(QWidget* parent) : parent_(parent) {}

QStringList FileDialogMediaPicker::nameFilters(const std::vector<MediaFileTypeGroup>& groups) {
    QStringList filters;
    for (const MediaFileTypeGroup& group : groups) {
        QStringList patterns;
        // Each extension is listed as given and in upper case: a group "Video" with mp4 and mov
        // becomes "Video (*.mp4 *.MP4 *.mov *.MOV)".
        for (const QString& extension : group.extensions) patterns << "*." + extension << "*." + extension.toUpper();
        filters << QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QCoro::Task<std::optional<QString>> FileDialogMediaPicker::pickFolder(QString confirmLabel) {
    // parent_ reads as null once its widget is destroyed, and the dialog is then made without a
    // parent.
    return pickFolderWithDialog(parent_, std::move(confirmLabel), QStringLiteral("link-media"), QStringLiteral("media-folder-picker"));
}

QCoro::Task<std::optional<QString>> FileDialogMediaPicker::pickFile(std::vector<MediaFileTypeGroup> groups, QString confirmLabel) {
    // A missing video is looked for where videos were last picked, a sound file where sound was.
    const QString kind = groups.empty() ? QStringLiteral("link-media") : groups.front().label.toLower();
    auto* dialog = newPickerDialog(parent_, kind);
    dialog->setObjectName(QStringLiteral("media-file-picker"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters(groups));
    dialog->setLabelText(QFileDialog::Accept, confirmLabel);
    QCoro::Task<std::optional<QString>> picking = pickOneWith(dialog, kind);
    std::optional<QString> file = co_await std::move(picking);
    co_return file;
}

}  // namespace kestrovan
