/*
 * Tests the search for an ffmpeg program and the choice of a hardware H.264 encoder, mostly with
 * shell scripts standing in for ffmpeg. The search tests plant fakes in a scratch folder and steer
 * the result through environment variables, the working folder and an install prefix override. The
 * probe tests give a script an encoder listing and exit codes, run the probe, then read back from
 * the script's log which test encodes were tried and with what arguments. One test asks the
 * system's real ffmpeg instead.
 */
#include "app/export/ffmpeg_capabilities.h"
#include "app/util/install_paths.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrovan {
namespace {

const QString kLocateMessage = QStringLiteral("Could not locate ffmpeg. Install ffmpeg or set FFMPEG_BINARY_PATH.");

// Gives each test a fresh folder tree and points the install prefix into it, so a packaged ffmpeg
// exists there only when a test plants one.
class FfmpegLocation : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(dir.path()).mkpath(QStringLiteral("prefix/bin"));
        QDir(dir.path()).mkpath(QStringLiteral("prefix/libexec/kestrovan"));
        QDir(dir.path()).mkpath(QStringLiteral("path1"));
        QDir(dir.path()).mkpath(QStringLiteral("path2"));
        setInstallPrefixOverrideForTesting(dir.filePath(QStringLiteral("prefix")));
    }
    void TearDown() override { setInstallPrefixOverrideForTesting(QString()); }

    QString fake(const QString& relative) { return testkit::writeFakeProgram(dir.filePath(relative), QStringLiteral("exit 0")); }

    QTemporaryDir dir;
};

TEST_F(FfmpegLocation, PrefersVariableThenPackagedThenPath) {
    const QString onPath = fake(QStringLiteral("path2/ffmpeg"));
    // path1 stays empty, so the match in path2 shows that the search goes on past the first entry.
    testkit::ScopedEnvironmentVariable path("PATH", dir.filePath(QStringLiteral("path1")) + QStringLiteral(":") +
                                                         dir.filePath(QStringLiteral("path2")));
    {
        testkit::ScopedEnvironmentVariable variable("FFMPEG_BINARY_PATH", QString());
        EXPECT_EQ(resolveFfmpegPath(), onPath);
    }
    const QString packaged = fake(QStringLiteral("prefix/libexec/kestrovan/ffmpeg"));
    // Makes sure the fake sits exactly where the packaged runtime is expected.
    EXPECT_EQ(packaged, packagedFfmpegRuntimePath());
    {
        // A variable naming a missing file is skipped.
        testkit::ScopedEnvironmentVariable variable("FFMPEG_BINARY_PATH", dir.filePath(QStringLiteral("nothing/ffmpeg")));
        EXPECT_EQ(resolveFfmpegPath(), packaged);
    }
    // The packaged and PATH fakes still exist, so the variable has to win over both.
    const QString chosen = fake(QStringLiteral("chosen-ffmpeg"));
    testkit::ScopedEnvironmentVariable variable("FFMPEG_BINARY_PATH", chosen);
    EXPECT_EQ(resolveFfmpegPath(), chosen);
}

TEST_F(FfmpegLocation, NeverRunsOneFromTheWorkingFolderOrNodeModules) {
    fake(QStringLiteral("work/ffmpeg"));
    QDir(dir.path()).mkpath(QStringLiteral("work/node_modules/@ffmpeg-installer/linux-x64"));
    fake(QStringLiteral("work/node_modules/@ffmpeg-installer/linux-x64/ffmpeg"));
    // The working folder belongs to the whole process, so it is put back after the try block.
    // ADD_FAILURE records the failure without leaving the test, so that line is reached then too.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.filePath(QStringLiteral("work")));
    testkit::ScopedEnvironmentVariable variable("FFMPEG_BINARY_PATH", QString());
    // Empty and relative PATH entries mean the working folder; they are not searched.
    testkit::ScopedEnvironmentVariable path("PATH", QStringLiteral(":.:node_modules/@ffmpeg-installer/linux-x64:") +
                                                         dir.filePath(QStringLiteral("path1")));
    try {
        resolveFfmpegPath();
        ADD_FAILURE() << "an ffmpeg was found";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), kLocateMessage);
    }
    QDir::setCurrent(previous);
}

