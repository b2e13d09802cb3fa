#pragma once

#include "app/map/map_tile_coord.h"

#include <QByteArray>
#include <QString>

#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace kestrovan {

// Records every HTTP tile request in "logs/map_api_usage.jsonl", one compact JSON object a line,
// rotated to ".1" and ".2" at 5 MiB. Writing happens after the caller returns; lines that cannot be
// queued or written are counted, never reported.
class MapApiUsageLogger {
public:
    static constexpr qint64 maxFileBytes = 5 * 1024 * 1024;
    static constexpr int maxQueuedLines = 256;
    static constexpr int maxLineBytes = 8192;
    static constexpr int batchLines = 32;

    // `logFile` empty: "map_api_usage.jsonl" in the support directory's "logs", found at each write.
    explicit MapApiUsageLogger(QString logFile = {});
    static MapApiUsageLogger& instance();

    void logTileRequest(qint64 byteCount, const MapTileCoord& tile, int status);

    QString logFilePath() const;
    qint64 attempts() const { return attempts_; }
    qint64 dropped() const { return dropped_; }
    int queuedLines() const { return int(queue_.size()); }
    bool isWriting() const { return writing_; }

    // Appends encoded lines (each ending in "\n") to the file, rotating before a line that would
    // take it over 5 MiB. Throws on a file-system failure.
    void writeBatch(const std::vector<QByteArray>& lines);

private:
    void enqueueLine(QByteArray line);
    void drain();

    QString logFile_;
    // Scheduled drains die with the logger.
    std::unique_ptr<QObject> drainContext_ = std::make_unique<QObject>();
    std::deque<QByteArray> queue_;
    bool writing_ = false;
    qint64 attempts_ = 0, successes_ = 0, dropped_ = 0;
};

}  // namespace kestrovan
