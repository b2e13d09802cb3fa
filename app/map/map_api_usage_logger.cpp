/*
 * Keeps a size-limited log of map tile requests, one JSON object per line, without making the
 * caller wait for the disk. A request is counted, formatted and queued; the first queued line
 * schedules a drain, which writes the queue in batches and rotates the files as they fill up.
 * Lines that are lost add to dropped_, which later lines report. The queue, the counters and
 * writing_ are used without a lock, so logging and draining have to share one thread.
 */
#include "app/map/map_api_usage_logger.h"

#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/utc_timestamp.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>

namespace kestrovan {
namespace {

void appendToMapLog(const QString& path, const QByteArray& bytes) {
    // writeBatch may have nothing pending, as when its first line already forces a rotation;
    // returning here avoids creating an empty file.
    if (bytes.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) throw std::runtime_error("cannot open the map log");
    // Flushing here brings a buffered write error to light, which closing the file in the
    // destructor would hide.
    if (file.write(bytes) != bytes.size() || !file.flush()) throw std::runtime_error("cannot write the map log");
}

void rotateMapLog(const QString& path) {
    const QString first = path + QStringLiteral(".1"), second = path + QStringLiteral(".2");
    // Works from the oldest file to the newest, so no rename hits a file still needed. Afterwards
    // `path` is free, and the next append creates it anew.
    removeFileIfPresent(second);
    if (pathExists(first)) renameReplacing(first, second);
    if (pathExists(path)) renameReplacing(path, first);
}

}  // namespace

MapApiUsageLogger::MapApiUsageLogger(QString logFile) : logFile_(std::move(logFile)) {}

MapApiUsageLogger& MapApiUsageLogger::instance() {
    static MapApiUsageLogger logger;
    return logger;
}

QString MapApiUsageLogger::logFilePath() const {
    if (!logFile_.isEmpty()) return logFile_;
    return appSupportSubdirectory(QStringLiteral("logs")) + QStringLiteral("/map_api_usage.jsonl");
}

void MapApiUsageLogger::logTileRequest(qint64 byteCount, const MapTileCoord& tile, int status) {
    // Counted before the line is built, so a line includes its own request: a first request
    // answered with 404 logs 1 attempt and 0 successes.
    ++attempts_;
    if (status >= 200 && status <= 299) ++successes_;
    nlohmann::ordered_json line;
    line["ts"] = analyticsTimestamp(std::chrono::system_clock::now()).toStdString();
    line["type"] = "map_tile_api_request";
    line["coord"] = {{"style", tile.style.toStdString()}, {"z", tile.z}, {"x", tile.x}, {"y", tile.y}, {"scale", tile.scale}};
    line["status"] = status;
    line["bytes"] = byteCount;
    line["sessionAttempts"] = attempts_;
    line["sessionSuccesses"] = successes_;
    line["sessionDroppedEvents"] = dropped_;
    enqueueLine(QByteArray::fromStdString(line.dump()));
}

void MapApiUsageLogger::enqueueLine(QByteArray line) {
    line += '\n';
    // Checked before the queue is touched, so an oversized line doesn't push out a queued one. The
    // size includes the newline.
    if (line.size() > maxLineBytes) {
        ++dropped_;
        return;
    }
    // When the queue is full, the oldest line makes way for the newest.
    if (int(queue_.size()) >= maxQueuedLines) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(line));
    // The flag stays set from scheduling until the queue is empty, so a burst of ten lines starts
    // one drain.
    if (writing_) return;
    writing_ = true;
    // The caller returns at once; the lines go to disk from the event loop.
    QTimer::singleShot(0, drainContext_.get(), [this] { drain(); });
}

void MapApiUsageLogger::drain() {
    writing_ = true;
    while (!queue_.empty()) {
        std::vector<QByteArray> batch;
        while (!queue_.empty() && int(batch.size()) < batchLines) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        try {
            writeBatch(batch);
        } catch (const std::exception&) {
            // A failed batch isn't retried. Catching the error here lets the loop go on and reach
            // the reset of writing_; otherwise no further drain would be scheduled.
            dropped_ += qint64(batch.size());
        }
    }
    writing_ = false;
}

void MapApiUsageLogger::writeBatch(const std::vector<QByteArray>& lines) {
    const QString path = logFilePath();
    createFolders(QFileInfo(path).absolutePath());
    // A missing file reports -1 and counts as empty.
    qint64 size = std::max<qint64>(fileSizeOrMinusOne(path), 0);
    // A file already over the limit is emptied, because rotating it would carry the excess into
    // ".1".
    if (size > maxFileBytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot empty the map log");
        size = 0;
    }
    for (const char* suffix : {".1", ".2"}) {
        const QString rotated = path + QLatin1String(suffix);
        if (fileSizeOrMinusOne(rotated) > maxFileBytes) removeFileIfPresent(rotated);
    }
    QByteArray pending;
    for (const QByteArray& line : lines) {
        // With 100 bytes left and two lines of 60, the first goes to pending; the second would
        // make 120, so the first is appended, the files rotate and the second starts the new file.
        if (size + pending.size() + line.size() > maxFileBytes) {
            appendToMapLog(path, pending);
            pending.clear();
            rotateMapLog(path);
            size = 0;
        }
        pending += line;
    }
    appendToMapLog(path, pending);
}

}  // namespace kestrovan
