#pragma once

#include "server/data_folder.h"
#include "server/http_exchange.h"

#include <QDateTime>

#include <vector>

namespace kestrovan::standin {

class StandinHttpServer;

// "faults.json": scripted answers for tests, matched by method and path (or path prefix) and
// optionally the exact query, ahead of authentication. Re-read whenever the file changes; an
// unreadable file is ignored with a log line.
//
// {"rules": [{"name", "method", "path" | "pathPrefix", "query", "times" (-1: all), "status",
//   "headers": {..}, "body" | "bodyBase64", "delayMs", "chunks": [{"data", "delayMs"}], "chunked",
//   "cutAfterBytes", "gzip", "noAnswer", "closeWithoutAnswer", "passThrough"}]}
class FaultScript {
public:
    explicit FaultScript(const DataFolder& folder);

    // True when a rule takes the exchange (its answer then comes from the rule).
    bool apply(const ExchangePtr& exchange, StandinHttpServer* server);

private:
    struct Chunk {
        QByteArray data;
        int delayMs = 0;
    };
    struct Rule {
        QString name;
        QByteArray method;
        QString path;
        bool prefix = false;
        std::optional<QByteArray> query;
        int remaining = -1;
        int status = 200;
        HeaderList headers;
        QByteArray body;
        int delayMs = 0;
        std::vector<Chunk> chunks;
        bool chunked = false;
        std::optional<qint64> cutAfterBytes;
        bool gzip = false;
        bool noAnswer = false;
        bool closeWithoutAnswer = false;
        bool passThrough = false;
    };
    void reloadIfChanged();
    static std::vector<Rule> parse(const Json& document);
    void answer(const ExchangePtr& exchange, const Rule& rule, StandinHttpServer* server);

    const DataFolder& folder_;
    QDateTime modified_;
    qint64 size_ = -1;
    bool present_ = false;
    std::vector<Rule> rules_;
};

}  // namespace kestrovan::standin
