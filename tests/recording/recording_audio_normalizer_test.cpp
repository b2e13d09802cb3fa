/*
 * Exercises the loudness pass that a finished take goes through, and the cases in which the take
 * must stay as recorded. The tests that normalize point locateFfmpeg at a program first, either
 * the system's ffmpeg or a shell script whose output and exit code they control, and then await
 * normalize. Afterwards they compare the take's bytes or measured loudness and look for hidden
 * siblings left beside it. Real audio is used where loudness or file length matters, a few plain
 * bytes elsewhere.
 */
#include "app/recording/recording_audio_normalizer.h"

#include "app/recording/wav_file_writer.h"

#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

// A file that cannot be opened reads as empty, so the comparisons below are made against contents
// known not to be empty.
QByteArray normalizerTestBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Integrated loudness of a file as ffmpeg's ebur128 filter measures it.
double integratedLufs(const QString& path) {
    QProcess ffmpeg;
    // The null muxer throws the audio away; what is wanted is the filter's report, which ffmpeg
    // writes to standard error.
    ffmpeg.start(testkit::systemFfmpegPath(),
                 {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128", "-f", "null", "-"});
    ffmpeg.waitForFinished(60000);
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    // The filter also logs running values with the same "I:" label, so the search starts at the
    // final summary.
    const qsizetype summary = log.lastIndexOf("Integrated loudness:");
    const QRegularExpressionMatch m = QRegularExpression(R"(I:\s+(-?[0-9.]+) LUFS)").match(log, summary);
    // Without a match the result is 0.0, which fails both expectations made of it, below -25 and
    // within 1 of -16.
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

// A take of a few known bytes.
QString writeRecordedTake(const QString& path) {
    QFile file(path);
    // Not a WAV at all: the scripts used with this take ignore their input.
    if (file.open(QIODevice::WriteOnly)) file.write("recorded bytes");
    return path;
}

// A whole WAV file of `frames` frames of one sample value, as the writer makes it.
QString writeWholeWav(const QString& path, int frames, char sample) {
    WavFileWriter writer(path, 48000);
    writer.begin();
    // A 16-bit mono frame is two bytes, both filled with `sample`: 100 frames of 7 are 200 bytes,
    // each sample 0x0707.
    writer.write(QByteArray(frames * 2, sample));
    writer.finish();
    return path;
}

// An ffmpeg that copies `output` to its output (its last argument) and exits with `exitCode`.
QString writeFakeFfmpeg(const QString& path, const QString& output, int exitCode) {
    // The loop leaves the last argument in `last`, so this relies on ffmpegArguments ending with
    // the output path. The copy is made before the exit, so a failing run leaves a complete file
    // behind too.
    return testkit::writeFakeProgram(path, QStringLiteral("last=''; for a in \"$@\"; do last=\"$a\"; done\n"
                                                          "cat '%1' > \"$last\"\nexit %2\n")
                                               .arg(output)
                                               .arg(exitCode));
}

QString streamSummary(const QString& path) {
    QProcess probe;
    probe.start(testkit::systemFfprobePath(), {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                               "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(RecordingAudioNormalizer, SiblingPathsAndArguments) {
    const QString take = QStringLiteral("/x/recordings/recording_1.wav");
    EXPECT_EQ(RecordingAudioNormalizer::normalizedPath(take), "/x/recordings/.normalized_recording_1.wav");
    EXPECT_EQ(RecordingAudioNormalizer::backupPath(take), "/x/recordings/.original_recording_1.wav");
    // A bare file name gets no directory put in front of it.
    EXPECT_EQ(RecordingAudioNormalizer::normalizedPath("take.wav"), ".normalized_take.wav");
    // The output rate has to be named because loudnorm resamples to 192 kHz internally; without
    // "-ar" the result would not be a 48 kHz file like the take.
    EXPECT_EQ(RecordingAudioNormalizer::ffmpegArguments(take),
              QStringList({"-y", "-hide_banner", "-loglevel", "error", "-i", take, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11",
                           "-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le",
                           "/x/recordings/.normalized_recording_1.wav"}));
}

TEST(RecordingAudioNormalizer, RunsFfmpegWithExactlyItsArgumentsAndDeletesStaleSiblingsFirst) {
    testkit::ScopedSupportDir dir;
    const QString take = dir.filePath("recording_1.wav");
    const QString argsFile = dir.filePath("args.txt");
    QFile(take).open(QIODevice::WriteOnly);
    const QString normalisedOutput = writeWholeWav(dir.filePath("made.wav"), 100, 7);
    {
        // The inner scope closes both files, so their stale contents are on disk before normalize
        // runs.
        QFile stale(RecordingAudioNormalizer::normalizedPath(take));
        stale.open(QIODevice::WriteOnly);
        stale.write("stale normalised");
        QFile staleBackup(RecordingAudioNormalizer::backupPath(take));
        staleBackup.open(QIODevice::WriteOnly);
        staleBackup.write("stale backup");
    }
    // The fake notes its arguments and whether the stale output was gone when it ran, then writes the output.
    const QString fake = testkit::writeFakeProgram(
        dir.filePath("ffmpeg"),
        QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                       "last=''; for a in \"$@\"; do last=\"$a\"; done\n"
                       "[ -e \"$last\" ] && echo STALE >> '%1'\n"
                       "cat '%2' > \"$last\"\n")
            .arg(argsFile, normalisedOutput));
    RecordingAudioNormalizer normalizer;
    normalizer.locateFfmpeg = [fake] { return std::optional<QString>(fake); };
    testkit::awaitTask(normalizer.normalize(take));
    // One argument per line. Had the stale output still been there, an extra "STALE" entry would
    // make the list differ, so the next comparison checks the arguments and the deletion together.
    const QStringList args = QString::fromUtf8(normalizerTestBytes(argsFile)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(args, RecordingAudioNormalizer::ffmpegArguments(take));
    EXPECT_EQ(normalizerTestBytes(take), normalizerTestBytes(normalisedOutput));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(take)));
}

TEST(RecordingAudioNormalizer, BringsAQuietTakeToMinus16Lufs) {
    testkit::ScopedSupportDir dir;
    const QString take = dir.filePath("recording_2.wav");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.03:duration=10",
                                          "-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", take}));
    const double before = integratedLufs(take);
    // Proves the noise starts far from the target; otherwise a pass that changed nothing could
    // satisfy the -16 check.
    EXPECT_LT(before, -25);
    RecordingAudioNormalizer normalizer;
    normalizer.locateFfmpeg = [] { return std::optional<QString>(testkit::systemFfmpegPath()); };
    testkit::awaitTask(normalizer.normalize(take));
    EXPECT_NEAR(integratedLufs(take), -16, 1);
    EXPECT_EQ(streamSummary(take), "pcm_s16le,48000,1");
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(take)));
}

