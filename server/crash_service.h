#pragma once

#include "server/standin_app.h"
#include "server/standin_services.h"

namespace kestrovan::standin {

// The crash-reporting service's envelope endpoint: "/api/<project>/envelope/", the public key in
// the service's authentication header, one event item per envelope, stored in "crash-events.jsonl".
class CrashService : public StandinService {
public:
    explicit CrashService(const ServiceContext& context);
    void registerRoutes(StandinHttpServer& server) override;

    // The event of a three-line envelope, or none when it is malformed.
    static std::optional<Json> parseEnvelope(const QByteArray& body);

private:
    void receive(const ExchangePtr& exchange, const QString& project);

    const DataFolder& folder_;
    QString project_;
    QString key_;
};

// The short HTML pages: what the stand-in is, the terms, the telemetry tips and the changelog.
class PagesService : public StandinService {
public:
    explicit PagesService(const ServiceContext& context, std::function<std::optional<Json>()> updates);
    void registerRoutes(StandinHttpServer& server) override;

private:
    std::function<std::optional<Json>()> updates_;
};

}  // namespace kestrovan::standin
