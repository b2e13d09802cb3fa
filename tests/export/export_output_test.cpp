/*
 * Tests how a finished export moves from its work folder to the destination, using real files in a
 * temporary support folder. The Publishing fixture prepares a finished video with a scratch
 * segment beside it, and tests swap the copyFile, renameFile and openForAppend hooks to make one
 * step fail. Publishing checks the destination and copies; before the final rename it verifies and
 * flushes the copy and checks the destination again. A save failure names its step and keeps the
 * finished video through cleanup, while a cancel or an empty video preserves nothing. The
 * remaining tests cover free names, deletion and the temporary folder.
 */
#include "app/export/export_canceled.h"
#include "app/export/export_output.h"
#include "app/export/export_save_exception.h"
#include "app/export/export_temp_directory.h"
#include "app/util/app_support_paths.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
// calling test. Opening with WriteOnly replaces what the file held before.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also fails
// when the file is missing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so a leftover staging folder with a dot name would
// still show up in the emptiness checks.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class Publishing : public ::testing::Test {
protected:
    void SetUp() override {
        output.emplace(ExportOutput::create());
        destinationFolder = support.filePath(QStringLiteral("Movies"));
        QDir().mkpath(destinationFolder);
        destination = destinationFolder + QStringLiteral("/trip_composite_1080p.mp4");
        finished = output->filePath(QStringLiteral("video.mp4"));
        writeFile(finished, QByteArray(4096, 'v'));
        // Scratch that cleanup has to remove even when it keeps video.mp4 after a failed save.
        writeFile(output->filePath(QStringLiteral("segment_0.ts")), "scratch");
    }

    // Runs publish and answers the save failure it raised.
    std::optional<ExportSaveException> publishFailure(const std::function<void()>& cancel = {}) {
        // Only a save failure is turned into a result. An unrelated exception, such as a cancel,
        // goes on to fail the calling test, and an empty result means that publish succeeded.
        try {
            output->publish(cancel, finished, destination);
        } catch (const ExportSaveException& error) {
            return error;
        }
        return std::nullopt;
    }

    // Declared before output, so it is constructed first and destroyed last.
    testkit::ScopedSupportDir support;
    std::optional<ExportOutput> output;
    QString destinationFolder, destination, finished;
};

TEST_F(Publishing, CreatesAPrivateWorkDirectory) {
    EXPECT_TRUE(output->workDirectory().startsWith(appSupportSubdirectory(QStringLiteral("export_recovery/export_"))));
    EXPECT_TRUE(QFileInfo(output->workDirectory()).isDir());
    EXPECT_EQ(output->filePath(QStringLiteral("a.mp4")), output->workDirectory() + QStringLiteral("/a.mp4"));
}

TEST_F(Publishing, PlacesTheCompleteVideoAndLeavesNoStaging) {
    output->publish({}, finished, destination);
    EXPECT_EQ(readFile(destination), QByteArray(4096, 'v'));
    EXPECT_EQ(entries(destinationFolder), QStringList{QStringLiteral("trip_composite_1080p.mp4")});
    // Nothing is marked as preserved after a success, which lets cleanup remove the whole work
    // folder, finished video included.
    EXPECT_FALSE(output->preservedPath());
    output->cleanup();
    EXPECT_FALSE(QFileInfo::exists(output->workDirectory()));
}

TEST_F(Publishing, FailedRenameKeepsOnlyTheFinishedVideo) {
    output->renameFile = [](const QString&, const QString& target) -> QString {
        throw ExportFileSystemError(QStringLiteral("rename failed"), target, EIO);
    };
    const auto failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step(), PublicationStep::rename);
    EXPECT_EQ(failure->reason(), FailureReason::fileSystemFailed);
    EXPECT_EQ(failure->osErrorCode(), EIO);
    // The failure points at the finished video in the work folder, not at the rename target,
    // because that is the file the user can still get.
    EXPECT_EQ(failure->path(), finished);
    EXPECT_TRUE(failure->userText().contains(QStringLiteral("The disk could not be read or written. Your completed video is preserved at: ") + finished));
    EXPECT_TRUE(entries(destinationFolder).isEmpty());  // no destination, no staging folder
    output->cleanup();
    EXPECT_EQ(entries(output->workDirectory()), QStringList{QStringLiteral("video.mp4")});
}

TEST_F(Publishing, DestinationTakenBeforeCopyOrBeforeRenameIsNeverOverwritten) {
    writeFile(destination, "theirs");
    auto failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), FailureReason::destinationExists);
    EXPECT_EQ(failure->step(), PublicationStep::checkDestination);
    EXPECT_EQ(readFile(destination), QByteArray("theirs"));

    // Someone writes the name while the copy runs.
    QFile::remove(destination);
    // The hook runs after the first destination check has passed, so only the second check can
    // notice the new file.
    output->copyFile = [&](const QString& source, const QString& target) {
        writeFile(destination, "late");
        return ExportOutput::defaultCopyFile(source, target);
    };
    // The same output can publish again after a failure, because the finished video is copied and
    // stays in the work folder.
    failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step(), PublicationStep::recheckDestination);
    EXPECT_EQ(failure->reason(), FailureReason::destinationExists);
    EXPECT_EQ(readFile(destination), QByteArray("late"));

    // And between the recheck and the rename: the no-replace rename refuses.
    QFile::remove(destination);
    // The real copy has to be back in place, or it would write "late" again and stop the run at
    // the recheck, before the rename.
    output->copyFile = &ExportOutput::defaultCopyFile;
    output->renameFile = [&](const QString& file, const QString& target) {
        writeFile(destination, "racer");
        return ExportOutput::defaultRenameFile(file, target);
    };
    failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step(), PublicationStep::rename);
    EXPECT_EQ(failure->reason(), FailureReason::destinationExists);
    EXPECT_EQ(readFile(destination), QByteArray("racer"));
    EXPECT_EQ(entries(destinationFolder), QStringList{QStringLiteral("trip_composite_1080p.mp4")});
    EXPECT_EQ(output->preservedPath(), finished);
}

