/*
 * Collects analytics events over HTTP and keeps one line per event id in an append-only JSON-lines
 * file. The constructor rebuilds the set of stored ids from that file; an upload then sorts its
 * envelopes into refused, already known and new ones, and hands the new lines to a pool of one
 * thread. When there is something to write, the answer is sent only after the append has ended, by
 * a call queued back to the owner's thread. The worker never touches the id set, so the set needs
 * no lock against it.
 */
#include "server/analytics_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace kestrovan::standin {

namespace {

constexpr size_t kMaxEvents = 500;

bool matches(const Json& value, const QRegularExpression& pattern) {
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

}  // namespace

// Each queued task holds a raw pointer to the folder, so the pool is drained before the members
// go.
AnalyticsService::~AnalyticsService() { diskWriter_.waitForDone(); }

QCoro::Task<void> AnalyticsService::shutdown() {
    // Blocks instead of suspending. Afterwards every batch handed over so far has been tried on
    // disk, but its answer is a queued call that still needs the owner's event loop to run.
    diskWriter_.waitForDone();
    co_return;
}

AnalyticsService::AnalyticsService(const ServiceContext& context) : folder_(context.folder), owner_(context.owner) {
    // One thread keeps the batches in order and the appends apart; taking back a short write in
    // appendLine relies on nothing else growing the file meanwhile.
    diskWriter_.setMaxThreadCount(1);
    QFile file(folder_.filePath(QStringLiteral("analytics.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const Json stored = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        // A torn last line (a kill mid-append) is skipped, not fatal.
        if (stored.is_discarded() || !stored.is_object()) continue;
        // A line without a string id stays in the file but adds nothing to the set.
        const Json& event = stored.contains("event") ? stored["event"] : Json();
        if (event.is_object() && event.contains("id") && event["id"].is_string())
            storedIds_.insert(QString::fromStdString(event["id"].get<std::string>()));
    }
}

void AnalyticsService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("POST", QStringLiteral("/api/desktop/analytics"), ErrorForm::plain, kAnalyticsBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { upload(exchange); });
}

QString AnalyticsService::envelopeProblem(const Json& envelope) {
    static const QRegularExpression id(
        QStringLiteral("^evt_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // Lower-case words joined by single underscores: "map_export2" passes, "Map", "map__export"
    // and "map_" do not.
    static const QRegularExpression event(QStringLiteral("^[a-z][a-z0-9]*(_[a-z0-9]+)*$"));
    static const QRegularExpression timestamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,9})?Z$"));
    static const QRegularExpression install(QStringLiteral("^inst_\\S+$"));
    static const QRegularExpression session(QStringLiteral("^sess_\\S+$"));
    if (!envelope.is_object()) return QStringLiteral("not an object");
    // A missing key reads as null, which matches() refuses, so an absent field and one of the
    // wrong type give the same reason.
    if (!matches(envelope.value("id", Json()), id)) return QStringLiteral("invalid id");
    const Json name = envelope.value("event", Json());
    if (!matches(name, event) || name.get<std::string>().size() > 100) return QStringLiteral("invalid event");
    const Json when = envelope.value("timestamp", Json());
    // The pattern fixes the form and the parse checks the calendar: 2024-02-30T10:00:00Z fits the
    // first and fails the second.
    if (!matches(when, timestamp) ||
        !QDateTime::fromString(QString::fromStdString(when.get<std::string>()), Qt::ISODateWithMs).isValid())
        return QStringLiteral("invalid timestamp");
    if (!matches(envelope.value("install_id", Json()), install)) return QStringLiteral("invalid install_id");
    if (!matches(envelope.value("session_id", Json()), session)) return QStringLiteral("invalid session_id");
    if (envelope.contains("account_id") && !envelope["account_id"].is_string()) return QStringLiteral("invalid account_id");
    const Json app = envelope.value("app", Json());
    if (!app.is_object()) return QStringLiteral("invalid app");
    for (const auto& [key, value] : app.items())
        if (!value.is_string()) return QStringLiteral("invalid app");
    if (!envelope.value("properties", Json()).is_object()) return QStringLiteral("invalid properties");
    for (const auto& [key, value] : envelope.items()) {
        // The set of keys is closed, and "account_id" is the one that may be absent.
        static const std::set<std::string> known{"id", "event", "timestamp", "install_id", "session_id",
                                                 "account_id", "app", "properties"};
        if (!known.count(key)) return QStringLiteral("unknown key");
    }
    return {};
}

void AnalyticsService::upload(const ExchangePtr& exchange) {
    const Json body = parseJsonObject(exchange->body);
    const Json& events = requireArray(body, "events");
    // 500 events pass; 501 refuse the whole batch before any envelope is checked.
    if (events.size() > kMaxEvents) {
        exchange->sendError(ErrorForm::plain, 413, QStringLiteral("At most 500 events per batch."));
        return;
    }
    int accepted = 0;
    Json rejected = Json::array();
    QByteArray lines;
    // Kept apart from storedIds_ so that a failed write can withdraw exactly the ids of this
    // batch.
    QSet<QString> added;
    const std::string receivedAt = isoUtcNow();
    for (const Json& envelope : events) {
        const QString problem = envelopeProblem(envelope);
        if (!problem.isEmpty()) {
            Json item = Json::object();
            const Json id = envelope.is_object() ? envelope.value("id", Json()) : Json();
            item["id"] = id.is_string() ? id : Json(nullptr);
            item["reason"] = problem.toStdString();
            rejected.push_back(std::move(item));
            continue;
        }
        // Repeats count as accepted too. A batch with one new id sent twice and one invalid
        // envelope answers accepted 2 with one rejected entry, and writes one line.
        ++accepted;
        const QString id = QString::fromStdString(envelope["id"].get<std::string>());
        if (storedIds_.contains(id) || added.contains(id)) continue;  // stored once
        added.insert(id);
        Json line = Json::object();
        line["received_at"] = receivedAt;
        line["event"] = envelope;
        lines += QByteArray::fromStdString(line.dump()) + '\n';
    }
    Json answer = Json::object();
    answer["accepted"] = accepted;
    answer["rejected"] = std::move(rejected);
    if (lines.isEmpty()) {
        exchange->sendJson(200, answer);
        return;
    }
    // The ids count as stored from now on, so a batch repeated while this one is written is not
    // stored twice; a failed write gives them back.
    storedIds_.unite(added);
    const DataFolder* folder = &folder_;
    QPointer<QObject> owner(owner_);
    diskWriter_.start([this, folder, owner, lines, added, exchange, answer] {
        QString failure;
        try {
            folder->appendLine(QStringLiteral("analytics.jsonl"), lines);
        } catch (const std::exception& error) {
            // The exception must not leave the pool task, so it travels on as text, and an empty
            // text means success.
            failure = QString::fromUtf8(error.what());
        }
        if (!owner) return;
        QMetaObject::invokeMethod(
            owner.data(),
            [this, added, exchange, answer, failure] {
                if (failure.isEmpty()) {
                    exchange->sendJson(200, answer);
                    return;
                }
                qWarning().noquote() << "analytics could not be stored:" << failure;
                storedIds_.subtract(added);
                exchange->sendError(ErrorForm::plain, 500, QStringLiteral("Events could not be stored."));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrovan::standin
