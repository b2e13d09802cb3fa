#pragma once

#include "server/standin_app.h"
#include "server/standin_services.h"

#include "app/models/map_overlay_settings.h"

#include <QHash>
#include <QThreadPool>

#include <list>

namespace kestrovan::standin {

// Which tile a request asks for, after the checks (x already wrapped).
struct TileRequest {
    MapStyleId style = MapStyleId::streets;
    int z = 0;
    qint64 x = 0;
    qint64 y = 0;
    int scale = 1;

    QString key() const;
};

// Draws one tile as PNG bytes: the style's land colour, meridians and parallels at round degree
// steps placed with the editor's web-mercator projection (so they continue across tile edges), a
// faint border and the label "z/x/y", the style and "@2x". The same request always gives the same
// bytes.
QByteArray renderMapTile(const TileRequest& request);

// The map tile endpoint (bearer). Tiles are drawn on a pool of the stand-in's own and the last
// 1,024 encoded tiles are kept.
class MapTileService : public StandinService {
public:
    explicit MapTileService(const ServiceContext& context);
    ~MapTileService() override;
    void registerRoutes(StandinHttpServer& server) override;
    QCoro::Task<void> shutdown() override;

    // The checked request, or the error to answer (400, or 404 for y out of range).
    static std::variant<TileRequest, RequestError> parseTileQuery(const QUrlQuery& query);

private:
    void tile(const ExchangePtr& exchange);
    void sendTile(const ExchangePtr& exchange, const QByteArray& png);
    void remember(const QString& key, const QByteArray& png);

    Accounts& accounts_;
    QThreadPool pool_;
    QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> index_;
    std::list<std::pair<QString, QByteArray>> cache_;  // most recent first
    QHash<QString, std::vector<ExchangePtr>> drawing_;  // tiles being drawn → who waits
    QObject* owner_;
};

}  // namespace kestrovan::standin