TEST_F(Publishing, ShortCopyAndFailedFlushAreNamed) {
    // Writes 5 bytes instead of 4096 yet returns as if all went well, so the fault shows only when
    // the copy is verified.
    output->copyFile = [](const QString& source, const QString& target) {
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write("short");
        return target;
    };
    auto failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), FailureReason::incompleteCopy);
    EXPECT_EQ(failure->step(), PublicationStep::verifyCopy);

    output->copyFile = &ExportOutput::defaultCopyFile;
    // Hands publish the read end of a pipe in place of the copied file, which makes the flush fail
    // without a faulty disk. The real copy is restored above so that verification passes first.
    output->openForAppend = [](const QString&) {
        int fds[2];
        ::pipe(fds);
        ::close(fds[1]);
        return fds[0];  // fsync on a pipe fails with EINVAL
    };
    failure = publishFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step(), PublicationStep::flush);
    EXPECT_EQ(failure->reason(), FailureReason::fileSystemFailed);
    EXPECT_EQ(failure->osErrorCode(), EINVAL);
    EXPECT_TRUE(entries(destinationFolder).isEmpty());
}

TEST_F(Publishing, CancelRemovesStagingAndPreservesNothing) {
    int checks = 0;
    // Canceling works by throwing from the check. The first call passes, so the cancel arrives
    // when publishing is already under way.
    const auto cancelOnSecondCheck = [&] {
        if (++checks == 2) throw ExportCanceled();
    };
    EXPECT_THROW(output->publish(cancelOnSecondCheck, finished, destination), ExportCanceled);
    EXPECT_TRUE(entries(destinationFolder).isEmpty());
    EXPECT_FALSE(output->preservedPath());
    output->cleanup();
    EXPECT_FALSE(QFileInfo::exists(output->workDirectory()));
}

TEST_F(Publishing, EmptyVideoFailsAndKeepsNothing) {
    writeFile(finished, QByteArray());
    // Written out instead of using publishFailure, because the expected error is a plain file
    // system error: there is no video worth keeping, so no save failure may promise one.
    try {
        output->publish({}, finished, destination);
        ADD_FAILURE() << "published an empty video";
    } catch (const ExportSaveException&) {
        ADD_FAILURE() << "an empty video must not be preserved";
    } catch (const ExportFileSystemError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Completed export is empty"));
        EXPECT_EQ(error.path(), finished);
    }
    EXPECT_FALSE(output->preservedPath());
    EXPECT_TRUE(entries(destinationFolder).isEmpty());
}

TEST(ExportNames, UniqueBaseAndSourceBase) {
    testkit::ScopedSupportDir dir;
    writeFile(dir.filePath(QStringLiteral("trip_composite_1080p.mp4")), "1");
    writeFile(dir.filePath(QStringLiteral("trip_composite_1080p_2.mp4")), "2");
    EXPECT_EQ(uniqueExportBaseName(QStringLiteral("trip_composite_1080p"), dir.path()), QStringLiteral("trip_composite_1080p_3"));
    // A dangling link occupies its name too.
    ::symlink("/nonexistent/target", QFile::encodeName(dir.filePath(QStringLiteral("other.mp4"))).constData());
    // QFileInfo::exists follows links and answers false for a dangling one, so that test alone
    // would hand out a name already in use.
    EXPECT_EQ(uniqueExportBaseName(QStringLiteral("other"), dir.path()), QStringLiteral("other_2"));

    // Only the last extension goes, so a.b.mp4 gives a.b. A leading dot does not start an
    // extension, and a backslash separates folders just as a slash does.
    EXPECT_EQ(sourceBaseName(QStringLiteral("/clips/GX010123.MP4")), QStringLiteral("GX010123"));
    EXPECT_EQ(sourceBaseName(QStringLiteral("/clips/.hidden")), QStringLiteral(".hidden"));
    EXPECT_EQ(sourceBaseName(QStringLiteral("C:\\v\\a.b.mp4")), QStringLiteral("a.b"));
    EXPECT_EQ(sourceBaseName(QStringLiteral("noext")), QStringLiteral("noext"));
}

TEST(ExportNames, DeleteFilesIgnoresWhatIsNotThere) {
    testkit::ScopedSupportDir dir;
    writeFile(dir.filePath(QStringLiteral("a.m4a")), "a");
    // The missing file comes first, so this also shows that the deletion carries on past it.
    deleteFiles({dir.filePath(QStringLiteral("missing.m4a")), dir.filePath(QStringLiteral("a.m4a"))});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.m4a"))));
}

TEST(ExportTemporaryDirectory, IsPrivateAndOurs) {
    testkit::ScopedSupportDir dir;
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("runtime"))).constData(), 0700);
    const QString folder = exportTemporaryDirectory();
    EXPECT_EQ(folder, dir.filePath(QStringLiteral("runtime/kestrovan")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving only the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A runtime folder open to others is not used.
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("runtime"))).constData(), 0777);
    EXPECT_EQ(exportTemporaryDirectory(), appSupportSubdirectory(QStringLiteral("tmp")));
}

}  // namespace
}  // namespace kestrovan
