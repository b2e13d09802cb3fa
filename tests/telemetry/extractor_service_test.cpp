/*
 * Runs the telemetry extractor against a fake tool whose shell body is set by the test, then
 * checks the files, failures and logged invocations that result. A typical test sets a body,
 * starts a task and blocks in waitForTask, which pumps the event loop and turns a failed task back
 * into an exception. The log of invocations grows from run to run, so a test that counts runs
 * either removes it first or allows for the earlier ones. Further tests cover the collector of
 * error output, the lookup of script and Node binary, the cache keys, and a real extraction from
 * the camera sample.
 */
#include "app/telemetry/extractor_service.h"
#include "app/telemetry/tool_error_output.h"

#include "app/telemetry/extraction_failure.h"
#include "app/telemetry/telemetry_cache.h"
#include "app/util/install_paths.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fixture_telemetry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <utime.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

const auto writeText = [](const QString& path, const QByteArray& bytes, bool executable = false) { writeTextFile(path, bytes, executable); };
const auto readAll = readFileBytes;

class FakeTool : public ::testing::Test {
protected:
    // Writes just the video. The output is merely a path here, so a test that finds a file there
    // knows that a run made it.
    void SetUp() override {
        video_ = support_.filePath(QStringLiteral("video.mp4"));
        writeText(video_, "video");
        output_ = support_.filePath(QStringLiteral("out/doc.json"));
    }
    void tool(const QByteArray& body) { fake_.setBody(body); }
    QStringList calls() const { return fake_.calls(); }

    // Returns a copy of the expected failure so the caller can check its fields. Any other
    // standard exception is recorded and rethrown with its own type. Success is recorded too, and
    // then has to throw, because there is no Failure to return.
    template <typename Failure>
    Failure failureOf(QCoro::Task<void> task) {
        try {
            waitForTask(std::move(task));
        } catch (const Failure& f) {
            return f;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected failure: " << e.what();
            throw;
        }
        ADD_FAILURE() << "no failure";
        throw std::logic_error("no failure");
    }

    // Declaration order matters: the fake tool is built from the support folder's path, the
    // extractor is given a pointer to the registry, and the references below bind to members of
    // the fake. Members are destroyed in reverse, so the extractor goes before the registry it
    // points to.
    ScopedSupportDir support_;
    FakeTelemetryTool fake_{support_.path()};
    SubprocessRegistry registry_;
    NodeTelemetryExtractor extractor_{&registry_};
    const QString& node_ = fake_.node;
    const QString& script_ = fake_.script;
    const QString& log_ = fake_.log;
    QString video_, output_;
};

TEST_F(FakeTool, CopiesStdoutIntoTheFileFromTheScriptFolder) {
    // After the JSON come byte 0xFF, which is never valid UTF-8, and a NUL. They survive only if
    // the output is copied as raw bytes and not decoded as text on the way.
    tool("printf '{\"video\":{}}\\377\\000end'\n");
    const QString ffmpeg = support_.filePath(QStringLiteral("bin/ffmpeg"));
    writeText(ffmpeg, "", true);
    ScopedFfmpegBinaryPath ffmpegEnv(ffmpeg);
    waitForTask(extractor_.extractToFile(video_, output_));
    // The length is passed because the NUL would otherwise end the literal early: 12 bytes of
    // JSON, 2 raw bytes and "end" make 17.
    EXPECT_EQ(readAll(output_), QByteArray("{\"video\":{}}\377\000end", 17));
    ASSERT_EQ(calls().size(), 1);
    // The fake logs its arguments, then its working folder after "@", then the ffmpeg path it was
    // given, so this one line checks all three.
    EXPECT_EQ(calls()[0], script_ + QLatin1Char(' ') + video_ + QStringLiteral(" @ ") + QFileInfo(script_).absolutePath() +
                              QStringLiteral(" ffmpeg=") + ffmpeg);
}

