/*
 * Checks how decoded sound is reduced to 240 peaks and how those peaks are kept on disk. The plain
 * tests pin the cache key, the bucket arithmetic and the placeholder bars without running a
 * program. The fixture tests send requests through a real or fake ffmpeg, from cache file to probe
 * to decoder to stored JSON. A failed decode falls back to bars computed from the asset id, so
 * these tests compare with the bars to tell real peaks from a fallback. Scoped objects hold the
 * support folder and the ffmpeg path, and must be alive before a cache is used.
 */
#include "app/audio/waveform_cache.h"

#include "app/util/ffmpeg_resolver.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace kestrovan;

namespace {

// Writes the low byte first, the order of the s16le stream the cache asks ffmpeg for. The cast to
// uint16_t keeps the shift free of sign extension: -32768 is 0x8000 and gives the bytes 00 80.
QByteArray samplesBytes(const std::vector<int16_t>& samples) {
    QByteArray bytes;
    for (int16_t s : samples) {
        bytes.append(char(uint16_t(s) & 0xff));
        bytes.append(char((uint16_t(s) >> 8) & 0xff));
    }
    return bytes;
}

AudioAsset assetFor(const QString& path, int64_t durationMs, const QString& id = QStringLiteral("audio-1")) {
    AudioAsset asset;
    asset.id = id;
    asset.sourcePath = path;
    asset.durationMs = durationMs;
    asset.fileSizeBytes = QFileInfo(path).size();
    asset.fileMtimeMs = 1'700'000'000'000;
    return asset;
}

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Gives an empty list and leaves bucketCount untouched when the file cannot be opened. Text that
// is not JSON, or lacks a key, throws instead, which gtest reports as a failure.
std::vector<double> readCachedPeaks(const QString& path, int* bucketCount = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
    if (bucketCount) *bucketCount = json.at("bucketCount").get<int>();
    return json.at("peaks").get<std::vector<double>>();
}

// The literal hash pins the key's exact value. If the way it is computed changes, the file names
// change too and peaks stored earlier are no longer found.
TEST(WaveformCache, KeysAndFileNames) {
    testkit::ScopedSupportDir support;
    AudioAsset asset;
    asset.sourcePath = QStringLiteral("clips/a.wav");
    asset.fileSizeBytes = 2048;
    asset.fileMtimeMs = 1'700'000'000'000;
    EXPECT_EQ(WaveformCache::keyFor(asset), QStringLiteral("d2520a05bf54db3ad6cb6faaa282fc0e7ab1baf108699e7c3ba20f05d68724c5"));
    EXPECT_EQ(WaveformCache::cacheFilePath(asset),
              WaveformCache::directory() + "/d2520a05bf54db3ad6cb6faaa282fc0e7ab1baf108699e7c3ba20f05d68724c5.json");
    EXPECT_TRUE(WaveformCache::directory().startsWith(support.path()));
    EXPECT_TRUE(WaveformCache::directory().endsWith("/waveform_cache"));
    AudioAsset other = asset;
    other.streamIndex = 1;
    EXPECT_NE(WaveformCache::keyFor(other), WaveformCache::keyFor(asset));
    EXPECT_NE(WaveformCache::cacheFilePath(other), WaveformCache::cacheFilePath(asset));
    other = asset;
    other.kind = AudioAssetKind::videoStream;
    EXPECT_NE(WaveformCache::keyFor(other), WaveformCache::keyFor(asset));
}

TEST(WaveformPeakAccumulator, BucketsForTenSeconds) {
    // 80,000 expected samples: 333 × 240 / 80,000 = 0.999, 334 × 240 / 80,000 = 1.002.
    std::vector<int16_t> samples(80'010, 0);
    // Peaks are magnitudes divided by 32768, so 16384 gives 0.5 and -32768 gives exactly 1.0.
    // Sample 80'005 works out at bucket 240.015, one past the last index, and has to be held at
    // 239.
    samples[333] = 16384;
    samples[334] = -32768;
    samples[80'005] = 8192;  // beyond the expected count: the last bucket
    WaveformPeakAccumulator whole(80'000);
    whole.append(samplesBytes(samples));
    EXPECT_DOUBLE_EQ(whole.peaks()[0], 0.5);
    EXPECT_DOUBLE_EQ(whole.peaks()[1], 1.0);
    EXPECT_DOUBLE_EQ(whole.peaks()[239], 0.25);
    EXPECT_EQ(whole.sampleCount(), 80'010);

    // The same bytes in chunks of odd sizes that split samples give the same peaks.
    const QByteArray bytes = samplesBytes(samples);
    WaveformPeakAccumulator chunked(80'000);
    // The step runs 1, 3, 5, 7, 2, 4, 6, 8 and then goes on from 3. The first one-byte chunk
    // already cuts a sample in half, so append has to keep the left-over byte for the next call.
    // The position moves by the size just sent before the new step is worked out; the other order
    // would skip or repeat bytes.
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 7 + 2) chunked.append(bytes.mid(at, step));
    EXPECT_EQ(chunked.peaks(), whole.peaks());
    EXPECT_EQ(chunked.sampleCount(), whole.sampleCount());

    WaveformPeakAccumulator silent(100);
    silent.append(samplesBytes(std::vector<int16_t>(100, 0)));
    EXPECT_FALSE(silent.hasSound());
}

TEST(WaveformPlaceholderBars, FormulaAndRange) {
    const auto bars = waveformPlaceholderBars(0);
    ASSERT_EQ(bars.size(), 240u);
    // With seed 0 the first bar is 49297 / 233280 * 0.55 + 0.08 = 0.19623. The second uses 1 in
    // place of 0 before the multiplication, giving 58598 / 233280 and about 0.218; it does not
    // continue from the first remainder.
    EXPECT_NEAR(bars[0], 0.19623, 1e-5);
    EXPECT_NEAR(bars[1], double((9301 + 49297) % 233280) / 233280 * 0.55 + 0.08, 1e-12);
    // A remainder divided by 233280 lies from 0 to just below 1, hence the limits 0.08 and 0.63.
    // The largest seed times 9301 does not fit in 32 bits, so the formula needs 64-bit arithmetic.
    for (int64_t seed : {int64_t(0), int64_t(12345), int64_t(2147483647)}) {
        for (double b : waveformPlaceholderBars(seed)) {
            EXPECT_GE(b, 0.08);
            EXPECT_LE(b, 0.63);
        }
    }
    EXPECT_EQ(waveformPlaceholderBars(77), waveformPlaceholderBars(77));
    const auto seed = waveformPlaceholderSeed(QStringLiteral("audio-1"));
    EXPECT_GE(seed, 0);
    EXPECT_LT(seed, int64_t(1) << 31);
    EXPECT_EQ(seed, waveformPlaceholderSeed(QStringLiteral("audio-1")));
}

// gtest builds a new fixture for each test, so no cache file carries over. The caches are locals
// of the test bodies and are destroyed before the registry they point to.
class WaveformCacheDecode : public ::testing::Test {
protected:
    void SetUp() override {
        media_ = support_.filePath("media");
        QDir().mkpath(media_);
        sine_ = media_ + "/sine.wav";
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", sine_}));
    }
    std::vector<double> peaks(WaveformCache& cache, const AudioAsset& asset) { return testkit::awaitTask(cache.peaksFor(asset)); }

    testkit::ScopedSupportDir support_;
    SubprocessRegistry registry_;
    QString media_, sine_;
};

TEST_F(WaveformCacheDecode, DecodesWithExactArgumentsStoresAndReadsBack) {
    // A wrapper that records its arguments and runs the real ffmpeg.
    const QString log = media_ + "/calls.txt";
    // printf repeats its format for each argument, so the log has one argument per line, and ---
    // closes a run. Appending keeps earlier runs, which lets the test count decodes. exec replaces
    // the shell, so the cache sees ffmpeg's own output and exit status.
    const QString wrapper = testkit::writeFakeProgram(
        media_ + "/ffmpeg", QStringLiteral("printf '%s\\n' \"$@\" >> '%1'\necho --- >> '%1'\nexec '%2' \"$@\"").arg(log, testkit::systemFfmpegPath()));
    testkit::ScopedFfmpegBinaryPath ffmpeg(wrapper);
    WaveformCache cache(nullptr, &registry_);
    const AudioAsset asset = assetFor(sine_, 2000);

    // Two requests during one load share it: one ffmpeg run.
    auto first = cache.peaksFor(asset);
    auto second = cache.peaksFor(asset);
    EXPECT_EQ(cache.inFlightCount(), 1);
    const auto a = testkit::awaitTask(std::move(first));
    const auto b = testkit::awaitTask(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.inFlightCount(), 0);
    EXPECT_EQ(registry_.trackedCount(), 0);

    const QStringList expected{"-hide_banner", "-loglevel", "error", "-i", sine_, "-map", "0:a:0", "-ac", "1",
                               "-ar", "8000", "-f", "s16le", "-vn", "pipe:1", "---"};
    EXPECT_EQ(readLines(log), expected);

    ASSERT_EQ(a.size(), 240u);
    EXPECT_NE(a, waveformPlaceholderBars(waveformPlaceholderSeed(asset.id)));
    // A full-scale sine from lavfi peaks near 1/8; every bucket has sound.
    for (double p : a) {
        EXPECT_GT(p, 0.05);
        EXPECT_LE(p, 1.0);
    }
    int bucketCount = 0;
    EXPECT_EQ(readCachedPeaks(WaveformCache::cacheFilePath(asset), &bucketCount), a);
    EXPECT_EQ(bucketCount, 240);

    // Later requests read the file, never decode again.
    nlohmann::ordered_json stored = {{"peaks", {0.5, "x", 2.0, -1.0}}, {"bucketCount", 240}};
    QFile file(WaveformCache::cacheFilePath(asset));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(stored.dump()));
    file.close();
    WaveformCache later(nullptr, &registry_);
    EXPECT_EQ(peaks(later, asset), (std::vector<double>{0.5, 1.0, 0.0}));
    EXPECT_EQ(readLines(log).count("---"), 1);

    // An empty peaks array (or text that is not JSON) is decoded again.
    for (const QByteArray text : {QByteArray(R"({"peaks":[],"bucketCount":240})"), QByteArray("garbage")}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_EQ(peaks(later, asset), a);
    }
    EXPECT_EQ(readLines(log).count("---"), 3);
}

TEST_F(WaveformCacheDecode, SecondStreamAndMissingDurationProbe) {
    const QString twoStreams = media_ + "/two.mka";
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-f", "lavfi", "-i",
                                          "sine=frequency=300:duration=1", "-t", "1", "-map", "0:a", "-map", "1:a", twoStreams}));
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::systemFfmpegPath());
    QStringList probed;
    WaveformCache cache(
        [&](QString path) -> QCoro::Task<AudioProbeResult> {
            probed.append(path);
            co_return AudioProbeResult{true, 1000, 8000, 1};
        },
        &registry_);
    AudioAsset silentStream = assetFor(twoStreams, 0);
    // The two assets differ in the stream number alone, so a key without it would hand the second
    // request the silent stream's file.
    AudioAsset soundStream = silentStream;
    soundStream.streamIndex = 1;
    // Stream 0 is silent: the bars, and since ffmpeg worked they are kept.
    const auto bars = waveformPlaceholderBars(waveformPlaceholderSeed(silentStream.id));
    EXPECT_EQ(peaks(cache, silentStream), bars);
    EXPECT_TRUE(QFileInfo::exists(WaveformCache::cacheFilePath(silentStream)));
    const auto loud = peaks(cache, soundStream);
    EXPECT_NE(loud, bars);
    EXPECT_EQ(probed, QStringList({twoStreams, twoStreams}));

