/*
 * Answers update checks from updates.json and serves installer files. A status request passes
 * through configuration(), which keeps the parsed file until its size or modification time
 * changes, then through installerInfo(), which keeps a SHA-256 per installer under the same rule.
 * Version comparison decides both whether an update is offered and whether a minimum version
 * blocks a feature. Downloads do not consult updates.json: they go by the name and by what lies in
 * the installers folder.
 */
#include "server/updates_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include "app/util/semver.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kestrovan::standin {

namespace {

const char* const kUpdatesFile = "updates.json";

// Comparing these arrays compares numbers, not text: 1.10.0 becomes {1, 10, 0} and ranks above {1,
// 9, 0}. The indexing relies on normalizeSemver returning three dotted parts.
std::array<qint64, 3> versionParts(const QString& text) {
    const std::optional<QString> normal = normalizeSemver(text);
    if (!normal) return {0, 0, 0};
    const QStringList parts = normal->split(QLatin1Char('.'));
    return {parts[0].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong()};
}

// Names no latest version, so a status answer built from it offers no update. It is both the first
// file written and the fallback when the file is gone.
Json defaultConfiguration() {
    Json gate = Json::object();
    gate["feature"] = "exportComposite";
    gate["blocked"] = false;
    Json document = Json::object();
    document["featureGates"] = Json::array({gate});
    return document;
}

}  // namespace

// The folder is kept by reference and must outlive the service.
UpdatesService::UpdatesService(const ServiceContext& context) : folder_(context.folder), baseUrl_(context.baseUrl) {
    folder_.ensureSubfolder(QStringLiteral("installers"));
    folder_.checkEntry(QString::fromLatin1(kUpdatesFile));
    // An existing file is left alone, so edits survive a restart.
    if (!QFileInfo::exists(folder_.filePath(QString::fromLatin1(kUpdatesFile))))
        folder_.writeJson(QString::fromLatin1(kUpdatesFile), defaultConfiguration());
}

// The handlers capture `this`, so the service must live as long as the server can call them.
void UpdatesService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("GET", QStringLiteral("/api/desktop/updates/status"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { status(exchange); });
    server.addRoute("GET", QStringLiteral("/downloads/installers/*"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList& captures) { download(exchange, captures[0]); });
}

int UpdatesService::compareVersions(const QString& a, const QString& b) {
    const auto left = versionParts(a), right = versionParts(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool UpdatesService::isInstallerName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"));
    // The names . and .. are made of permitted characters, so they need their own test. A slash is
    // not permitted, which keeps the name to one path component.
    return name != QStringLiteral(".") && name != QStringLiteral("..") && pattern.match(name).hasMatch();
}

std::optional<Json> UpdatesService::configuration() {
    const QFileInfo info(folder_.filePath(QString::fromLatin1(kUpdatesFile)));
    // A missing file counts as size -1, while size_ starts at -2, so the first call always loads.
    const qint64 size = info.exists() ? info.size() : -1;
    if (size == size_ && info.lastModified() == modified_) return broken_ ? std::nullopt : config_;
    // Recorded before reading, so a broken file is remembered too: it is logged once and answered
    // with nullopt until it changes.
    size_ = size;
    modified_ = info.lastModified();
    try {
        std::optional<Json> document = folder_.readJson(QString::fromLatin1(kUpdatesFile));
        if (!document) document = defaultConfiguration();
        if (!document->is_object()) throw DataFolderError(QStringLiteral("updates.json is not an object"));
        config_ = std::move(document);
        broken_ = false;
    } catch (const std::exception& error) {
        qWarning().noquote() << "updates.json is unreadable:" << error.what();
        broken_ = true;
        config_.reset();
    }
    return config_;
}

// On nullopt status() leaves the installer out and still sends the rest of its answer.
std::optional<Json> UpdatesService::installerInfo(const Json& installer) {
    if (!installer.is_object()) return std::nullopt;
    const QString file = QString::fromStdString(installer.value("file", std::string()));
    if (!isInstallerName(file)) {
        qWarning().noquote() << "updates.json names no usable installer file";
        return std::nullopt;
    }
    const QString path = folder_.filePath(QStringLiteral("installers/") + file);
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !info.isFile()) {
        qWarning().noquote() << "the installer named in updates.json is missing:" << file;
        return std::nullopt;
    }
    // A new entry has size -1, which no real file has, so the first request hashes the file. If
    // opening fails, the entry stays unchanged and the next request tries again.
    Digest& digest = digests_[file];
    if (digest.size != info.size() || digest.modified != info.lastModified()) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&in);
        digest = {info.size(), info.lastModified(), QString::fromLatin1(hash.result().toHex())};
    }
    Json answer = Json::object();
    answer["downloadUrl"] = (baseUrl_ + QStringLiteral("/downloads/installers/") + file).toStdString();
    // A name or hash given in updates.json takes precedence over the file's own; the size comes
    // from the disk.
    answer["fileName"] = installer.contains("fileName") ? installer["fileName"] : Json(file.toStdString());
    answer["sha256"] = installer.contains("sha256") ? installer["sha256"] : Json(digest.sha256.toStdString());
    answer["sizeBytes"] = info.size();
    return answer;
}