TEST_F(FakeTool, MemoryDeathRerunsOnceWithJitless) {
    // 137 is the shell's code for a process ended by signal 9 (128 + 9), which is how a kill for
    // lack of memory shows up.
    tool("exit 137\n");
    const auto failure = failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_));
    EXPECT_EQ(failure.reason, FailureReason::processFailed);
    EXPECT_EQ(failure.stage, FailureStage::runtime);
    EXPECT_EQ(failure.exitCode, 137);
    const auto runs = calls();
    ASSERT_EQ(runs.size(), 2);
    // Node takes its own options ahead of the script; placed after it, the flag would reach the
    // script as an argument.
    EXPECT_TRUE(runs[1].startsWith(QStringLiteral("--jitless ") + script_ + QLatin1Char(' ') + video_));

    // Here the exit code is an ordinary 1, and the text on stderr alone leads to the second run.
    // The log is removed first, or the count below would include the two runs above.
    tool("[ \"$0\" ] ; echo 'Fatal process OOM in x' >&2; exit 1\n");
    QFile::remove(log_);
    EXPECT_EQ(failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_)).reason, FailureReason::outOfMemory);
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(FakeTool, ErrorReportsAndClassifiedTexts) {
    // The report follows an unrelated line, so it has to be found among other output. Reason and
    // stage come from the report, while the exit code is still the process's own.
    tool("echo 'noise' >&2; echo '{\"error\":true,\"reason\":\"missingMediaMetadata\",\"stage\":\"probe\"}' >&2; exit 3\n");
    auto failure = failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_));
    EXPECT_EQ(failure.reason, FailureReason::missingMediaMetadata);
    EXPECT_EQ(failure.stage, FailureStage::probe);
    EXPECT_EQ(failure.exitCode, 3);
    EXPECT_EQ(QString::fromUtf8(failure.what()), TelemetryProcessFailure::textFor(FailureReason::missingMediaMetadata));

    QFile::remove(log_);
    // No report line this time: the reason is derived from Node's message. The single logged run
    // shows that a missing module does not trigger the jitless rerun.
    tool("echo \"Error: Cannot find module 'gopro-telemetry'\" >&2; exit 1\n");
    EXPECT_EQ(failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_)).reason, FailureReason::missingDependency);
    EXPECT_EQ(calls().size(), 1);

    QFile::remove(log_);
    // Also classified as out of memory, but with one run: an exhausted JavaScript heap is not
    // retried, unlike the "Fatal process OOM" text in the test above.
    tool("echo 'FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory' >&2; exit 1\n");
    EXPECT_EQ(failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_)).reason, FailureReason::outOfMemory);
    EXPECT_EQ(calls().size(), 1);

    // This code gives a different exception type, so callers can tell a video without telemetry
    // from a tool that broke.
    tool("echo '{\"error\":true,\"code\":\"no_telemetry\"}' >&2; exit 1\n");
    const auto none = failureOf<NoEmbeddedTelemetry>(extractor_.extractToFile(video_, output_));
    EXPECT_STREQ(none.what(), "No embedded telemetry found in this video.");
}

TEST_F(FakeTool, ZeroExitWithoutOutputIsInvalidOutput) {
    // A clean exit is not enough: with nothing on stdout the run still fails, and the failure
    // keeps exit code 0.
    tool("exit 0\n");
    const auto failure = failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_));
    EXPECT_EQ(failure.reason, FailureReason::invalidOutput);
    EXPECT_EQ(failure.stage, FailureStage::serialize);
    EXPECT_EQ(failure.exitCode, 0);
}

TEST_F(FakeTool, ErrorTextIsBoundedAndDecodedLeniently) {
    // Writes 200,000 bytes: one invalid byte, then 199,999 times "x". The invalid byte turns into
    // one replacement character, and the kept text is the first 65,536 characters. runToFile hands
    // back exit code 2 in its result instead of throwing.
    tool("printf '\\377' >&2; head -c 199999 /dev/zero | tr '\\0' x >&2; exit 2\n");
    const auto run = waitForTask(extractor_.runToFile(node_, {script_, video_}, support_.path(), std::nullopt, output_,
                                                      WorkCancellation()));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.stderrText.size(), 65536);
    EXPECT_EQ(run.stderrText[0], QChar(QChar::ReplacementCharacter));
    EXPECT_EQ(run.stderrText[1], QLatin1Char('x'));
}

