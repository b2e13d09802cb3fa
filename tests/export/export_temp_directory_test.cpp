/*
 * Checks how an export session clears leftovers out of the private temporary folder when it
 * starts. One helper plants five export entries and one foreign file, another lists the folder,
 * and the test compares the listings around each session's start. Sessions share the folder and
 * its lock file, so their lifetimes, set by the nested block, decide which one may sweep.
 */
#include "app/export/export_temp_directory.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>


using namespace kestrovan;

namespace {

void writeExportLeftover(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("left by a killed export");
}

// What a killed export leaves in the private temporary folder, seconds ago; and what is not an export's.
QStringList leaveAKilledExportsFiles(const QString& folder) {
    // The folder counts once, whatever it holds: with the four loose export files it makes five
    // swept entries.
    QDir().mkpath(folder + "/kestrovan_composite_a1B2c3");
    writeExportLeftover(folder + "/kestrovan_composite_a1B2c3/segment_0.mp4");
    writeExportLeftover(folder + "/kestrovan_audio_mix_1767000000000000.m4a");
    writeExportLeftover(folder + "/kestrovan_reframe_1767000000000001.cmd");
    writeExportLeftover(folder + "/kestrovan_reframe_flat_1767000000000002.cmd");
    writeExportLeftover(folder + "/kestrovan_insta360_native_1767000000000003.mp4");
    writeExportLeftover(folder + "/someone_elses.txt");
    return {"kestrovan-editor.lock", "someone_elses.txt"};
}

// Hidden entries are listed too, so they count as well; name order makes the list comparable with
// the expected one.
QStringList tempFolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(ExportTempSession, TheStartSweepsWhatAKilledExportLeftWhateverItsAge) {
    testkit::ScopedSupportDir support;
    const QString folder = exportTemporaryDirectory();
    const QStringList kept = leaveAKilledExportsFiles(folder);
    sweepStaleTempFiles();
    EXPECT_EQ(tempFolderEntries(folder).size(), 6) << "the export's own sweep waits five minutes";

    {
        ExportTempSession session;
        EXPECT_FALSE(session.sharedWithAnotherEditor());
        EXPECT_EQ(session.sweptEntries(), 5);
        EXPECT_EQ(tempFolderEntries(folder), kept);

        // A second editor started meanwhile leaves the first one's files alone.
        leaveAKilledExportsFiles(folder);
        ExportTempSession second;
        EXPECT_TRUE(second.sharedWithAnotherEditor());
        EXPECT_EQ(second.sweptEntries(), 0);
        // Five planted again, plus the foreign file and the lock file, gives seven.
        EXPECT_EQ(tempFolderEntries(folder).size(), 7);
    }
    // Both editors gone (as after a kill): the next start sweeps.
    ExportTempSession next;
    EXPECT_EQ(next.sweptEntries(), 5);
    EXPECT_EQ(tempFolderEntries(folder), kept);
}
