#include "app/audio/waveform_cache.h"

#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/ffmpeg_resolver.h"
#include "app/diagnostics/subprocess_registry.h"

#include <QCryptographicHash>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QProcess>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrovan {
namespace {

// Resumes when the process has more output or changes state, whichever comes first.
QCoro::Task<void> nextOutputOrStateChange(QProcess* process) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto settle = [promise, settled = std::make_shared<bool>(false)] {
        if (std::exchange(*settled, true)) return;
        promise->finish();
    };
    QObject context;
    QObject::connect(process, &QProcess::readyReadStandardOutput, &context, settle);
    QObject::connect(process, &QProcess::stateChanged, &context, settle);
    co_await promise->future();
}

std::vector<double> peaksFromCacheText(const QByteArray& bytes) {
    const auto json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_object()) return {};
    const auto it = json.find("peaks");
    if (it == json.end() || !it->is_array()) return {};
    std::vector<double> peaks;
    for (const auto& value : *it) {
        if (!value.is_number()) continue;
        const double v = value.get<double>();
        peaks.push_back(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0);
    }
    return peaks;
}

}  // namespace

std::vector<double> waveformPlaceholderBars(int64_t seed) {
    std::vector<double> bars(kWaveformBucketCount);
    for (int i = 0; i < kWaveformBucketCount; ++i) {
        int64_t v = ((seed + i) * 9301 + 49297) % 233280;
        if (v < 0) v += 233280;
        bars[i] = std::clamp(double(v) / 233280.0 * 0.55 + 0.08, 0.0, 1.0);
    }
    return bars;
}

int64_t waveformPlaceholderSeed(const QString& assetId) {
    // FNV-1a over the UTF-8 bytes, folded below 2^31.
    uint32_t hash = 2166136261u;
    for (const char c : assetId.toUtf8()) {
        hash ^= uint8_t(c);
        hash *= 16777619u;
    }
    return int64_t(hash & 0x7fffffffu);
}

WaveformPeakAccumulator::WaveformPeakAccumulator(int64_t expectedSampleCount)
    : peaks_(kWaveformBucketCount, 0.0), expectedSampleCount_(std::max<int64_t>(expectedSampleCount, 1)) {}

void WaveformPeakAccumulator::append(const QByteArray& chunk) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.constData());
    qsizetype i = 0;
    const qsizetype size = chunk.size();
    auto take = [this](uint8_t low, uint8_t high) {
        const int16_t sample = int16_t(uint16_t(low) | (uint16_t(high) << 8));
        const double level = std::clamp(std::abs(double(sample)) / 32768.0, 0.0, 1.0);
        const int64_t bucket = std::min<int64_t>(sampleCount_ * kWaveformBucketCount / expectedSampleCount_, kWaveformBucketCount - 1);
        peaks_[size_t(bucket)] = std::max(peaks_[size_t(bucket)], level);
        ++sampleCount_;
    };
    if (hasPendingByte_ && size > 0) {
        take(pendingByte_, bytes[0]);
        hasPendingByte_ = false;
        i = 1;
    }
    for (; i + 1 < size; i += 2) take(bytes[i], bytes[i + 1]);
    if (i < size) {
        pendingByte_ = bytes[i];
        hasPendingByte_ = true;
    }
}

bool WaveformPeakAccumulator::hasSound() const {
    return std::any_of(peaks_.begin(), peaks_.end(), [](double p) { return p != 0.0; });
}

struct WaveformCache::Load {
    QPromise<void> done;
    std::vector<double> result;
    std::exception_ptr error;
};

WaveformCache::WaveformCache(ProbeFunction probe, SubprocessRegistry* registry)
    : probe_(probe ? std::move(probe) : ProbeFunction(&AudioProbe::probe)), registry_(registry) {}

WaveformCache::~WaveformCache() { alive_.reset(); }

SubprocessRegistry& WaveformCache::registry() const {
    return registry_ ? *registry_ : SubprocessRegistry::instance();
}

QString WaveformCache::directory() { return appSupportSubdirectory(QStringLiteral("waveform_cache")); }