// A fake ffmpeg whose encoder list is `listing` and whose test encode with encoder E exits with the
// code written in the file E.code beside it (1 when there is none).
QString writeEncoderFake(const QTemporaryDir& dir, const QString& listing) {
    // The listing call exits before the log is written, so runs.log holds test encodes only. The
    // spaces around $* let -encoders match as a whole argument even at either end. The loop
    // remembers the argument after -c:v as the encoder. The listing sits in single quotes in the
    // script, so it may span lines but must not contain a single quote.
    return testkit::writeFakeProgram(dir.filePath(QStringLiteral("ffmpeg")), QStringLiteral(R"(
here=$(dirname "$0")
case " $* " in *" -encoders "*) printf '%s\n' '%1'; echo 'log line' >&2; exit 0;; esac
echo "$*" >> "$here/runs.log"
enc=""
while [ $# -gt 0 ]; do [ "$1" = "-c:v" ] && enc="$2"; shift; done
[ -f "$here/$enc.code" ] && exit $(cat "$here/$enc.code")
exit 1)").arg(listing));
}

void setEncodeResult(const QTemporaryDir& dir, const QString& encoder, int code) {
    QFile file(dir.filePath(encoder + QStringLiteral(".code")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(code));
}

// One entry per test encode, in the order they ran; a log that was never created means none ran.
QStringList runs(const QTemporaryDir& dir) {
    QFile file(dir.filePath(QStringLiteral("runs.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(EncoderProbe, PicksTheFirstHardwareEncoderThatEncodes) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("dri"));
    QFile(dir.filePath(QStringLiteral("dri/card0"))).open(QIODevice::WriteOnly);
    // renderD129 is created before renderD128, and card0 sorts ahead of both, yet the probe must
    // pick renderD128.
    QFile(dir.filePath(QStringLiteral("dri/renderD129"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("dri/renderD128"))).open(QIODevice::WriteOnly);
    const QString ffmpeg = writeEncoderFake(dir, QStringLiteral(" V....D h264_vaapi   H.264 (VAAPI)"));
    setEncodeResult(dir, QStringLiteral("h264_vaapi"), 0);
    const EncoderProbeOptions options{dir.filePath(QStringLiteral("dri"))};
    const auto capabilities = testkit::awaitTask(probeEncoders(ffmpeg, options));
    EXPECT_EQ(capabilities.hardwareH264Encoder, QStringLiteral("h264_vaapi"));
    const QStringList log = runs(dir);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QStringLiteral("-vaapi_device ") + dir.filePath(QStringLiteral("dri/renderD128")) +
                                QStringLiteral(" -f lavfi")));
    // VAAPI encodes from GPU surfaces: the filter converts frames to nv12 and uploads them, so no
    // -pix_fmt is expected.
    EXPECT_TRUE(log[0].contains(QStringLiteral("-vf format=nv12,hwupload -c:v h264_vaapi -f null -")));
    EXPECT_FALSE(log[0].contains(QStringLiteral("-pix_fmt")));
    EXPECT_FALSE(log[0].contains(QStringLiteral("allow_sw")));
}

TEST(EncoderProbe, SkipsAnEncoderWhoseTestEncodeFails) {
    QTemporaryDir dir;
    const QString ffmpeg = writeEncoderFake(dir, QStringLiteral(" V....D h264_nvenc  NVIDIA\n V....D h264_qsv  QSV"));
    // h264_nvenc gets no code file, so its test encode exits with 1 and the probe moves on to
    // h264_qsv, which exits with 0.
    setEncodeResult(dir, QStringLiteral("h264_qsv"), 0);
    const auto capabilities = testkit::awaitTask(probeEncoders(ffmpeg, {dir.filePath(QStringLiteral("no-dri"))}));
    EXPECT_EQ(capabilities.hardwareH264Encoder, QStringLiteral("h264_qsv"));
    const QStringList log = runs(dir);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].contains(QStringLiteral("-pix_fmt yuv420p -c:v h264_nvenc")));
    EXPECT_TRUE(log[1].contains(QStringLiteral("-pix_fmt nv12 -c:v h264_qsv")));
}

TEST(EncoderProbe, MatchesWholeNamesInAnyCase) {
    struct Case {
        QString listing;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral(" V....D hevc_vaapi  H.265"), std::nullopt},
        {QStringLiteral(" V....D H264_VAAPI  upper case"), QStringLiteral("h264_vaapi")},
        {QStringLiteral(" V....D xh264_vaapix  not a word"), std::nullopt},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("dri"));
        QFile(dir.filePath(QStringLiteral("dri/renderD128"))).open(QIODevice::WriteOnly);
        const QString ffmpeg = writeEncoderFake(dir, c.listing);
        // A test encode with this name would succeed in each case, so the listing alone decides.
        // For the upper-case listing the probe must also ask for the lower-case name, since the
        // script looks for h264_vaapi.code.
        setEncodeResult(dir, QStringLiteral("h264_vaapi"), 0);
        EXPECT_EQ(testkit::awaitTask(probeEncoders(ffmpeg, {dir.filePath(QStringLiteral("dri"))})).hardwareH264Encoder, c.expected)
            << c.listing.toStdString();
    }
}

TEST(EncoderProbe, VaapiWithoutRenderNodeIsNotTried) {
    QTemporaryDir dir;
    const QString ffmpeg = writeEncoderFake(dir, QStringLiteral(" V....D h264_vaapi"));
    // With exit code 0 ready, a test encode would have been accepted; the empty log shows that
    // none was started.
    setEncodeResult(dir, QStringLiteral("h264_vaapi"), 0);
    EXPECT_FALSE(testkit::awaitTask(probeEncoders(ffmpeg, {dir.filePath(QStringLiteral("none"))})).hardwareH264Encoder);
    EXPECT_TRUE(runs(dir).isEmpty());
}

TEST(EncoderProbe, DebianFfmpegWithoutGpuAnswersNone) {
    // Debian's build lists all three encoders; without usable hardware every test encode fails.
    if (QFile::exists(QStringLiteral("/dev/dri/renderD128")) || QFile::exists(QStringLiteral("/dev/nvidia0"))) {
        GTEST_SKIP() << "this machine has a GPU";
    }
    const auto capabilities = testkit::awaitTask(probeEncoders(testkit::systemFfmpegPath()));
    EXPECT_FALSE(capabilities.hardwareH264Encoder);
}

TEST(EncoderProbe, AnFfmpegThatCannotStartFails) {
    QTemporaryDir dir;
    // A failed start is an error, distinct from the empty answer for an ffmpeg that has no usable
    // encoder.
    EXPECT_THROW(testkit::awaitTask(probeEncoders(dir.filePath(QStringLiteral("missing-ffmpeg")))), std::runtime_error);
}

}  // namespace
}  // namespace kestrovan