void UpdatesService::status(const ExchangePtr& exchange) {
    const QString platform = exchange->query.queryItemValue(QStringLiteral("platform"), QUrl::FullyDecoded);
    if (platform != QStringLiteral("linux") && platform != QStringLiteral("macos")) {
        exchange->sendError(ErrorForm::plain, 400, QStringLiteral("Unknown platform."));
        return;
    }
    QString channel = exchange->query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded);
    if (channel.isEmpty()) channel = QStringLiteral("prod");
    const QString current = exchange->query.queryItemValue(QStringLiteral("currentVersion"), QUrl::FullyDecoded);
    const std::optional<Json> config = configuration();
    if (!config) {
        exchange->sendError(ErrorForm::plain, 500, QStringLiteral("Update configuration is unreadable."));
        return;
    }
    Json answer = Json::object();
    answer["channel"] = channel.toStdString();
    answer["platform"] = platform.toStdString();
    answer["currentVersion"] = current.toStdString();
    answer["checkedAt"] = isoUtcNow();
    const Json latest = config->value("latestVersion", Json());
    // An empty or unreadable current version counts as 0.0.0, so a latest version of 1.0.0 is then
    // offered.
    const bool newer = latest.is_string() && compareVersions(current, QString::fromStdString(latest.get<std::string>())) < 0;
    answer["updateAvailable"] = newer;
    if (latest.is_string()) answer["latestVersion"] = latest;
    if (config->contains("publishedAt") && !(*config)["publishedAt"].is_null()) answer["publishedAt"] = (*config)["publishedAt"];
    if (config->contains("installer"))
        if (std::optional<Json> installer = installerInfo((*config)["installer"])) answer["installer"] = *installer;
    if (config->contains("releaseNotes") && (*config)["releaseNotes"].is_object())
        answer["releaseNotes"] = (*config)["releaseNotes"];
    Json gates = Json::array();
    for (const Json& gate : config->value("featureGates", Json::array())) {
        if (!gate.is_object() || !gate.contains("feature")) continue;
        Json out = Json::object();
        out["feature"] = gate["feature"];
        // Only a JSON true blocks; 1 or "true" does not.
        bool blocked = gate.value("blocked", Json(false)) == Json(true);
        const Json minimum = gate.value("minVersion", Json());
        // A minimum version can add a block but not lift one: 1.2.0 against a minimum of 1.3.0 is
        // blocked, and 1.4.0 stays blocked if `blocked` is true.
        if (minimum.is_string() && compareVersions(current, QString::fromStdString(minimum.get<std::string>())) < 0)
            blocked = true;
        out["blocked"] = blocked;
        if (gate.contains("reason") && !gate["reason"].is_null()) out["reason"] = gate["reason"];
        if (minimum.is_string()) out["minVersion"] = minimum;
        gates.push_back(std::move(out));
    }
    answer["featureGates"] = std::move(gates);
    exchange->sendJson(200, answer);
}

void UpdatesService::download(const ExchangePtr& exchange, const QString& name) {
    const QString decoded = QUrl::fromPercentEncoding(name.toLatin1());
    // A name that percent-decoding would change, such as a%2Ezip, is answered like a file that
    // does not exist.
    if (!isInstallerName(name) || decoded != name) {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    const QString path = folder_.filePath(QStringLiteral("installers/") + name);
    const QFileInfo info(path);
    // The same test as in installerInfo(), so a link or folder is neither announced nor sent.
    if (!info.exists() || info.isSymLink() || !info.isFile()) {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    exchange->sendFile("application/octet-stream", path);
}

}  // namespace kestrovan::standin