TEST_F(FakeTool, CancellingKillsTheTreeAndDeletesTheOutput) {
    const QString childPid = support_.filePath(QStringLiteral("child.pid"));
    // The partial line gives the cancellation an output file to delete. The background sleep is a
    // grandchild whose process id is saved through "$!", and "wait" keeps the shell alive until it
    // is killed.
    tool("echo partial\nsleep 30 &\necho $! > '" + childPid.toUtf8() + "'\nwait\n");
    WorkCancellation token;
    // The timer fires inside the event loop that waitForTask runs. The half second lets the shell
    // write the process id before the kill.
    QTimer::singleShot(500, [&] { token.cancel(); });
    EXPECT_THROW(waitForTask(extractor_.extractToFile(video_, output_, token)), WorkCancelled);
    EXPECT_FALSE(QFile::exists(output_));
    const qint64 pid = readAll(childPid).trimmed().toLongLong();
    // Must hold before the probing below: kill with process id 0 addresses the test's own process
    // group and would succeed. Signal 0 sends nothing and just reports whether the target exists.
    ASSERT_GT(pid, 0);
    // The grandchild went with the tree (give the kill steps a moment to finish).
    for (int i = 0; i < 50 && ::kill(pid_t(pid), 0) == 0; ++i) { QCoreApplication::processEvents(); QThread::msleep(100); }
    EXPECT_NE(::kill(pid_t(pid), 0), 0);

    // With a token cancelled beforehand the task throws without starting the tool, which is why
    // the log still holds the one call from above.
    WorkCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW(waitForTask(extractor_.extractToFile(video_, output_, cancelled)), WorkCancelled);
    EXPECT_TRUE(calls().size() == 1);
}

