#include "app/widgets/common/file_dialog_media_picker.h"

#include "app/widgets/common/dialog_presenter.h"

#include <QFileDialog>

namespace kestrovan {
namespace {

// Options go first: a file dialog ignores later ones once it has chosen its native form.
QFileDialog* newFileDialog(QWidget* parent) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

QCoro::Task<std::optional<QString>> pickWith(QFileDialog* dialog) {
    QCoro::Task<std::optional<QString>> answering = dialogAnswer<QString>(dialog, [dialog](int result) -> std::optional<QString> {
        const QStringList picked = dialog->selectedFiles();
        if (result != QDialog::Accepted || picked.isEmpty()) return std::nullopt;
        return picked.first();
    });
    dialog->open();
    std::optional<QString> picked = co_await std::move(answering);
    co_return picked;
}

}  // namespace

QCoro::Task<std::optional<QString>> pickFolderWithDialog(QWidget* parent, QString confirmLabel, QString objectName) {
    auto* dialog = newFileDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, confirmLabel);
    QCoro::Task<std::optional<QString>> picking = pickWith(dialog);
    std::optional<QString> folder = co_await std::move(picking);
    co_return folder;
}

FileDialogMediaPicker::FileDialogMediaPicker(QWidget* parent) : parent_(parent) {}

QStringList FileDialogMediaPicker::nameFilters(const std::vector<MediaFileTypeGroup>& groups) {
    QStringList filters;
    for (const MediaFileTypeGroup& group : groups) {
        QStringList patterns;
        for (const QString& extension : group.extensions) patterns << "*." + extension << "*." + extension.toUpper();
        filters << QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QCoro::Task<std::optional<QString>> FileDialogMediaPicker::pickFolder(QString confirmLabel) {
    return pickFolderWithDialog(parent_, std::move(confirmLabel), QStringLiteral("media-folder-picker"));
}

QCoro::Task<std::optional<QString>> FileDialogMediaPicker::pickFile(std::vector<MediaFileTypeGroup> groups, QString confirmLabel) {
    auto* dialog = newFileDialog(parent_);
    dialog->setObjectName(QStringLiteral("media-file-picker"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters(groups));
    dialog->setLabelText(QFileDialog::Accept, confirmLabel);
    QCoro::Task<std::optional<QString>> picking = pickWith(dialog);
    std::optional<QString> file = co_await std::move(picking);
    co_return file;
}

}  // namespace kestrovan
