#include "app/analytics/desktop_analytics.h"

#include "app/util/app_support_paths.h"
#include "app/util/background_task.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/server_settings.h"
#include "app/util/settings_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <array>
#include <set>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kStateFileName = "analytics_state.json";
// A full queue of five hundred events is well under a megabyte.
constexpr qint64 kMaxAnalyticsStateBytes = 8 * 1024 * 1024;
// The server acknowledges a batch in a few bytes; an answer running past this is no acknowledgement.
constexpr qint64 kMaxAnalyticsAnswerBytes = 1024 * 1024;

std::string utf8(const QString& text) { return text.toStdString(); }

Json variantToJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return utf8(value.toString());
    case QMetaType::QStringList: {
        Json list = Json::array();
        for (const QString& item : value.toStringList()) list.push_back(utf8(item));
        return list;
    }
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant& item : value.toList()) list.push_back(variantToJson(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object[utf8(it.key())] = variantToJson(it.value());
        return object;
    }
    default:
        if (!value.isValid() || value.isNull()) return nullptr;
        return utf8(value.toString());
    }
}

// Nothing and the empty text are left out; false, 0 and texts of spaces stay.
bool dropsOut(const QVariant& value) {
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) return true;
    return value.typeId() == QMetaType::QString && value.toString().isEmpty();
}

void writeStateFile(const QString& path, const QByteArray& bytes) {
    createFolders(QFileInfo(path).path());
    const QString temporary = path + QStringLiteral(".tmp");
    writeFileDurably(temporary, bytes);
    renameReplacing(temporary, path);
}

}  // namespace

QString newAnalyticsId(const QString& prefix) {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(words[i / 4] >> ((i % 4) * 8));
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), 16).toHex());
    return prefix + hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

DesktopAnalytics::DesktopAnalytics(QObject* parent) : DesktopAnalytics(Options{}, parent) {}

DesktopAnalytics::DesktopAnalytics(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), sessionStartedAt_(std::chrono::system_clock::now()) {
    if (!options_.writeState) options_.writeState = writeStateFile;
    if (!options_.serverBaseUrl) options_.serverBaseUrl = [] { return effectiveServerBaseUrl(); };
    writerPool_.setMaxThreadCount(1);
    flushTimer_.setSingleShot(true);
    // The upload starts 2 s after the first event of a burst; a coarse timer may run up to 5% late.
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        runInBackground(flush(), "Uploading usage events");
    });
}

DesktopAnalytics::~DesktopAnalytics() {
    // The last asked-for state still reaches the disk.
    writerPool_.waitForDone();
    if (pendingState_) {
        try {
            options_.writeState(stateFilePath(), encodeState(*pendingState_));
        } catch (...) {
        }
    }
}

QString DesktopAnalytics::stateFilePath() const {
    QString directory = options_.stateDirectory.isEmpty() ? appSupportDirectoryPath() : options_.stateDirectory;
    if (!directory.endsWith(QLatin1Char('/'))) directory += QLatin1Char('/');
    return directory + QLatin1String(kStateFileName);
}

QStringList DesktopAnalytics::queuedEventNames() const {
    QStringList names;
    for (const Json& envelope : queue_) names.append(QString::fromStdString(envelope.value("event", std::string())));
    return names;
}

void DesktopAnalytics::loadState() {
    // Only a missing file is a fresh installation with analytics on. A file that is there but cannot be
    // read as ours may be a torn write of an opt-out, so it counts as off.
    enabled_ = true;
    clearQueue();
    Json state = Json::object();
    const QString path = stateFilePath();
    // A FIFO, a device or a huge file under that name is damaged content too, never a blocking read.
    const SettingsFileRead read = readSettingsFile(path, kMaxAnalyticsStateBytes);
    if (read.outcome != SettingsFileRead::Outcome::missing) {
        bool damaged = true;
        if (read.outcome == SettingsFileRead::Outcome::read && !read.bytes.trimmed().isEmpty()) {
            // Bounded: the queue's items are copied and written out again, once per level of nesting.
            Json parsed = parseBoundedJsonOrDiscarded(std::string_view(read.bytes.constData(), std::size_t(read.bytes.size())));
            if (parsed.is_object() && parsed.contains("enabled") && parsed["enabled"].is_boolean()) {
                state = std::move(parsed);
                damaged = false;
            }
        }
        if (damaged) enabled_ = false;
        else enabled_ = state["enabled"].get<bool>();
    }
    const Json storedId = state.value("installId", Json());
    if (storedId.is_string() && !storedId.get<std::string>().empty()) {
        installId_ = QString::fromStdString(storedId.get<std::string>());
        firstOpen_ = false;
    } else {
        installId_ = newAnalyticsId(QStringLiteral("inst_"));
        firstOpen_ = true;
    }
    const Json storedQueue = state.value("queue", Json());
    if (storedQueue.is_array())
        for (const Json& item : storedQueue)
            if (item.is_object()) appendToQueue(item);
}