    // A probe without a duration gives the bars and stores nothing.
    WaveformCache noDuration([](QString) -> QCoro::Task<AudioProbeResult> { co_return AudioProbeResult{}; }, &registry_);
    AudioAsset unknown = assetFor(sine_, 0, "other");
    EXPECT_EQ(peaks(noDuration, unknown), waveformPlaceholderBars(waveformPlaceholderSeed("other")));
    EXPECT_FALSE(QFileInfo::exists(WaveformCache::cacheFilePath(unknown)));
}

TEST_F(WaveformCacheDecode, FailuresGiveBarsAndAreNotCached) {
    // The blocks share this asset and their order matters: the last one can get real peaks only if
    // the failures before it stored nothing.
    const AudioAsset asset = assetFor(sine_, 2000);
    const auto bars = waveformPlaceholderBars(waveformPlaceholderSeed(asset.id));
    {
        // No ffmpeg anywhere: the named file is missing and the search path has none.
        const QString emptyBin = media_ + "/empty-bin";
        QDir().mkpath(emptyBin);
        testkit::ScopedEnvironmentVariable path("PATH", emptyBin);
        testkit::ScopedFfmpegBinaryPath ffmpeg(media_ + "/missing-ffmpeg");
        ASSERT_FALSE(FfmpegResolver::resolveFfmpeg().has_value());
        WaveformCache cache(nullptr, &registry_);
        EXPECT_EQ(peaks(cache, asset), bars);
        EXPECT_FALSE(QFileInfo::exists(WaveformCache::cacheFilePath(asset)));
    }
    {
        // An ffmpeg that writes sound and then fails.
        const QString failing = testkit::writeFakeProgram(media_ + "/failing-ffmpeg",
                                                          QStringLiteral("head -c 4000 /dev/urandom\nexit 1"));
        testkit::ScopedFfmpegBinaryPath ffmpeg(failing);
        WaveformCache cache(nullptr, &registry_);
        EXPECT_EQ(peaks(cache, asset), bars);
        EXPECT_FALSE(QFileInfo::exists(WaveformCache::cacheFilePath(asset)));
        EXPECT_EQ(registry_.trackedCount(), 0);
    }
    {
        // ffmpeg is back (its remembered path cleared): the same asset gets real peaks.
        testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::systemFfmpegPath());
        WaveformCache cache(nullptr, &registry_);
        const auto real = peaks(cache, asset);
        EXPECT_NE(real, bars);
        EXPECT_EQ(readCachedPeaks(WaveformCache::cacheFilePath(asset)), real);
    }
}

TEST_F(WaveformCacheDecode, AFolderThatCannotBeMadeReachesTheCaller) {
    testkit::ScopedFfmpegBinaryPath ffmpeg(testkit::systemFfmpegPath());
    QDir().mkpath(QFileInfo(WaveformCache::directory()).absolutePath());
    // A plain file takes the folder's name, so the folder cannot be created. Unlike an ffmpeg
    // failure, this one is thrown to the caller and not hidden behind bars.
    QFile blocker(WaveformCache::directory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WaveformCache cache(nullptr, &registry_);
    EXPECT_ANY_THROW(peaks(cache, assetFor(sine_, 2000)));
    // The in-flight entry has to go after a throw too, or a later request for the asset could join
    // a load that is already over.
    EXPECT_EQ(cache.inFlightCount(), 0);
}

}  // namespace
