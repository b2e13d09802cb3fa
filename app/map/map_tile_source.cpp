/*
 * Gets the encoded bytes of map tiles from a disk cache or over HTTP, and holds the checks that
 * decide what counts as a tile. A request reaches the cached source first, which reads and checks
 * the file on a worker and turns to its upstream only on a miss; fetched bytes must decode before
 * they are returned. The HTTP source makes at most two attempts per tile and shares one
 * out-of-reach flag and its time between fetches, so one dead request spares those that follow.
 * Failures come back as an empty result, except in the file copy, which throws.
 */
#include "app/map/map_tile_source.h"

#include "app/map/map_api_usage_logger.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/worker_call.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

namespace kestrovan {

namespace {

// A reader over the bytes, which it does not copy.
struct MapTileReader {
    // The buffer points at the caller's array, so that array must outlive this object. The
    // const_cast only satisfies QBuffer's constructor: the buffer is opened read-only and the
    // bytes are not changed.
    explicit MapTileReader(const QByteArray& bytes) : buffer(const_cast<QByteArray*>(&bytes)) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        // The format comes from the bytes themselves, since cached files end in ".tile" and tell
        // nothing about it.
        reader.setDecideFormatFromContent(true);
    }
    // Declared before the reader so that it is destroyed after it; the reader holds a plain
    // pointer to this buffer.
    QBuffer buffer;
    QImageReader reader;
};

}  // namespace

bool isMapTileSize(QSize size) {
    return size.width() == size.height() && (size.width() == 256 || size.width() == 512);
}

bool hasMapTileHeader(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxMapTileBytes) return false;
    MapTileReader tile(bytes);
    // For bytes it cannot recognise the reader gives an invalid size of -1 by -1, which is square
    // but neither 256 nor 512, so they fail here too.
    return isMapTileSize(tile.reader.size());
}

QImage decodeTileImage(const QByteArray& bytes) {
    if (!hasMapTileHeader(bytes)) return {};
    // Needs a reader of its own, because the header check used one that is already gone. The size
    // is tested again after decoding, as the picture and not just its header must be a tile's.
    MapTileReader tile(bytes);
    QImage image;
    if (!tile.reader.read(&image) || !isMapTileSize(image.size())) return {};
    return image;
}

