// Every picker dialog opens where its kind of file was last picked, and a pick is remembered.
#include "app/widgets/common/file_dialog_media_picker.h"

#include "app/util/picker_folders.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(FileDialogPickers, APickerOpensInTheVideosFolderFirstThenWhereItsKindWasLastPicked) {
    testkit::ScopedSupportDir support;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // canonicalPath() returns an empty string for a folder that does not exist, so the folder must
    // be there before paths are compared.
    ASSERT_TRUE(QDir().mkpath(videos));
    QFileDialog* first = newPickerDialog(nullptr, QStringLiteral("audio"));
    EXPECT_EQ(QDir(first->directory()).canonicalPath(), QDir(videos).canonicalPath());
    first->deleteLater();

    const QString folder = support.filePath("sounds");
    QDir().mkpath(folder);
    // The file has to exist, since a dialog in ExistingFile mode does not accept a missing name.
    QFile(folder + "/take.wav").open(QIODevice::WriteOnly);
    QFileDialog* picking = newPickerDialog(nullptr, QStringLiteral("audio"));
    picking->setFileMode(QFileDialog::ExistingFile);
    // The zero timer fires once the event loop runs, which happens while the task below is
    // awaited. With the dialog as its context, the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, picking, [picking, folder] {
        picking->selectFile(folder + "/take.wav");
        static_cast<QDialog*>(picking)->accept();  // the file dialog checks the pick first
    });
    const std::optional<QStringList> picked = testkit::awaitTask(pickFromDialog(picking, QStringLiteral("audio")));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(QFileInfo(picked->first()).absolutePath()).canonicalPath());

    QFileDialog* again = newPickerDialog(nullptr, QStringLiteral("audio"));
    EXPECT_EQ(QDir(again->directory()).canonicalPath(), QDir(folder).canonicalPath());
    // Nothing was picked for "gps" yet, so it still starts in the videos folder although "audio"
    // has moved to the new one.
    QFileDialog* other = newPickerDialog(nullptr, QStringLiteral("gps"));
    EXPECT_EQ(QDir(other->directory()).canonicalPath(), QDir(videos).canonicalPath()) << "another kind keeps its own";

    // A closed picker remembers nothing.
    QTimer::singleShot(0, other, [other] { static_cast<QDialog*>(other)->reject(); });
    EXPECT_FALSE(testkit::awaitTask(pickFromDialog(other, QStringLiteral("gps"))).has_value());
    // The start folder is read directly here, without a new dialog, to show that the rejected one
    // left no trace.
    EXPECT_EQ(QDir(pickerStartFolder(QStringLiteral("gps"))).canonicalPath(), QDir(videos).canonicalPath());
    again->deleteLater();
}

}  // namespace
}  // namespace kestrovan
