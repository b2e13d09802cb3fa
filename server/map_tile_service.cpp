/*
 * Answers tile requests with generated PNG images. A signed-in request with a valid query is
 * served from the cache, joins a drawing already under way, or starts one on the thread pool. The
 * finished image is posted back to the owner's thread, where it is cached and sent to every
 * exchange waiting for that key. The cache, its index and the waiting lists have no lock: pool
 * jobs only render, and leave those containers to the handler and the posted call.
 */
#include "server/map_tile_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include "app/util/web_mercator.h"
#include "app/models/text_overlay_fonts.h"
#include "app/util/enum_names.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>
#include <numbers>

namespace kestrovan::standin {

namespace {

// Beyond this many tiles, remember drops those least recently used.
constexpr int kCacheTiles = 1024;

QColor landColour(MapStyleId style) {
    switch (style) {
    case MapStyleId::streets: return QColor(0xf2, 0xef, 0xe9);
    case MapStyleId::satellite: return QColor(0x3b, 0x4a, 0x2f);
    case MapStyleId::hybrid: return QColor(0x4a, 0x55, 0x3a);
    case MapStyleId::outdoor: return QColor(0xe4, 0xee, 0xd4);
    case MapStyleId::topo: return QColor(0xf5, 0xe9, 0xc8);
    case MapStyleId::winter: return QColor(0xf4, 0xf8, 0xfc);
    case MapStyleId::basic: return QColor(0xe8, 0xe8, 0xe8);
    case MapStyleId::dark: return QColor(0x24, 0x27, 0x2e);
    case MapStyleId::ocean: return QColor(0xc6, 0xdf, 0xf0);
    }
    return Qt::white;
}

// Decides the contrast in renderMapTile: these styles get light lines and text, the others dark
// ones.
bool darkStyle(MapStyleId style) {
    return style == MapStyleId::satellite || style == MapStyleId::hybrid || style == MapStyleId::dark;
}

// Gives the western edge of column x. Passing x + 1 gives the eastern edge: at zoom 1, column 1
// runs from 0 to 180 degrees.
double tileLongitude(qint64 x, int z) { return double(x) / std::ldexp(1.0, z) * 360.0 - 180.0; }

// Inverse web-mercator for the northern edge of row y. Rows count southwards: row 0 starts near
// 85.05 degrees, and y equal to half the row count gives the equator.
double tileLatitude(qint64 y, int z) {
    const double n = std::numbers::pi * (1.0 - 2.0 * double(y) / std::ldexp(1.0, z));
    return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

// The grid step of a zoom level: the largest of 1, 2 or 5 times a power of ten that fits at least
// twice into a tile's longitude span.
double gridStep(int z) {
    // At zoom 3 a tile spans 45 degrees, half is 22.5, and the step is 20. At zoom 22 half is
    // about 0.0000429 and the step 0.00002, still above the smallest candidate.
    const double half = 360.0 / std::ldexp(1.0, z) / 2.0;
    double best = 1e-9;
    for (int exponent = -7; exponent <= 2; ++exponent)
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double step = mantissa * std::pow(10.0, exponent);
            // The small tolerance keeps rounding in pow from rejecting a step that fits exactly.
            if (step <= half + 1e-12) best = std::max(best, step);
        }
    return best;
}

QString labelFamily() {
    // A function-local static is initialised once. The service constructor triggers it, so pool
    // jobs find the family ready.
    static const QString family = [] {
        TextFontProvider::instance().ensureLoaded();
        return TextFontProvider::instance().defaultFamily();
    }();
    return family;
}

}  // namespace

// Identifies a tile in the cache and among the drawings. The scale is part of it because both
// sizes are different images: z 3, x 2, y 5 at scale 2 ends in "3/2/5@2". With x already wrapped,
// equivalent columns share an entry.
QString TileRequest::key() const {
    return QStringLiteral("%1/%2/%3/%4@%5")
        .arg(QString::fromUtf8(toName(style).data(), qsizetype(toName(style).size())))
        .arg(z)
        .arg(x)
        .arg(y)
        .arg(scale);
}

// Runs on pool threads and works only from its argument, without touching the service. Positions
// are worked out at 256 pixels per tile and then multiplied by the scale, so both sizes have the
// same layout.
QByteArray renderMapTile(const TileRequest& request) {
    const int size = 256 * request.scale;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(landColour(request.style));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool dark = darkStyle(request.style);
    const QColor line = dark ? QColor(255, 255, 255, 110) : QColor(40, 60, 90, 110);
    painter.setPen(QPen(line, request.scale));
    // The tile's left edge in world pixels; subtracting it turns a world position into one inside
    // the tile.
    const double originX = double(request.x) * 256.0;
    const double originY = double(request.y) * 256.0;
    const double step = gridStep(request.z);
    // Meridians.
    const double west = tileLongitude(request.x, request.z), east = tileLongitude(request.x + 1, request.z);
    // Lines sit at whole multiples of the step, so neighbouring tiles agree on them. With west 0,
    // east 45 and step 20, k runs 0, 1, 2 and draws 0, 20 and 40 degrees. Multiplying k avoids the
    // drift of repeated addition.
    for (double k = std::ceil(west / step); k * step <= east; k += 1) {
        const double px = (lonToWorldPixelX(request.z, k * step) - originX) * request.scale;
        painter.drawLine(QPointF(px, 0), QPointF(px, size));
    }
    // Parallels.
    const double north = tileLatitude(request.y, request.z), south = tileLatitude(request.y + 1, request.z);
    // Latitude falls as y grows, so the loop climbs from the southern edge to the northern one.
    for (double k = std::ceil(south / step); k * step <= north; k += 1) {
        const double py = (latToWorldPixelY(request.z, k * step) - originY) * request.scale;
        painter.drawLine(QPointF(0, py), QPointF(size, py));
    }
    // A faint border, so tile edges show.
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
    // The half-pixel inset centres the one-pixel pen on the outermost pixels; on the exact edge
    // half the line would be clipped.
    painter.drawRect(QRectF(0.5, 0.5, size - 1, size - 1));
    // The label.
    QFont font(labelFamily());
    font.setPixelSize(13 * request.scale);
    painter.setFont(font);
    painter.setPen(dark ? QColor(235, 235, 235) : QColor(50, 50, 60));
    const QString style = QString::fromUtf8(toName(request.style).data(), qsizetype(toName(request.style).size()));
    QString label = QStringLiteral("%1/%2/%3\n%4").arg(request.z).arg(request.x).arg(request.y).arg(style);
    if (request.scale == 2) label += QStringLiteral(" @2x");
    painter.drawText(QRectF(8 * request.scale, 8 * request.scale, size - 16 * request.scale, size - 16 * request.scale),
                     Qt::AlignLeft | Qt::AlignTop, label);
    // Painting must end before the image is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: a tile is drawn once and kept, and the time matters more than the bytes.
    image.save(&buffer, "PNG", 80);
    return png;
}

MapTileService::MapTileService(const ServiceContext& context) : accounts_(context.accounts), owner_(context.owner) {
    // Half the ideal thread count, but at least two: 8 gives 4, and 1 or 2 gives 2.
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    labelFamily();  // the fonts load once, on this thread
}

// Jobs capture `this`, so none may still be running when the members go.
MapTileService::~MapTileService() { pool_.waitForDone(); }

QCoro::Task<void> MapTileService::shutdown() {
    // Jobs not yet begun are discarded; those already drawing cannot be interrupted and are waited
    // for.
    pool_.clear();
    pool_.waitForDone();
    co_return;
}

void MapTileService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("GET", QStringLiteral("/api/desktop/maptiler/tile"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { tile(exchange); });
}

std::variant<TileRequest, RequestError> MapTileService::parseTileQuery(const QUrlQuery& query) {
    auto bad = [](const QString& text) { return RequestError{400, text}; };
    // The digit limits keep the later conversions in range: two digits fit an int, and 18 digits
    // fit a qint64 with either sign.
    static const QRegularExpression natural(QStringLiteral("^[0-9]{1,2}$"));
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]{1,18}$"));
    for (const char* key : {"style", "z", "x", "y", "scale"})
        if (!query.hasQueryItem(QString::fromLatin1(key))) return bad(QStringLiteral("Missing \"%1\".").arg(key));
    TileRequest request;
    const QString style = query.queryItemValue(QStringLiteral("style"), QUrl::FullyDecoded);
    const std::optional<MapStyleId> id = fromName<MapStyleId>(style.toStdString());
    if (!id) return bad(QStringLiteral("Unknown style."));
    request.style = *id;
    const QString z = query.queryItemValue(QStringLiteral("z"), QUrl::FullyEncoded);
    // The pattern still admits 23 to 99, so the upper limit needs its own test.
    if (!natural.match(z).hasMatch() || z.toInt() > 22) return bad(QStringLiteral("\"z\" must be 0 to 22."));
    request.z = z.toInt();
    const QString scale = query.queryItemValue(QStringLiteral("scale"), QUrl::FullyEncoded);
    if (scale != QStringLiteral("1") && scale != QStringLiteral("2")) return bad(QStringLiteral("\"scale\" must be 1 or 2."));
    request.scale = scale.toInt();
    const QString x = query.queryItemValue(QStringLiteral("x"), QUrl::FullyEncoded);
    const QString y = query.queryItemValue(QStringLiteral("y"), QUrl::FullyEncoded);
    if (!integer.match(x).hasMatch()) return bad(QStringLiteral("\"x\" must be an integer."));
    if (!integer.match(y).hasMatch()) return bad(QStringLiteral("\"y\" must be an integer."));
    const qint64 count = qint64(1) << request.z;
    // The remainder takes the sign of x in C++, hence the added count. At zoom 2 there are 4
    // columns: x = -1 gives -1, then 3, and x = 5 gives 1.
    request.x = ((x.toLongLong() % count) + count) % count;  // longitude wraps at the antimeridian
    request.y = y.toLongLong();
    // Rows do not wrap, since nothing lies beyond the top and bottom edges of the map.
    if (request.y < 0 || request.y >= count) return RequestError{404, QStringLiteral("Tile out of range.")};
    return request;
}