TEST(RecordingAudioNormalizer, WithoutFfmpegOrWhenItFailsTheTakeStaysAsRecorded) {
    testkit::ScopedSupportDir dir;
    const QString take = writeRecordedTake(dir.filePath("recording_3.wav"));

    RecordingAudioNormalizer missing;
    missing.locateFfmpeg = [] { return std::optional<QString>(); };
    testkit::awaitTask(missing.normalize(take));
    EXPECT_EQ(normalizerTestBytes(take), "recorded bytes");
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(take)));

    // The output exists and is a finished WAV, but the program exits with 1: the take must keep
    // its bytes and the output must be removed.
    const QString failing = writeFakeFfmpeg(dir.filePath("ffmpeg"), writeWholeWav(dir.filePath("partial.wav"), 10, 1), 1);
    RecordingAudioNormalizer broken;
    broken.locateFfmpeg = [failing] { return std::optional<QString>(failing); };
    testkit::awaitTask(broken.normalize(take));
    EXPECT_EQ(normalizerTestBytes(take), "recorded bytes");
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
}

TEST(RecordingAudioNormalizer, AFailedSecondMovePutsTheRecordingBack) {
    testkit::ScopedSupportDir dir;
    const QString take = writeRecordedTake(dir.filePath("recording_4.wav"));
    const QString fake = writeFakeFfmpeg(dir.filePath("ffmpeg"), writeWholeWav(dir.filePath("made.wav"), 10, 1), 0);
    RecordingAudioNormalizer normalizer;
    normalizer.locateFfmpeg = [fake] { return std::optional<QString>(fake); };
    const QString normalized = RecordingAudioNormalizer::normalizedPath(take);
    // Refuses just the move whose source is the normalised file. Setting the take aside and
    // bringing it back are real renames, so the test ends with the recording under its own name.
    // QFile::rename does not overwrite, which is why the target has to be free each time.
    normalizer.moveFile = [normalized](const QString& from, const QString& to) {
        return from == normalized ? false : QFile::rename(from, to);
    };
    testkit::awaitTask(normalizer.normalize(take));
    EXPECT_EQ(normalizerTestBytes(take), "recorded bytes");
    EXPECT_FALSE(QFileInfo::exists(normalized));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(take)));
}

// ffmpeg ends with 0 even when the disk refused its last writes, leaving a shorter file whose header
// was never completed: a file-size limit (with its signal ignored, as an editor under one sees it)
// on a take longer than the limit allows. The take stays as recorded; so it does for an output that
// is whole but shorter than the take.
TEST(RecordingAudioNormalizer, AnOutputCutShortOrLeftOpenNeverReplacesTheTake) {
    testkit::ScopedSupportDir dir;
    const QString take = dir.filePath("recording_5.wav");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-ac",
                                          "1", "-c:a", "pcm_s16le", take}));
    const QByteArray recorded = normalizerTestBytes(take);
    // Six seconds are 6 * 48000 * 2 = 576000 bytes of samples. Shells count `ulimit -f` in blocks
    // of 512 or 1024 bytes, so the limit of 512 blocks is 256 or 512 KiB, and the take exceeds
    // both.
    ASSERT_GT(recorded.size(), 512 * 1024);
    // An ignored signal stays ignored across exec, so ffmpeg sees failed writes instead of being
    // killed, and its own exit code is what the normalizer gets.
    const QString limited = testkit::writeFakeProgram(
        dir.filePath("ffmpeg-limited"),
        QStringLiteral("trap '' XFSZ\nulimit -f 512\nexec '%1' \"$@\"\n").arg(testkit::systemFfmpegPath()));
    RecordingAudioNormalizer normalizer;
    normalizer.locateFfmpeg = [limited] { return std::optional<QString>(limited); };
    testkit::awaitTask(normalizer.normalize(take));
    EXPECT_EQ(normalizerTestBytes(take), recorded);
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::backupPath(take)));

    // A whole file of half a second for a take of six.
    const QString shorter = writeFakeFfmpeg(dir.filePath("ffmpeg-short"), writeWholeWav(dir.filePath("short.wav"), 24000, 3), 0);
    // Exit code and header are both in order here; what gives the output away is its length, 24000
    // frames against the take's 288000.
    normalizer.locateFfmpeg = [shorter] { return std::optional<QString>(shorter); };
    testkit::awaitTask(normalizer.normalize(take));
    EXPECT_EQ(normalizerTestBytes(take), recorded);
    EXPECT_FALSE(QFileInfo::exists(RecordingAudioNormalizer::normalizedPath(take)));
}