QString WaveformCache::keyFor(const AudioAsset& asset) {
    const QString text = QStringList{asset.sourcePath, QString::number(asset.fileSizeBytes), QString::number(asset.fileMtimeMs),
                                     QString::number(asset.streamIndex), QString::fromUtf8(toName(asset.kind).data(), qsizetype(toName(asset.kind).size()))}
                             .join(QLatin1Char('|'));
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString WaveformCache::cacheFilePath(const AudioAsset& asset) {
    return directory() + QLatin1Char('/') + keyFor(asset) + QStringLiteral(".json");
}

QCoro::Task<std::vector<double>> WaveformCache::peaksFor(AudioAsset asset) {
    const QString key = keyFor(asset);
    if (const auto running = inFlight_.value(key)) {
        co_await running->done.future();
        if (running->error) std::rethrow_exception(running->error);
        // A copy: QCoro moves from an lvalue handed to co_return, and other waiters share this one.
        co_return std::vector<double>(running->result);
    }
    auto entry = std::make_shared<Load>();
    entry->done.start();
    inFlight_.insert(key, entry);
    const std::weak_ptr<bool> alive = alive_;
    try {
        entry->result = co_await load(std::move(asset));
    } catch (...) {
        entry->error = std::current_exception();
    }
    if (alive.lock() && inFlight_.value(key) == entry) inFlight_.remove(key);
    entry->done.finish();
    if (entry->error) std::rethrow_exception(entry->error);
    co_return std::vector<double>(entry->result);
}

QCoro::Task<std::vector<double>> WaveformCache::load(AudioAsset asset) {
    createFolders(directory());
    const QString path = cacheFilePath(asset);
    if (isPlainFile(path)) {
        try {
            auto cached = peaksFromCacheText(readWholeFile(path));
            if (!cached.empty()) co_return cached;
        } catch (...) {
            // unreadable: decoded again below
        }
    }
    Decoded decoded = co_await decode(asset);
    if (decoded.cacheable && !decoded.peaks.empty()) {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["peaks"] = decoded.peaks;
        json["bucketCount"] = kWaveformBucketCount;
        const std::string text = json.dump();
        // Written beside and renamed, so a reader never meets half a file.
        const QString temporary = path + QStringLiteral(".tmp");
        writeFileDurably(temporary, QByteArray(text.data(), qsizetype(text.size())));
        renameReplacing(temporary, path);
    }
    co_return decoded.peaks;
}

QCoro::Task<WaveformCache::Decoded> WaveformCache::decode(AudioAsset asset) {
    const Decoded placeholder{waveformPlaceholderBars(waveformPlaceholderSeed(asset.id)), false};
    // Copies: this cache may go while the decode runs; the registry outlives it.
    const ProbeFunction probe = probe_;
    SubprocessRegistry& processes = registry();
    const auto ffmpeg = FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg) co_return placeholder;

    int64_t durationMs = asset.durationMs;
    if (durationMs < 1) {
        try {
            durationMs = (co_await probe(asset.sourcePath)).durationMs;
        } catch (...) {
            durationMs = 0;
        }
    }
    if (durationMs <= 0) co_return placeholder;

    const QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-i"), asset.sourcePath,
                                QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(asset.streamIndex),
                                QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("8000"),
                                QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-vn"), QStringLiteral("pipe:1")};
    std::shared_ptr<QProcess> process;
    try {
        process = processes.start(*ffmpeg, arguments, SubprocessTag::waveform);
    } catch (...) {
        co_return placeholder;
    }

    WaveformPeakAccumulator accumulator(std::llround(double(durationMs) / 1000.0 * 8000.0));
    try {
        for (;;) {
            accumulator.append(process->readAllStandardOutput());
            process->readAllStandardError();  // keeps ffmpeg's error pipe from filling up
            if (process->state() == QProcess::NotRunning) break;
            co_await nextOutputOrStateChange(process.get());
        }
        accumulator.append(process->readAllStandardOutput());
    } catch (...) {
        processes.untrack(process.get());
        co_return placeholder;
    }
    const bool cleanExit = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    processes.untrack(process.get());
    if (!cleanExit) co_return placeholder;
    // A silent or empty stream gives the bars; the decode itself worked, so they are kept.
    if (!accumulator.hasSound()) co_return Decoded{placeholder.peaks, true};
    co_return Decoded{accumulator.peaks(), true};
}

}  // namespace kestrovan
