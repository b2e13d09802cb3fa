#pragma once

#include "server/accounts.h"
#include "server/data_folder.h"
#include "server/fault_script.h"
#include "server/standin_http_server.h"
#include "server/standin_options.h"

#include <qcoro/qcorotask.h>

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace kestrovan::standin {

// One part of the stand-in's answers (analytics, updates, tiles, ...).
class StandinService {
public:
    virtual ~StandinService() = default;
    virtual void registerRoutes(StandinHttpServer& server) = 0;
    // Ends children and writes pending data at quit.
    virtual QCoro::Task<void> shutdown() { co_return; }
};

// Everything one running stand-in holds: its folder and lock, the HTTP front and the services.
class StandinApp : public QObject {
    Q_OBJECT
public:
    explicit StandinApp(StandinOptions options, QObject* parent = nullptr);
    ~StandinApp() override;

    // Opens the folder, takes its lock, loads the data and listens; prints the start lines. Answers
    // none when serving, else the exit status (the reason is on stderr).
    std::optional<int> start();

    // The quit sequence: stop accepting and let answers finish (at most 2 s) ...
    QCoro::Task<void> stopAnswering();
    // ... then end the children and write the data files.
    QCoro::Task<void> shutdown();

    QString baseUrl() const;
    const StandinOptions& options() const { return options_; }
    const DataFolder& folder() const { return *folder_; }
    Accounts& accounts() { return *accounts_; }
    StandinHttpServer& http() { return *server_; }
    const QByteArray& secretKey() const { return secretKey_; }

private:
    void logRequest(const HttpExchange& exchange);

    StandinOptions options_;
    std::unique_ptr<DataFolder> folder_;
    std::optional<FolderLock> lock_;
    std::unique_ptr<StandinHttpServer> server_;
    std::unique_ptr<FaultScript> faults_;
    std::unique_ptr<Accounts> accounts_;
    std::vector<std::unique_ptr<StandinService>> services_;
    QByteArray secretKey_;
    QString crashKey_;
    bool requestLogBroken_ = false;
};

}  // namespace kestrovan::standin