bool isWholeMapTile(const QByteArray& bytes) {
    if (!hasMapTileHeader(bytes)) return false;
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    // The length is given explicitly because the marker starts with zero bytes, which would
    // otherwise end the string at once.
    static const QByteArray pngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    // The file must be longer than signature and end marker together, so more than 8 + 12 = 20
    // bytes. The picture data between them is not decoded, which keeps this check cheap for each
    // cached read.
    if (bytes.startsWith(pngSignature)) return bytes.size() > pngSignature.size() + pngEnd.size() && bytes.endsWith(pngEnd);
    if (bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9")) return bytes.size() > 4;
    return !decodeTileImage(bytes).isNull();
}

bool writeMapTileFile(const QString& path, const QByteArray& bytes) {
    // The temporary file sits in the same folder as its target, so the rename stays within one
    // file system and replaces the old tile in one step.
    const QString temporary = path + QStringLiteral(".tmp");
    try {
        writeFileDurably(temporary, bytes);
        renameReplacing(temporary, path);
        return true;
    } catch (const std::exception&) {
        // Cleaning up may fail as well; its own try keeps that from escaping, and the caller still
        // gets false.
        try {
            removeFileIfPresent(temporary);
        } catch (const std::exception&) {
        }
        return false;
    }
}

bool isDecodableMapTileFile(const QString& path) {
    if (!isPlainFile(path) || fileSizeOrMinusOne(path) > kMaxMapTileBytes) return false;
    try {
        return isWholeMapTile(readWholeFile(path, kMaxMapTileBytes));
    } catch (const std::exception&) {
        return false;
    }
}

void copyMapTileFile(const QString& from, const QString& to) {
    const QString temporary = to + QStringLiteral(".tmp");
    try {
        copyFileDurably(from, temporary, kMaxMapTileBytes);
        renameReplacing(temporary, to);
    } catch (...) {
        try {
            removeFileIfPresent(temporary);
        } catch (...) {
        }
        // Rethrows the copy's own exception: the inner handler has ended by now, so a failed
        // clean-up does not take its place.
        throw;
    }
}

HttpMapTileSource::HttpMapTileSource(MapTileCredentialsFunction credentials, MapTileRefreshFunction refresh,
                                     MapApiUsageLogger* logger)
    : credentials_(std::move(credentials)), refresh_(std::move(refresh)), logger_(logger) {}

MapApiUsageLogger& HttpMapTileSource::logger() const { return logger_ ? *logger_ : MapApiUsageLogger::instance(); }

QString HttpMapTileSource::tileAddress(const QString& baseUrl, const MapTileCoord& tile) {
    QString base = baseUrl;
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The arg calls bind to the last literal only. Applied to the whole string they would take an
    // escape in the style, such as the "%20" of a space, for a placeholder.
    return base + QStringLiteral("/api/desktop/maptiler/tile?style=") +
           QString::fromLatin1(QUrl::toPercentEncoding(tile.style)) +
           QStringLiteral("&z=%1&x=%2&y=%3&scale=%4").arg(tile.z).arg(tile.x).arg(tile.y).arg(tile.scale);
}

QCoro::Task<MapTileAnswer> HttpMapTileSource::fetchOnce(MapTileCoord tile, MapTileCredentials credentials) {
    HttpHeaders headers;
    if (credentials.accessToken && !credentials.accessToken->isEmpty())
        headers.append({"authorization", "Bearer " + credentials.accessToken->toUtf8()});
    std::unique_ptr<HttpClient> client = createHttpClient();
    QNetworkReply* reply = client->send("GET", QUrl(tileAddress(credentials.baseUrl, tile), QUrl::StrictMode), headers, {});
    // The idle limit alone restarts on every byte: a trickle would hold one of the fetch slots for hours.
    limitHttpReply(reply, {.whole = wholeLimit_, .maxBodyBytes = kMaxMapTileBytes, .idle = timeout_});
    // The reply may be destroyed while this coroutine waits. The pointer is then null and the
    // answer keeps status 0 with no bytes.
    QPointer<QNetworkReply> guard(reply);
    const std::shared_ptr<bool> unreachable = unreachable_;
    const std::shared_ptr<std::chrono::steady_clock::time_point> unreachableAt = unreachableAt_;
    auto finishing = qCoro(reply).waitForFinished();
    co_await finishing;
    MapTileAnswer answer;
    if (guard) {
        answer.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // No answer at all (refused, lost), or one that went silent past the idle limit: the server
        // is out of reach.
        *unreachable = httpLimitHit(guard) == HttpLimitHit::stalled ||
                       (answer.status == 0 && isHttpServerUnreachable(guard->error()));
        // The time is set on failure only, and fetch measures its two-second hold from it: a tile
        // asked for 1.5 seconds later gives none at once, one after 2 seconds is sent.
        if (*unreachable) *unreachableAt = std::chrono::steady_clock::now();
        const QByteArray body = guard->isOpen() ? guard->readAll() : QByteArray();
        // A body cut short, a broken connection or one ended by the limits is no answer.
        if (answer.status == 200 && (guard->error() != QNetworkReply::NoError || httpLimitHit(guard) != HttpLimitHit::none))
            answer.status = 0;
        // Only a complete 200 carries bytes. A 404 or 401 keeps its status without them, and fetch
        // needs that status to see that the session has run out.
        if (answer.status == 200) answer.bytes = body;
    }
    client->close();
    logger().logTileRequest(answer.bytes ? answer.bytes->size() : 0, tile, answer.status);
    co_return answer;
}

QCoro::Task<std::optional<QByteArray>> HttpMapTileSource::fetch(MapTileCoord tile) {
    // Just found out of reach: the other tiles of the same picture are not sent after it one by one,
    // each waiting out its own idle limit; the map asks again later.
    if (*unreachable_ && std::chrono::steady_clock::now() - *unreachableAt_ < kUnreachableHold) co_return std::nullopt;
    // Kept for the 401 test below, which must look at the token this request was sent with.
    const MapTileCredentials first = credentials_();
    QCoro::Task<MapTileAnswer> asking = fetchOnce(tile, first);
    const MapTileAnswer answer = co_await asking;
    // Renewing makes sense only for a request that carried a token; without one a 401 is final,
    // like every other status.
    if (answer.status != 401 || !first.accessToken || first.accessToken->isEmpty()) co_return answer.bytes;
    try {
        QCoro::Task<void> renewing = refresh_();
        co_await renewing;
    } catch (...) {
        co_return std::nullopt;
    }
    // The credentials are asked for again to pick up the renewed token. A second 401 ends here
    // with no bytes, so a server that keeps refusing cannot cause a loop.
    QCoro::Task<MapTileAnswer> again = fetchOnce(tile, credentials_());
    const MapTileAnswer second = co_await again;
    co_return second.bytes;
}

QString DiskCachedMapTileSource::fileFor(const MapTileCoord& tile) const {
    return cacheDirectory_ + QLatin1Char('/') + mapTileFileName(tile);
}

QCoro::Task<std::optional<QByteArray>> DiskCachedMapTileSource::fetch(MapTileCoord tile) {
    const QString file = fileFor(tile);
    // Reading and checking a cached file (it may be anything: a huge file, one cut short) stays off
    // the UI thread.
    QCoro::Task<std::optional<QByteArray>> reading = runOnWorker([file]() -> std::optional<QByteArray> {
        // A failed read or delete counts as a miss, so the tile is still asked for upstream.
        try {
            if (!isPlainFile(file)) return std::nullopt;
            if (fileSizeOrMinusOne(file) <= kMaxMapTileBytes) {
                QByteArray bytes = readWholeFile(file, kMaxMapTileBytes);
                if (isWholeMapTile(bytes)) return bytes;
            }
            // Cut short by a crash or a full disk, or no tile at all: fetch it again rather than keep it.
            removeFileIfPresent(file);
        } catch (const std::exception&) {
        }
        return std::nullopt;
    });
    std::optional<QByteArray> cached = co_await reading;
    if (cached) co_return cached;
    // Without an upstream the cache folder is the only source, and a miss is the final answer.
    if (!upstream_) co_return std::nullopt;
    QCoro::Task<std::optional<QByteArray>> fetching = upstream_->fetch(tile);
    std::optional<QByteArray> bytes = co_await fetching;
    if (!bytes) co_return std::nullopt;
    // The worker gets its own copies of the bytes and paths and does not reach into this object.
    QCoro::Task<bool> storing = runOnWorker([bytes = *bytes, file, folder = cacheDirectory_] {
        // New bytes are decoded in full, unlike cached ones, which mostly pass on header and end
        // marker. True means the tile decoded, not that it was stored: with a full disk it is
        // still returned, and fetched again next time.
        if (decodeTileImage(bytes).isNull()) return false;
        try {
            createFolders(folder);
            writeMapTileFile(file, bytes);
        } catch (const std::exception&) {
        }
        return true;
    });
    const bool whole = co_await storing;
    if (!whole) co_return std::nullopt;
    co_return bytes;
}

}  // namespace kestrovan
