#pragma once

#include "server/standin_app.h"
#include "server/standin_services.h"

#include <QDateTime>
#include <QHash>

namespace kestrovan::standin {

// Update status and feature gates from "updates.json" (re-read whenever it changes), and the
// installers of "installers/".
//
// updates.json: {"latestVersion", "publishedAt", "installer": {"file", "fileName", "sha256"},
//                "releaseNotes": {..}, "featureGates": [{"feature", "blocked", "reason", "minVersion"}]}
class UpdatesService : public StandinService {
public:
    explicit UpdatesService(const ServiceContext& context);
    void registerRoutes(StandinHttpServer& server) override;

    // Negative, zero or positive as `a` is below, equal to or above `b`; an unreadable version
    // counts as 0.0.0.
    static int compareVersions(const QString& a, const QString& b);
    static bool isInstallerName(const QString& name);

    // The changelog page reads the notes.
    std::optional<Json> configuration();

private:
    void status(const ExchangePtr& exchange);
    void download(const ExchangePtr& exchange, const QString& name);
    std::optional<Json> installerInfo(const Json& installer);

    struct Digest {
        qint64 size = -1;
        QDateTime modified;
        QString sha256;
    };

    const DataFolder& folder_;
    QString baseUrl_;
    QDateTime modified_;
    qint64 size_ = -2;
    std::optional<Json> config_;
    bool broken_ = false;
    QHash<QString, Digest> digests_;
};

}  // namespace kestrovan::standin
