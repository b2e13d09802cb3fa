/*
 * Feeds error output in pieces, as a child process delivers it, and checks the decoded text.
 * Constructed with true, the collector keeps the whole text; by default it keeps just a bounded
 * tail, which is what failure classification reads. Decoding runs across pieces, so finish() is
 * needed to settle a character left incomplete at the end. The last test sends stray bytes through
 * a real child run.
 */
#include "app/util/child_error_output.h"
#include "app/export/ffmpeg_failure.h"
#include "app/util/untracked_child_run.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrovan {
namespace {

TEST(ChildErrorOutput, DecodesSplitSequencesAndReplacesMalformedBytes) {
    ChildErrorOutput output(true);
    const QByteArray euro = QStringLiteral("\u20AC").toUtf8();  // three bytes
    // The euro sign is E2 82 AC. This piece ends after E2 and the next brings 82 AC, so the
    // decoder must hold the first byte over between calls.
    output.append(QByteArray("price ") + euro.left(1));
    output.append(euro.mid(1));
    output.append(QByteArray("\xFF\xFE ok", 5));
    output.append(euro.left(2));  // cut off at the end of the stream
    output.finish();
    EXPECT_TRUE(output.wholeText().startsWith(QStringLiteral("price \u20AC\uFFFD\uFFFD ok")));
    EXPECT_TRUE(output.wholeText().endsWith(QChar(0xFFFD)));
    EXPECT_EQ(output.tail(), output.wholeText());
}

TEST(ChildErrorOutput, KeepsOnlyTheTailForClassification) {
    ChildErrorOutput output;
    output.append("Permission denied\n");
    // The filler alone fills the tail and pushes the first message out. The 18 characters appended
    // next displace 18 of the filler, so the length stays at the limit.
    output.append(QByteArray(ChildErrorOutput::kTailLimit, 'x'));
    output.append("Conversion failed!");
    EXPECT_EQ(output.tail().size(), ChildErrorOutput::kTailLimit);
    EXPECT_TRUE(output.tail().endsWith(QStringLiteral("Conversion failed!")));
    EXPECT_TRUE(output.wholeText().isEmpty());
    // The phrase at the start is gone, so it no longer decides the cause.
    EXPECT_EQ(classifyFfmpegFailure(output.tail()), FailureReason::processFailed);
}

TEST(ChildErrorOutput, StrayBytesFromARealFfmpegRunDoNotFailIt) {
    QTemporaryDir dir;
    // The script writes the bytes FF FE to its error stream and then replaces itself with the real
    // ffmpeg through exec, so the exit code seen below is ffmpeg's own.
    const QString wrapper = testkit::writeFakeProgram(
        dir.filePath(QStringLiteral("ffmpeg")),
        QStringLiteral("printf '\\377\\376' >&2\nexec '%1' \"$@\"").arg(testkit::systemFfmpegPath()));
    const auto result = testkit::awaitTask(runUntrackedChild(
        wrapper,
        {QStringLiteral("-hide_banner"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=d=0.1"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
        std::chrono::milliseconds(30000)));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.errorOutput.contains(QChar(0xFFFD)));
}

}  // namespace
}  // namespace kestrovan
