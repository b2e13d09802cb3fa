#pragma once

#include "server/standin_app.h"
#include "server/standin_services.h"

#include <QSet>
#include <QThreadPool>

namespace kestrovan::standin {

// Usage analytics: batches of event envelopes, each checked on its own and stored once by id in
// "analytics.jsonl". A bad envelope is named in "rejected" of a 200, never a reason to refuse the
// batch (a refused batch would be sent again forever).
class AnalyticsService : public StandinService {
public:
    explicit AnalyticsService(const ServiceContext& context);
    ~AnalyticsService() override;
    void registerRoutes(StandinHttpServer& server) override;
    QCoro::Task<void> shutdown() override;

    // Why an envelope is refused, empty when it is valid.
    static QString envelopeProblem(const Json& envelope);

private:
    void upload(const ExchangePtr& exchange);

    const DataFolder& folder_;
    QObject* owner_;
    QSet<QString> storedIds_;   // on disk, or being written
    QThreadPool diskWriter_;    // appends one batch after another, off the event loop
};

}  // namespace kestrovan::standin