TEST_F(FakeTool, RawExportFailures) {
    const QString out = support_.filePath(QStringLiteral("raw.bin"));
    // The tool body sees the output path as "$3". Text on stderr, trimmed, takes the place of the
    // generic exit code message, and a missing file is told apart from an empty one.
    struct Case { QByteArray body; const char* message; } cases[] = {
        {"exit 1\n", "FFmpeg telemetry export failed with exit code 1"},
        {"echo '  broken pipe  ' >&2; exit 1\n", "broken pipe"},
        {"exit 0\n", "Raw telemetry export did not produce an output file."},
        {": > \"$3\"\n", "Raw telemetry export produced an empty file."},
    };
    for (const auto& c : cases) {
        tool(c.body);
        // A file left by an earlier run would hide the case in which none is produced.
        QFile::remove(out);
        try {
            waitForTask(extractor_.exportRawTelemetry(out, video_));
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    tool("printf raw > \"$3\"\n");
    waitForTask(extractor_.exportRawTelemetry(out, video_));
    EXPECT_EQ(readAll(out), "raw");
}

TEST_F(FakeTool, EndlessLogLinesKeepTheToolsReportLine) {
    // A damaged file makes the tool log far more than it reads before its one-line report.
    const QByteArray noise = "yes '[BoxParser] Invalid box size' | head -c 20000000 >&2; printf '\\000\\000\\n' >&2; ";
    // The noise lines are 29 bytes long, so the cut at 20,000,000 bytes falls 5 bytes into a line.
    // The NULs and line break that follow close that broken line, and the report starts on a line
    // of its own.
    const QByteArray report = R"({"error":true,"reason":"missingMediaMetadata","stage":"probe"})";
    tool(noise + "echo '" + report + "' >&2; echo 'trailing noise' >&2; exit 1\n");

    const QString out = support_.filePath(QStringLiteral("raw.bin"));
    try {
        waitForTask(extractor_.exportRawTelemetry(out, video_));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        // The message is the report line itself. The first part of stderr, which is what the
        // bounded text keeps, would hold nothing but noise.
        EXPECT_EQ(QByteArray(e.what()), report);
    }

    const auto failure = failureOf<TelemetryProcessFailure>(extractor_.extractToFile(video_, output_));
    EXPECT_EQ(failure.reason, FailureReason::missingMediaMetadata);
    EXPECT_EQ(failure.stage, FailureStage::probe);

    const auto run = waitForTask(extractor_.runToFile(node_, {script_, video_}, support_.path(), std::nullopt, output_,
                                                      WorkCancellation()));
    // The two are kept separately: the text stops at the limit, while the report line is still
    // picked up far behind it.
    EXPECT_EQ(run.stderrText.size(), ToolErrorOutput::kLimit);
    EXPECT_EQ(run.reportLine, QString::fromUtf8(report));
}

TEST(ToolErrorOutput, FindsReportLinesAcrossPiecesAndLineBreaks) {
    struct Case {
        const char* what;
        std::vector<QByteArray> pieces;
        std::optional<QString> report;
    };
    const QByteArray report = R"({"error":true,"reason":"parseFailed"})";
    // The expected reports carry no line break, not even the "\r" of a "\r\n". The over-long line
    // is well-formed JSON with a true error flag, so its length alone rules it out. The nested
    // case opens 10,000 objects in 50,000 bytes and has to end as no report.
    const std::vector<Case> cases = {
        {"split over three pieces", {"noise\n{\"err", "or\":true,\"reason\":", "\"parseFailed\"}\r\nmore"}, QString::fromUtf8(report)},
        {"the last report wins, without a final line break", {R"({"error":true,"a":1})" "\n" + report}, QString::fromUtf8(report)},
        {"error as text does not count", {R"({"error":"true"})" "\n"}, std::nullopt},
        {"a line longer than the limit is skipped", {"{" + QByteArray(ToolErrorOutput::kLimit, ' ') + R"("error":true})"}, std::nullopt},
        {"nested too deep", {QByteArray(R"({"a":)").repeated(10'000)}, std::nullopt},
    };
    for (const Case& c : cases) {
        ToolErrorOutput errors;
        for (const QByteArray& piece : c.pieces) errors.append(piece);
        // Needed for a last line without a line break: until the input is declared over, such a
        // line might still continue in the next piece.
        errors.finish();
        EXPECT_EQ(errors.reportLine(), c.report) << c.what;
    }
    ToolErrorOutput bounded;
    // 409,600 bytes without a line break, so the bound has to hold inside a single unfinished
    // line.
    for (int i = 0; i < 100; ++i) bounded.append(QByteArray(4096, 'x'));
    EXPECT_EQ(bounded.text().size(), ToolErrorOutput::kLimit);
}

TEST_F(FakeTool, TextPathDecodesAndRejects) {
    // The spaces around the object check that surrounding whitespace does no harm.
    tool("echo '  {\"video\": {\"duration\": 3}} '\n");
    EXPECT_EQ(waitForTask(extractor_.extractDataset(video_)).durationSeconds, 3);
    tool("echo '[1]'\n");
    // "[1]" is valid JSON but not an object, so it fails in decoding. The empty continuation drops
    // the result, turning the task into the Task<void> that failureOf accepts.
    EXPECT_EQ(failureOf<TelemetryProcessFailure>(extractor_.extractDataset(video_).then([](auto) {})).stage, FailureStage::decode);
    tool("echo '{\"error\": true, \"reason\": \"parseFailed\"}'\n");
    const auto reported = failureOf<TelemetryProcessFailure>(extractor_.extractJson(video_).then([](auto) {}));
    EXPECT_EQ(reported.reason, FailureReason::parseFailed);
    // The report came on stdout from a tool that ended normally, so there is no exit code to
    // blame.
    EXPECT_FALSE(reported.exitCode.has_value());
    // Nothing is left in the temporary folders.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    EXPECT_TRUE(QDir(runtime).entryList({QStringLiteral("kestrovan_telemetry_*")}, QDir::Dirs).isEmpty());
}

TEST(TelemetryRunnerLocating, VariablesAndInstalledFiles) {
    ScopedSupportDir support;
    {
        ScopedEnvironmentVariable cli("KESTROVAN_TELEMETRY_CLI", QStringLiteral("relative/missing.cjs"));
        try {
            NodeTelemetryExtractor::resolveScript();
            ADD_FAILURE();
        } catch (const std::exception& e) {
            // A relative path is reported in absolute form, resolved against the current folder.
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("KESTROVAN_TELEMETRY_CLI is set but file does not exist: ") +
                                                      QDir::current().absoluteFilePath(QStringLiteral("relative/missing.cjs")));
        }
        ScopedEnvironmentVariable node("KESTROVAN_NODE_BINARY", QStringLiteral("/nonexistent/node"));
        // The lambda turns the exception into its text. An empty string means that nothing was
        // thrown, which then fails the comparison.
        EXPECT_STREQ([] {
            try {
                NodeTelemetryExtractor::resolveNodeBinary();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string();
        }().c_str(), "KESTROVAN_NODE_BINARY is set but file does not exist: /nonexistent/node");
    }
    // Blank counts as unset; the build tree carries the installed script.
    ScopedEnvironmentVariable blank("KESTROVAN_TELEMETRY_CLI", QStringLiteral("   "));
    EXPECT_TRUE(NodeTelemetryExtractor::resolveScript().endsWith(QStringLiteral("share/kestrovan/scripts/telemetry/extract_telemetry.cjs")));

    // A script planted above the working folder is never picked up.
    const QString planted = support.filePath(QStringLiteral("scripts/telemetry/extract_telemetry.cjs"));
    // The script lies two levels above the new working folder, where a search through the parent
    // folders would meet it. The prefix override points at a folder without a script, and the
    // blank variable is still in force, so the lookup has nothing left to find.
    writeText(planted, "process.exit(0)\n");
    QDir().mkpath(support.filePath(QStringLiteral("a/b")));
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(support.filePath(QStringLiteral("a/b")));
    setInstallPrefixOverrideForTesting(support.filePath(QStringLiteral("prefix")));
    try {
        NodeTelemetryExtractor::resolveScript();
        ADD_FAILURE() << "found a script";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not locate telemetry runtime script. Reinstall Kestrovan or set KESTROVAN_TELEMETRY_CLI.");
    }
    // The prefix override and the working folder belong to the whole process, so later tests would
    // inherit them.
    setInstallPrefixOverrideForTesting(QString());
    QDir::setCurrent(oldCwd);
}

TEST(TelemetryCacheKeys, FileIdentity) {
    ScopedSupportDir support;
    const QString a = support.filePath(QStringLiteral("a.mp4"));
    writeText(a, "same");
    EXPECT_FALSE(telemetryCacheKey(support.filePath(QStringLiteral("missing.mp4"))).has_value());
    const auto first = telemetryCacheKey(a);
    ASSERT_TRUE(first.has_value());
    // 64 hexadecimal digits are the 32 bytes of a SHA-256.
    EXPECT_EQ(first->size(), 64);
    // Both functions key the same file, and the results must differ so that one kind of entry is
    // not taken for the other.
    EXPECT_NE(first, insta360TelemetryCacheKey(a));
    QFile file(a);
    // QFile sets a file time only while the file is open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000000);
    ASSERT_TRUE(file.setFileTime(t, QFileDevice::FileModificationTime));
    const auto atT = telemetryCacheKey(a);
    // Content and size stay the same; a shift of one millisecond in the modification time has to
    // be enough for a new key.
    ASSERT_TRUE(file.setFileTime(t.addMSecs(1), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_NE(atT, telemetryCacheKey(a));
    EXPECT_TRUE(TelemetryCache().fileForKey(*atT).endsWith(QStringLiteral("/telemetry_cache/") + *atT + QStringLiteral(".json")));
}

TEST(TelemetryCacheKeys, AFileStampedAtTheEpochHasAKeyWithTimeZero) {
    ScopedSupportDir support;
    const QString a = support.filePath(QStringLiteral("epoch.mp4"));
    writeText(a, "four");
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), QFileDevice::FileModificationTime));
    file.close();
    // Spells out the hashed text: path, size in bytes and modification time in milliseconds,
    // joined by "|". "four" has 4 bytes and the epoch is 0, so time zero must count as a real time
    // and not as a missing one.
    const QByteArray expected =
        QCryptographicHash::hash((a + QStringLiteral("|4|0")).toUtf8(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(telemetryCacheKey(a), QString::fromLatin1(expected));
    EXPECT_TRUE(insta360TelemetryCacheKey(a).has_value());
}

TEST(TelemetryRunnerRealTool, ExtractsAndExportsTheCameraSample) {
    ScopedSupportDir support;
    SubprocessRegistry registry;
    NodeTelemetryExtractor extractor(&registry);
    const QString raw = support.filePath(QStringLiteral("raw.bin"));
    // Raises the wait from waitForTask's default of 20 seconds to 60.
    waitForTask(extractor.exportRawTelemetry(raw, fixtureVideoPath()), std::chrono::seconds(60));
    EXPECT_EQ(QFileInfo(raw).size(), 96440);
    const QString doc = support.filePath(QStringLiteral("doc.json"));
    waitForTask(extractor.extractToFile(fixtureVideoPath(), doc), std::chrono::seconds(60));
    // A byte-for-byte comparison, so a change in formatting or key order in the tool's output
    // fails here too.
    EXPECT_EQ(readAll(doc), readAll(fixtureTelemetryDocumentPath()));
}

}  // namespace
