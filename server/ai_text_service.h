#pragma once

#include "server/ai_library.h"
#include "server/standin_app.h"
#include "server/standin_services.h"

#include <QHash>

namespace kestrovan::standin {

// Keeps the answers of requests by client request id for ten minutes, per user, so that a retry
// after a session renewal repeats the answer instead of the work.
class RequestReplay {
public:
    std::optional<std::pair<int, Json>> find(const QString& userId, const QString& route, const QString& requestId);
    void remember(const QString& userId, const QString& route, const QString& requestId, int status, const Json& answer);

private:
    struct Entry {
        int status;
        Json answer;
        qint64 at;
    };
    QHash<QString, Entry> entries_;
};

// AI text designs, built from the creation presets: three drafts per brief, refinements by keyword
// (15 per session), saved designs in the shared AI library. Every style, spec and classic fallback
// goes through the project's own records.
class AiTextService : public StandinService {
public:
    AiTextService(const ServiceContext& context, AiLibrary& library);
    void registerRoutes(StandinHttpServer& server) override;

    // The answer to a start, the same for the same brief but for the session id.
    static Json designDrafts(const QString& brief, int capabilityVersion, const QString& sessionId);

private:
    struct Session {
        QString id;
        QString userId;
        QString brief;
        int turnsUsed = 0;
        qint64 createdAt = 0;
        QHash<QString, QString> draftPresets;  // draft key → creation preset id
    };

    void start(const ExchangePtr& exchange);
    void refine(const ExchangePtr& exchange);
    void save(const ExchangePtr& exchange);
    std::optional<QString> user(const ExchangePtr& exchange);
    Session* session(const QString& userId, const QString& id);
    void saveSessions();
    bool replayed(const ExchangePtr& exchange, const QString& userId, const QString& route, const QString& requestId);
    void answer(const ExchangePtr& exchange, const QString& userId, const QString& route, const QString& requestId,
                int status, const Json& body);

    const DataFolder& folder_;
    Accounts& accounts_;
    AiLibrary& library_;
    std::vector<Session> sessions_;
    RequestReplay replay_;
};

}  // namespace kestrovan::standin
