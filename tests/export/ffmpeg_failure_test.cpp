/*
 * Pins down the words a user reads when an export fails, is canceled or cannot be saved. FFmpeg's
 * error output is first classified into a reason; the failure types then build their text from
 * that reason and, where given, a stage, file name, path or system error code. Nearly all texts
 * are compared in full, so a change of wording shows up here.
 */
#include "app/export/export_canceled.h"
#include "app/export/export_save_exception.h"
#include "app/export/ffmpeg_failure.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Matching ignores case. Text that no rule knows, the empty text included, falls back to
// processFailed.
TEST(ClassifyFfmpegFailure, FirstMatchingRuleWins) {
    struct Case {
        const char* text;
        FailureReason reason;
    } cases[] = {
        {"", FailureReason::processFailed},
        {"Conversion failed!", FailureReason::processFailed},
        {"x.mp4: PERMISSION DENIED", FailureReason::permissionDenied},
        // Both phrases, either order: rule 1 comes first.
        {"No such file or directory\nPermission denied", FailureReason::permissionDenied},
        {"permission denied ... no such file or directory", FailureReason::permissionDenied},
        {"a.mp4: No such file or directory", FailureReason::fileNotFound},
        {"av_interleaved_write_frame(): No space left on device", FailureReason::diskFull},
        {"Cannot allocate memory", FailureReason::outOfMemory},
        {"malloc: out of memory", FailureReason::outOfMemory},
        {"Connection timed out", FailureReason::timeout},
        {"Operation timed out", FailureReason::timeout},
        {"[mov,mp4] moov atom not found", FailureReason::missingMediaMetadata},
        {"Stream map '0:a:0' matches no streams.", FailureReason::invalidInput},
        {"x.mp4: Invalid data found when processing input", FailureReason::invalidInput},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyFfmpegFailure(QString::fromUtf8(c.text)), c.reason) << c.text;
    }
}

TEST(FfmpegFailureText, NamesStageFileCauseAndAdvice) {
    // Without a file name the sentence goes straight from stage to cause.
    EXPECT_EQ(QString::fromStdString(FfmpegFailure(1, FailureStage::audioMux, FailureReason::diskFull).what()),
              QStringLiteral("Export audio muxing failed. Insufficient disk space."));
    EXPECT_EQ(FfmpegFailure(1, FailureStage::audioMix, FailureReason::processFailed).userText(),
              QStringLiteral("Export audio mixing failed. A child process failed."));

    // The fourth argument is the name shown in quotes; the full path after it stays out of the
    // message. The reason comes from the classifier, so this case covers both steps together.
    const FfmpegFailure preflight(1, FailureStage::probe,
                                  classifyFfmpegFailure(QStringLiteral("/v/clip.mp4: Invalid data found when processing input")),
                                  QStringLiteral("clip.mp4"), QStringLiteral("/v/clip.mp4"));
    EXPECT_EQ(preflight.userText(),
              QStringLiteral("Export media inspection failed for \u201Cclip.mp4\u201D. Input could not be read as supported media. "
                             "Finish copying or downloading the original file, check that it plays, then relink it and retry."));
    // The 1 passed first is not reported as a system error code.
    EXPECT_FALSE(preflight.osErrorCode().has_value());

    // Missing metadata is a different reason from invalid input, but ends in the same advice.
    const FfmpegFailure moovless(1, FailureStage::probe, classifyFfmpegFailure(QStringLiteral("moov atom not found")),
                                 QStringLiteral("a.mp4"), QStringLiteral("/a.mp4"));
    EXPECT_TRUE(moovless.userText().endsWith(QStringLiteral("then relink it and retry.")));
}

TEST(ExportSaveExceptionText, NamesCauseAndPreservedVideo) {
    const QString path = QStringLiteral("/s/export_recovery/export_ab12/video.mp4");
    const QString tail = QStringLiteral("Your completed video is preserved at: ") + path +
                         QStringLiteral(". Copy it to another folder; you do not need to export again.");
    const QString head = QStringLiteral("Could not save to the selected folder. ");
    EXPECT_EQ(ExportSaveException(FailureReason::destinationExists, PublicationStep::rename, path).userText(),
              head + QStringLiteral("That output name is already in use. ") + tail);
    // Here the reason chooses the cause sentence; the error code 5 does not change it.
    EXPECT_EQ(ExportSaveException(FailureReason::incompleteCopy, PublicationStep::verifyCopy, path, 5).userText(),
              head + QStringLiteral("The video could not be copied in full. ") + tail);
    // A general file system failure takes its cause from the error code: 28 is ENOSPC on Linux,
    // hence the full disk.
    const ExportSaveException full(FailureReason::fileSystemFailed, PublicationStep::copy, path, 28);
    EXPECT_EQ(full.userText(), head + QStringLiteral("The disk is full. ") + tail);
    EXPECT_EQ(full.stage(), FailureStage::publish);
    EXPECT_EQ(full.osErrorCode(), 28);
    EXPECT_EQ(full.message(), QStringLiteral("Could not save the completed export"));
    // With no error code there is no cause to name, and the tail follows the head directly.
    EXPECT_EQ(ExportSaveException(FailureReason::fileSystemFailed, PublicationStep::flush, path).userText(), head + tail);
}

TEST(ExportCanceledText, ReadsCanceledByUser) {
    EXPECT_STREQ(ExportCanceled().what(), "Export canceled by user.");
}

}  // namespace
}  // namespace kestrovan
