#pragma once

#include "server/data_folder.h"
#include "server/http_exchange.h"
#include "server/standin_options.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan::standin {

class StandinHttpServer;

struct StandinUser {
    QString id;  // "usr_" + 32 hex
    QString email;
    QString passwordHash;  // argon2id string
    std::string createdAt;
};

// Accounts and sign-ins. Passwords are kept only as argon2id strings, tokens only as SHA-256
// digests. Hashing runs on a pool of at most two threads of its own and answers on the event loop; a
// full queue answers 503 at once rather than letting junk sign-ins delay a real one without bound.
class Accounts : public QObject {
    Q_OBJECT
public:
    Accounts(const DataFolder& folder, const StandinOptions& options, QObject* parent = nullptr);
    ~Accounts() override;

    // Reads "users.json" and "sessions.json"; throws DataFolderError when one is damaged.
    void load();
    bool hasUsers() const { return !users_.empty(); }
    void registerRoutes(StandinHttpServer& server, const QByteArray& formKey);

    // The user id a bearer token of the request stands for, none when it is missing, malformed,
    // unknown, expired or revoked.
    std::optional<QString> authenticate(const HttpExchange& exchange) const;

    // Writes pending session changes; waits for the hashing pool.
    void flush();
    void waitForHashing();

    // The command-line account changes, made while no server runs on the folder. They answer an
    // error text, empty on success.
    static QString addUserOffline(const DataFolder& folder, const QString& email, const QString& password);
    static QString setPasswordOffline(const DataFolder& folder, const QString& email, const QString& password);

    static bool isValidEmail(const QString& email);
    static QString hashPassword(const QString& password);  // argon2id, interactive limits

private:
    struct Session {
        QString id;
        QString userId;
        QString accessHash;
        qint64 accessExpiresAt = 0;
        QString refreshHash;
        qint64 refreshExpiresAt = 0;
        QString previousAccessHash;
        qint64 previousAccessUntil = 0;
        QStringList retiredRefreshHashes;
        qint64 createdAt = 0;
    };
    struct Rotation {
        QString sessionId;
        Json answer;
        qint64 rotatedAt = 0;
    };

    void login(const ExchangePtr& exchange);
    void refresh(const ExchangePtr& exchange);
    void loginPage(const ExchangePtr& exchange, const QString& error = {}, int status = 200);
    void signup(const ExchangePtr& exchange);

    Json issueSession(const StandinUser& user, Session* reuse = nullptr);
    Json sessionAnswer(const StandinUser& user, const QString& access, const QString& refresh, qint64 expiresAt) const;
    const StandinUser* userByEmail(const QString& email) const;
    const StandinUser* userById(const QString& id) const;
    void scheduleSessionSave();
    void saveSessionsInBackground();
    void saveUsers();
    Json sessionsJson() const;
    // False, with nothing started, when the queue is full; `urgent` work (a known user's sign-in) runs
    // before queued work that is not.
    bool runHashing(std::function<QVariant()> work, std::function<void(QVariant)> done, bool urgent = false);
    QString formToken() const;
    bool formTokenValid(const QString& token) const;
    bool originAllowed(const QByteArray& origin) const;

    const DataFolder& folder_;
    const StandinOptions& options_;
    std::vector<StandinUser> users_;
    std::vector<Session> sessions_;
    QHash<QString, Rotation> rotations_;  // old refresh digest → the pair it was rotated to (10 s)
    QHash<QString, std::deque<qint64>> failures_;
    QString dummyHash_;
    QByteArray formKey_;
    quint16 port_ = 0;
    QThreadPool hashPool_;
    int pendingHashes_ = 0;  // started or waiting on the pool
    QThreadPool diskWriter_;
    QTimer saveTimer_;
    bool sessionsDirty_ = false;
};

}  // namespace kestrovan::standin