void MapTileService::sendTile(const ExchangePtr& exchange, const QByteArray& png) {
    // The max-age is in seconds, which makes seven days. A waiter whose client has left is still
    // finished by send, without a write.
    exchange->send(200, "image/png", png, {{"cache-control", "private, max-age=604800"}});
}

void MapTileService::remember(const QString& key, const QByteArray& png) {
    // One list node per key: a second would leave an entry that the index no longer points to.
    if (index_.contains(key)) return;
    cache_.emplace_front(key, png);
    // List iterators stay valid while other nodes are added, moved or removed, which is what lets
    // the index store them.
    index_.insert(key, cache_.begin());
    while (cache_.size() > kCacheTiles) {
        // The index entry goes first, because its key is read from the node about to be destroyed.
        index_.remove(cache_.back().first);
        cache_.pop_back();
    }
}

void MapTileService::tile(const ExchangePtr& exchange) {
    if (!accounts_.authenticate(*exchange)) {
        exchange->sendError(ErrorForm::plain, 401, QStringLiteral("Not signed in."));
        return;
    }
    const auto parsed = parseTileQuery(exchange->query);
    if (const RequestError* error = std::get_if<RequestError>(&parsed)) {
        exchange->sendError(ErrorForm::plain, *error);
        return;
    }
    const TileRequest request = std::get<TileRequest>(parsed);
    const QString key = request.key();
    if (const auto found = index_.constFind(key); found != index_.cend()) {
        // Splicing relinks the node without copying the image and keeps its iterator valid, so the
        // index needs no update.
        cache_.splice(cache_.begin(), cache_, *found);  // most recent first
        sendTile(exchange, cache_.front().second);
        return;
    }
    // Requests for a tile being drawn share the work: three arriving together cause one drawing
    // and three answers.
    auto waiting = drawing_.find(key);
    if (waiting != drawing_.end()) {
        waiting->push_back(exchange);
        return;
    }
    // The entry is made before the job starts, so the next request for this key finds it and
    // waits.
    drawing_[key].push_back(exchange);
    QPointer<QObject> owner(owner_);
    // Everything the job needs is captured by value, because this handler has returned by the time
    // it runs.
    pool_.start([this, owner, request, key] {
        const QByteArray png = renderMapTile(request);
        if (!owner) return;
        // A queued call runs in the owner's thread, keeping socket writes and cache changes off
        // the pool thread.
        QMetaObject::invokeMethod(
            owner.data(),
            [this, key, png] {
                // Cached before the waiting entry is removed, so a later request finds the tile in
                // the cache instead of drawing it again.
                remember(key, png);
                const std::vector<ExchangePtr> waiters = drawing_.take(key);
                for (const ExchangePtr& waiter : waiters) sendTile(waiter, png);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrovan::standin