void DesktopAnalytics::appendToQueue(Json envelope) {
    encodedQueue_.append(QByteArray::fromStdString(envelope.dump()));
    queue_.push_back(std::move(envelope));
    const qsizetype excess = qsizetype(queue_.size()) - maxQueuedEvents;
    if (excess > 0) {
        queue_.erase(queue_.begin(), queue_.begin() + excess);
        encodedQueue_.remove(0, excess);
    }
}

void DesktopAnalytics::clearQueue() {
    queue_.clear();
    encodedQueue_.clear();
}

DesktopAnalytics::StateSnapshot DesktopAnalytics::snapshot() const {
    return StateSnapshot{installId_, enabled_, encodedQueue_};
}

// {"installId", "enabled", "queue"} in this order, byte for byte what ordered_json would dump.
QByteArray DesktopAnalytics::encodeState(const StateSnapshot& state) {
    qsizetype size = 64 + state.installId.size() * 3;
    for (const QByteArray& event : state.events) size += event.size() + 1;
    QByteArray bytes;
    bytes.reserve(size);
    bytes += "{\"installId\":";
    bytes += QByteArray::fromStdString(Json(utf8(state.installId)).dump());
    bytes += state.enabled ? ",\"enabled\":true,\"queue\":[" : ",\"enabled\":false,\"queue\":[";
    for (qsizetype i = 0; i < state.events.size(); ++i) {
        if (i > 0) bytes += ',';
        bytes += state.events[i];
    }
    bytes += "]}";
    return bytes;
}

void DesktopAnalytics::init() {
    if (initialized_) return;
    loadState();
    sessionId_ = newAnalyticsId(QStringLiteral("sess_"));
    sessionStartedAt_ = std::chrono::system_clock::now();
    appVersion_ = options_.appVersion.isEmpty() ? appVersionSetting() : options_.appVersion;
    buildNumber_ = options_.buildNumber.isEmpty() ? appBuildNumberSetting() : options_.buildNumber;
    if (appVersion_.isEmpty()) appVersion_ = QStringLiteral("0.0.0");
    osVersion_ = QSysInfo::prettyProductName();
    // Start-up goes on when the write fails: nothing else depends on analytics.
    writerPool_.waitForDone();
    pendingState_.reset();
    try {
        options_.writeState(stateFilePath(), encodeState(snapshot()));
    } catch (...) {
    }
    initialized_ = true;
    emit changed();
    if (firstOpen_) track(QStringLiteral("app_first_opened"));
    track(QStringLiteral("session_started"));
    track(QStringLiteral("app_opened"));
}

qint64 DesktopAnalytics::sessionAgeSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now() - sessionStartedAt_).count();
}

void DesktopAnalytics::track(const QString& name, const AnalyticsProperties& properties) {
    if (!initialized_ || !enabled_) return;
    try {
        const QString event = name.trimmed();
        if (event.isEmpty()) return;
        Json envelope = Json::object();
        envelope["id"] = utf8(newAnalyticsId(QStringLiteral("evt_")));
        envelope["event"] = utf8(event);
        envelope["timestamp"] = utf8(analyticsTimestamp(std::chrono::system_clock::now()));
        envelope["install_id"] = utf8(installId_);
        envelope["session_id"] = utf8(sessionId_);
        if (accountId_) envelope["account_id"] = utf8(*accountId_);
        Json app = Json::object();
        app["version"] = utf8(appVersion_);
        app["build_number"] = utf8(buildNumber_);
        app["channel"] = "prod";
        app["platform"] = "linux";
        app["os_version"] = utf8(osVersion_);
        envelope["app"] = std::move(app);
        AnalyticsProperties all = properties;
        all.set(QStringLiteral("session_age_seconds"), sessionAgeSeconds());
        Json filtered = Json::object();
        for (const auto& [key, value] : all.entries())
            if (!dropsOut(value)) filtered[utf8(key)] = variantToJson(value);
        envelope["properties"] = std::move(filtered);
        appendToQueue(std::move(envelope));
        persistLater();
        scheduleFlush();
    } catch (...) {
        // Best effort.
    }
}

void DesktopAnalytics::endSession(const QString& reason) {
    if (!initialized_ || !enabled_) return;
    using namespace std::chrono;
    const qint64 seconds = duration_cast<std::chrono::seconds>(system_clock::now() - sessionStartedAt_).count();
    track(QStringLiteral("session_ended"),
          {{QStringLiteral("reason"), reason}, {QStringLiteral("session_duration_seconds"), seconds}});
    runInBackground(flush(), "Uploading usage events");
}

void DesktopAnalytics::setAccountId(const std::optional<QString>& id) {
    const QString trimmed = id ? id->trimmed() : QString();
    accountId_ = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

QCoro::Task<void> DesktopAnalytics::setEnabled(bool value) {
    if (value == enabled_) co_return;
    QPointer<DesktopAnalytics> self(this);
    enabled_ = value;
    if (!value) {
        flushTimer_.stop();
        clearQueue();
    }
    persistLater();
    QCoro::Task<void> writing = waitForStateWrites();
    co_await writing;
    if (!self) co_return;
    emit changed();
    if (value) track(QStringLiteral("analytics_preference_changed"), {{QStringLiteral("enabled"), true}});
}

void DesktopAnalytics::persistLater() {
    pendingState_ = snapshot();  // shares the events' texts; encoded on the writer's thread
    if (writerRunning_) return;  // the running writer takes this state next
    runInBackground(runStateWriter(), "Writing the analytics state");
}

QCoro::Task<void> DesktopAnalytics::runStateWriter() {
    writerRunning_ = true;
    QPointer<DesktopAnalytics> self(this);
    while (pendingState_) {
        StateSnapshot state = std::move(*pendingState_);
        pendingState_.reset();
        auto write = options_.writeState;
        const QString path = stateFilePath();
        QFuture<void> done = QtConcurrent::run(&writerPool_, [write, path, state = std::move(state)] {
            try {
                write(path, encodeState(state));
            } catch (...) {
                // Best effort: the next write carries the whole state again.
            }
        });
        co_await done;
        if (!self) co_return;
    }
    writerRunning_ = false;
    emit stateWritesDone();
}

QCoro::Task<void> DesktopAnalytics::waitForStateWrites() {
    QPointer<DesktopAnalytics> self(this);
    while (self && writerRunning_) {
        co_await qCoro(this, &DesktopAnalytics::stateWritesDone);
    }
}

void DesktopAnalytics::scheduleFlush() {
    if (flushTimer_.isActive()) return;  // an upload starts 2 s after the first event of a burst
    flushTimer_.start(options_.flushDelay);
}

QCoro::Task<void> DesktopAnalytics::flush() {
    if (!initialized_ || !enabled_ || flushing_ || queue_.empty()) co_return;
    QPointer<DesktopAnalytics> self(this);
    flushTimer_.stop();
    flushing_ = true;
    std::set<std::string> batchIds;
    // {"events": [...]} from the texts already encoded, as ordered_json would dump it.
    QByteArray bytes = "{\"events\":[";
    for (qsizetype i = 0; i < encodedQueue_.size(); ++i) {
        if (i > 0) bytes += ',';
        bytes += encodedQueue_[i];
    }
    bytes += "]}";
    for (const Json& envelope : queue_)
        if (envelope.contains("id") && envelope["id"].is_string()) batchIds.insert(envelope["id"].get<std::string>());
    bool accepted = false;
    try {
        const QUrl address = QUrl(options_.serverBaseUrl() + QLatin1Char('/')).resolved(QUrl(QStringLiteral("/api/desktop/analytics")));
        // The reserved ".invalid" domain (the unconfigured build setting) never answers; nothing is sent.
        if (address.host().endsWith(QStringLiteral(".invalid"))) throw std::runtime_error("no server configured");
        std::unique_ptr<HttpClient> client = createHttpClient(options_.phaseTimeout);
        QNetworkReply* reply = client->send("POST", address,
                                            {{"accept", "application/json"},
                                             {"content-type", "application/json; charset=utf-8"},
                                             {"content-length", QByteArray::number(bytes.size())}},
                                            bytes, options_.phaseTimeout);
        // Only the status counts: the body is dropped as it comes rather than kept until the end, and an
        // answer that goes on past any acknowledgement's size is cut there rather than at the time limit.
        limitHttpReply(reply, {options_.phaseTimeout * 2 + std::chrono::milliseconds(500), kMaxAnalyticsAnswerBytes});
        reply->setReadBufferSize(64 * 1024);
        QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
        QPointer<QNetworkReply> guard(reply);
        // The idle time-out ends an answer that stalls in either phase.
        auto finishing = qCoro(reply).waitForFinished(options_.phaseTimeout * 2 + std::chrono::milliseconds(500));
        co_await finishing;
        if (!self) co_return;
        if (guard) {
            const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (guard->isOpen()) guard->readAll();
            // An answer cut off by a time-out is no acceptance: the batch stays and is sent again.
            accepted = guard->isFinished() && guard->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
        }
        client->close();
    } catch (...) {
        accepted = false;
    }
    if (!self) co_return;
    if (accepted) {
        // Events tracked during the upload stay for the next one.
        std::vector<Json> kept;
        QList<QByteArray> keptTexts;
        for (size_t i = 0; i < queue_.size(); ++i) {
            const Json& envelope = queue_[i];
            const bool sent = envelope.contains("id") && envelope["id"].is_string() &&
                              batchIds.count(envelope["id"].get<std::string>()) > 0;
            if (sent) continue;
            kept.push_back(std::move(queue_[i]));
            keptTexts.append(encodedQueue_[qsizetype(i)]);
        }
        queue_ = std::move(kept);
        encodedQueue_ = std::move(keptTexts);
        persistLater();
    }
    flushing_ = false;
    if (enabled_ && !queue_.empty()) scheduleFlush();
}

}  // namespace kestrovan
