/*
 * Asks the update service at start and then at intervals whether a newer release exists, and on
 * request downloads, verifies and hands over its installer. Checks and installs are coroutines
 * that share the status, error text and progress fields, and announce changes through changed().
 * Any wait may outlast the object, so a QPointer is tested before members are touched again. File
 * work such as hashing, pruning and saving state goes to a worker with copied values. An installer
 * reaches the hand-off only after its checksum matched; if the hand-off fails for a reason other
 * than a refused archive, the installer is opened for the user instead.
 */
#include "app/state/checking_update_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/state/installer_archive.h"
#include "app/state/installer_handoff.h"
#include "app/state/update_http_exception.h"
#include "app/util/ai_error_text.h"
#include "app/util/app_support_paths.h"
#include "app/util/background_task.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/system_error_text.h"
#include "app/util/parse_failure.h"
#include "app/util/private_directory.h"
#include "app/util/server_settings.h"
#include "app/util/settings_file.h"
#include "app/util/stack_trace.h"
#include "app/util/system_opener.h"
#include "app/util/worker_call.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

const QString kStateFileName = QStringLiteral("update_state.json");
// A status answer is a few kilobytes; anything near this is not one.
constexpr qint64 kMaxStatusAnswerBytes = 4 * 1024 * 1024;

const char* const kUnreachable = "Could not reach the update service. Check your connection and try again.";
const char* const kTooSlow = "The update service took too long to respond. Please try again.";
const char* const kInsecure = "Could not establish a secure connection to the update service.";
const char* const kInvalidAnswer = "The update service returned an invalid response. Please try again.";
const char* const kChecksumFailed =
    "The download does not match the checksum the update service announced, so it was not installed. Nothing was changed.";
const char* const kTooLargeAnswer = "The update service sent a far larger answer than an update status. Please try again.";
const char* const kInstallerTooLarge = "The installer download is larger than an installer can be. Please try again later.";
const char* const kDownloadTooSlow = "The installer download took too long. Check your connection and try again.";
// An installer goes to disk as it arrives; this much may wait in memory for the writes.
constexpr qint64 kInstallerReadBufferBytes = 1024 * 1024;

void reportUpdateFailure(const std::exception_ptr& failure) {
    CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::update);
}

QString updateJoinPath(const QString& folder, const QString& name) {
    if (name.isEmpty()) return folder;
    return folder + QLatin1Char('/') + name;
}

bool isUpdateInstallerFileName(const QString& name) {
    const QString lower = name.toLower();
    // Tested before the general rule, because the text after the last dot of such a name is only
    // .gz, which is not in the list. Pruning deletes only names accepted here, so a new package
    // format must be added for its old files to be removed.
    if (lower.endsWith(QStringLiteral(".tar.gz"))) return true;
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    static const QStringList extensions{".dmg", ".pkg", ".exe", ".msi", ".zip", ".appimage", ".deb"};
    return extensions.contains(lower.mid(dot));
}

QString updateSha256OfFile(const QString& path) {
    QFile file(path);
    // Opening and reading failures throw the checksum message, so a file that cannot be read is
    // treated like one that does not match. The digest is lower-case hex, the form
    // verifyInstaller() brings the announced value to.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(kChecksumFailed);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) throw std::runtime_error(kChecksumFailed);
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

CheckingUpdateState::CheckingUpdateState(DesktopAnalytics* analytics, QObject* parent)
    : CheckingUpdateState(analytics, Services{}, parent) {}

CheckingUpdateState::CheckingUpdateState(DesktopAnalytics* analytics, Services services, QObject* parent)
    : UpdateState(analytics, parent), services_(std::move(services)) {
    // Each service left unset gets its default here. This has to be finished, base address
    // included, before start() is called at the end, because the first check already uses these
    // values.
    if (services_.supportDirectory.isEmpty()) services_.supportDirectory = appSupportDirectoryPath();
    if (!services_.packageVersion) services_.packageVersion = [] {
        const QString named = QCoreApplication::applicationVersion();
        return named.isEmpty() ? appVersionSetting() : named;
    };
    if (!services_.handoff) services_.handoff = std::make_shared<TreeInstallerHandoff>();
    if (!services_.openInstaller) services_.openInstaller = systemOpener();
    if (!services_.exit) services_.exit = [](int code) { QCoreApplication::exit(code); };
    baseUrl_ = services_.serverBaseUrl.isEmpty() ? effectiveServerBaseUrl() : services_.serverBaseUrl;
    runInBackground(start(), "Starting the update check");
}

CheckingUpdateState::~CheckingUpdateState() { dispose(); }

void CheckingUpdateState::dispose() {
    // Set before the timer goes: checkNow() refuses to begin once it is set, and a start() still
    // waiting for its first check sees it and creates no timer.
    disposed_ = true;
    if (timer_) {
        timer_->stop();
        delete timer_;
    }
}

QString CheckingUpdateState::updatesDirectory() const { return updateJoinPath(services_.supportDirectory, QStringLiteral("updates")); }

QString CheckingUpdateState::stateFilePath() const { return updateJoinPath(services_.supportDirectory, kStateFileName); }

QCoro::Task<void> CheckingUpdateState::start() {
    QPointer<CheckingUpdateState> self(this);
    channel_ = QStringLiteral("prod");
    // The saved state and the current version are loaded before the first check, since that check
    // sends the version to the service. The repeating timer is created only after the first check
    // has ended, so the interval counts from there.
    loadPersisted();
    try {
        if (const std::optional<QString> version = normalizeSemver(services_.packageVersion())) currentVersion_ = *version;
    } catch (...) {
        // The version stays unknown.
    }
    const QString folder = updatesDirectory();
    runInBackground(runOnWorker([folder] {
        // No name is protected at start, but the newest installer stays. With three installers in
        // the folder, the two older ones are removed.
        pruneInstallers(folder, std::nullopt, 1);
        return 0;
    }), "Removing old installers");
    // The hand-off is kept alive by the sweep itself, which may outlast this state.
    runInBackground([](std::shared_ptr<InstallerHandoff> handoff, QString updates) -> QCoro::Task<void> {
        QCoro::Task<void> sweep = handoff->sweepLeftovers(updates);
        co_await sweep;
    }(services_.handoff, folder), "Sweeping installer leftovers");
    QCoro::Task<void> checking = checkNow();
    co_await checking;
    if (!self || disposed_) co_return;
    delete timer_;
    timer_ = new QTimer(this);
    // QTimer takes an int of milliseconds, so a longer interval is capped at 2147483647, about
    // 24.8 days, instead of wrapping to a negative number.
    timer_->setInterval(int(std::min<qint64>(services_.checkInterval.count(), std::numeric_limits<int>::max())));
    connect(timer_, &QTimer::timeout, this, [this] {
        runInBackground(checkNow(), "Checking for updates");
    });
    timer_->start();
    emit changed();
}

void CheckingUpdateState::loadPersisted() {
    const SettingsFileRead read = readSettingsFile(stateFilePath());
    // A file that is missing, unreadable, blank or not a JSON object leaves both fields as they
    // were. Startup goes on without them, and no error is shown.
    if (read.outcome != SettingsFileRead::Outcome::read || read.bytes.trimmed().isEmpty()) return;
    const Json json = parseBoundedJsonOrDiscarded(std::string_view(read.bytes.constData(), std::size_t(read.bytes.size())));
    if (json.is_discarded() || !json.is_object()) return;
    const auto text = [&json](const char* key) -> std::optional<QString> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    dismissedVersion_ = text("dismissedVersion");
    seenWhatsNewVersion_ = text("lastSeenWhatsNewVersion");
}

QCoro::Task<void> CheckingUpdateState::savePersisted() {
    Json json = Json::object();
    // An unset version is written as JSON null. loadPersisted() accepts only strings, so null
    // comes back as unset, not as an empty version.
    json["dismissedVersion"] = dismissedVersion_ ? Json(dismissedVersion_->toStdString()) : Json();
    json["lastSeenWhatsNewVersion"] = seenWhatsNewVersion_ ? Json(seenWhatsNewVersion_->toStdString()) : Json();
    const QByteArray bytes = QByteArray::fromStdString(json.dump());
    // The paths and bytes are made before the worker starts, so the worker reads no members and
    // can finish even when this object is gone.
    const QString folder = services_.supportDirectory;
    const QString path = stateFilePath();
    QCoro::Task<int> writing = runOnWorker([folder, path, bytes] {
        createFolders(folder);
        // The new content goes to a neighbouring file first and replaces the old one by rename. A
        // write that fails halfway therefore leaves the previous state file whole.
        writeFileDurably(path + QStringLiteral(".tmp"), bytes);
        renameReplacing(path + QStringLiteral(".tmp"), path);
        return 0;
    });
    co_await writing;
}

void CheckingUpdateState::markWhatsNewSeen() {
    seenWhatsNewVersion_ = currentVersion_;
    QPointer<CheckingUpdateState> self(this);
    // The lambda captures nothing and takes the pointer as a parameter on purpose: coroutine
    // parameters live in the coroutine's own frame, whereas captures would die with this local
    // lambda as soon as the function returns.
    auto saving = [](QPointer<CheckingUpdateState> self) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> writing = self->savePersisted();
            co_await writing;
        } catch (const std::exception& error) {
            // The notes stay marked for this run; the next start may show them once more.
            qWarning().noquote() << "Could not store the update state:" << error.what();
        }
        if (self) emit self->changed();
    };
    runInBackground(saving(self), "Storing the update state");
}

void CheckingUpdateState::track(const QString& name, const QList<QPair<QString, QVariant>>& properties) {
    if (analytics_) analytics_->track(name, AnalyticsProperties(properties));
}

QList<QPair<QString, QVariant>> CheckingUpdateState::releaseProperties(const UpdateStatusSnapshot& status) const {
    QList<QPair<QString, QVariant>> properties;
    if (!status.latestVersion.isEmpty()) properties.append({QStringLiteral("latest_version"), status.latestVersion});
    properties.append({QStringLiteral("channel"), status.channel});
    properties.append({QStringLiteral("platform"), status.platform});
    return properties;
}

QString CheckingUpdateState::updateErrorMessage(const std::exception_ptr& failure) const {
    // The failure is rethrown so that its type can pick the text. What no handler turns into a
    // message, including the plain runtime errors thrown by fetchStatus(), falls through to the
    // general wording at the end.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportFailure& transport) {
        switch (transport.kind()) {
        case HttpTransportFailure::Kind::socket: return QString::fromUtf8(kUnreachable);
        case HttpTransportFailure::Kind::timeout: return QString::fromUtf8(kTooSlow);
        case HttpTransportFailure::Kind::tlsHandshake: return QString::fromUtf8(kInsecure);
        }
    } catch (const nlohmann::json::exception&) {
        return QString::fromUtf8(kInvalidAnswer);
    } catch (const UpdateHttpException& http) {
        return QString::fromUtf8(http.what());
    } catch (const ParseFailureMarker&) {
        return QString::fromUtf8(kInvalidAnswer);
    } catch (...) {
    }
    return aiErrorText(failure);
}

QCoro::Task<Json> CheckingUpdateState::fetchStatus(QString versionSent) {
    const QString path = QStringLiteral("/api/desktop/updates/status?platform=linux&channel=") + channel_ +
                         QStringLiteral("&currentVersion=") + versionSent;
    // The path begins with a slash, so resolving it replaces any path in the base address and
    // keeps only scheme, host and port. A base ending in /v2 would lose that part.
    const QUrl address = QUrl(baseUrl_ + QLatin1Char('/')).resolved(QUrl(path));
    std::unique_ptr<HttpClient> client = createHttpClient(services_.phaseLimit);
    QNetworkReply* reply = client->send("GET", address, {{"accept", "application/json"}}, QByteArray(), services_.phaseLimit);
    // The whole exchange may take three times the limit of one phase, while a silent stretch may
    // last only one. With a phase limit of 10 seconds, a slow but steady answer has 30 seconds.
    limitHttpReply(reply, {.whole = services_.phaseLimit * 3, .maxBodyBytes = kMaxStatusAnswerBytes, .idle = services_.phaseLimit});
    QPointer<QNetworkReply> guard(reply);
    auto finishing = qCoro(reply).waitForFinished();
    co_await finishing;
    if (!guard) throw HttpTransportFailure(HttpTransportFailure::Kind::socket, QNetworkReply::OperationCanceledError, kUnreachable);
    // Everything needed is copied out of the reply before the client closes, so the decisions
    // below no longer depend on the reply object.
    const HttpLimitHit hit = httpLimitHit(guard);
    const QNetworkReply::NetworkError error = guard->error();
    const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = guard->readAll();
    client->close();
    // A cut for size ends the reply as a cancel too: it is told first, as what it is.
    if (hit == HttpLimitHit::tooLarge) throw std::runtime_error(kTooLargeAnswer);
    if (isHttpTimeLimit(hit) || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw HttpTransportFailure(HttpTransportFailure::Kind::timeout, QNetworkReply::TimeoutError, kTooSlow);
    // The attribute is absent when no HTTP answer arrived, and converts to zero. Only then does
    // the network error decide the message; with a status present, the status decides.
    if (status == 0) {
        if (error == QNetworkReply::SslHandshakeFailedError)
            throw HttpTransportFailure(HttpTransportFailure::Kind::tlsHandshake, error, kInsecure);
        throw HttpTransportFailure(HttpTransportFailure::Kind::socket, error, kUnreachable);
    }
    if (status < 200 || status > 299) throw UpdateHttpException(status);
    // A successful answer without a body counts as an empty object and goes on to the snapshot
    // reader, while a body that is not an object is an error.
    if (body.isEmpty()) co_return Json::object();
    Json json = parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
    if (!json.is_object()) throw std::runtime_error(kInvalidAnswer);
    co_return json;
}

QCoro::Task<void> CheckingUpdateState::checkNow() {
    // The timer, the start and a caller may all ask for a check. One that arrives while another is
    // running is dropped, not queued, which is why the flag must be cleared after a failure too.
    if (checking_ || disposed_) co_return;
    QPointer<CheckingUpdateState> self(this);
    checking_ = true;
    errorMessage_.reset();
    emit changed();
    const QString versionSent = normalizeSemver(currentVersion_).value_or(currentVersion_);
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> fetching = fetchStatus(versionSent);
        const Json answer = co_await fetching;
        if (!self) co_return;
        // The answer is read into a local first. If reading throws, status_ keeps the result of
        // the last good check, and an update found earlier can still be installed.
        UpdateStatusSnapshot read = UpdateStatusSnapshot::fromJson(answer);
        status_ = std::move(read);
        errorMessage_.reset();
        QList<QPair<QString, QVariant>> properties{{QStringLiteral("update_available"), status_->updateAvailable}};
        if (!status_->latestVersion.isEmpty()) properties.append({QStringLiteral("latest_version"), status_->latestVersion});
        properties.append({QStringLiteral("current_version"), versionSent});
        properties.append({QStringLiteral("channel"), channel_});
        track(QStringLiteral("update_check_completed"), properties);
        if (status_->updateAvailable) {
            // Relies on update_available being the first entry. The second event then carries
            // latest_version (when known), current_version and channel, without the flag its name
            // already states.
            properties.removeFirst();
            track(QStringLiteral("update_available_seen"), properties);
        }
    } catch (...) {
        // The failure is only kept here, because reporting it uses members. The object's existence
        // has to be tested first, and this applies to the success path as well.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        reportUpdateFailure(failure);
        errorMessage_ = updateErrorMessage(failure);
        track(QStringLiteral("operation_failed"), {{QStringLiteral("operation"), QStringLiteral("update_check")},
                                                   {QStringLiteral("error_type"), updateErrorCategory(*errorMessage_)},
                                                   {QStringLiteral("recoverable"), true}});
    }
    checking_ = false;
    emit changed();
}

QString CheckingUpdateState::installerWriteFailureText(int osError, const QString& path) {
    if (isDiskFullError(osError))
        return QStringLiteral("There is not enough free disk space to download the update. Free some space and try again.");
    return QStringLiteral("Could not write the installer. ") + systemErrorText(osError, path);
}

QString CheckingUpdateState::installerFileName(const QString& releaseFileName, qint64 nowMs) {
    const QString name = releaseFileName.trimmed();
    // The name comes from the service's answer and is joined to the updates folder, so it must be
    // a single path component. "app.deb" is kept; "../app.deb" contains a slash and, with nowMs at
    // 5000, becomes "kestrovan-update-5000".
    const bool plain = !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
                       !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
    return plain ? name : QStringLiteral("kestrovan-update-") + QString::number(nowMs);
}

QCoro::Task<QString> CheckingUpdateState::downloadInstaller(UpdateInstallerInfo installer) {
    QPointer<CheckingUpdateState> self(this);
    const QUrl address(installer.downloadUrl);
    if (!address.isValid() || (address.scheme() != QStringLiteral("https") && address.scheme() != QStringLiteral("http")))
        throw std::runtime_error("Installer download URL is not valid.");
    const QString folder = updatesDirectory();
    // The folder must exist and be private before the file is created in it. Failures up to this
    // point have left no file behind, so they need none of the cleanup below.
    if (!ensurePrivateDirectory(folder)) throw std::runtime_error("Could not create the updates folder.");
    const QString path = updateJoinPath(folder, installerFileName(installer.fileName, QDateTime::currentMSecsSinceEpoch()));

    QFile file(path);
    std::unique_ptr<HttpClient> client = createHttpClient(std::nullopt);
    try {
        removeFileIfPresent(path);
        // Unbuffered, so a full disk is told at the write that met it, with its own error.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw std::runtime_error(installerWriteFailureText(errno, path).toStdString());
        QNetworkReply* reply = client->send("GET", address, {{"accept", "*/*"}}, QByteArray());
        // Bytes go to disk as they come, with no more than a few blocks waiting in memory.
        limitHttpReply(reply, {services_.downloadLimit, services_.maxInstallerBytes, kInstallerReadBufferBytes,
                               services_.downloadIdleLimit});
        QPointer<QNetworkReply> guard(reply);
        const auto download =
            streamHttpReplyToFile(reply, &file, services_.maxInstallerBytes, [this, self](qint64 written, qint64 announced) {
                // A size of zero or less means the service announced none, so progress stays where
                // it was. Otherwise 25 of 100 bytes gives 0.25, and the clamp holds the value at
                // 1.0 if more arrives than was announced.
                if (!self || announced <= 0) return;
                downloadProgress_ = std::clamp(double(written) / double(announced), 0.0, 1.0);
                emit changed();
            });
        auto finishing = qCoro(reply).waitForFinished();
        co_await finishing;
        if (!guard) throw std::runtime_error(kUnreachable);
        const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = guard->error();
        const HttpLimitHit hit = httpLimitHit(guard);
        // The order picks the most precise reason. A failed write or an exceeded limit cuts the
        // reply short, which can also show as a network error, so those causes are asked about
        // before the status and the general error.
        if (download->writeFailed) throw std::runtime_error(installerWriteFailureText(download->writeError, path).toStdString());
        if (download->tooLarge || hit == HttpLimitHit::tooLarge) throw std::runtime_error(kInstallerTooLarge);
        if (isHttpTimeLimit(hit)) throw std::runtime_error(kDownloadTooSlow);
        if (status != 0 && (status < 200 || status > 299))
            throw std::runtime_error("Failed to download installer (" + std::to_string(status) + ").");
        if (status == 0) throw std::runtime_error(kUnreachable);
        // Reached only with a 2xx status, so the error means the transfer broke after the answer
        // had begun. Without this test a shortened file would be handed on as complete.
        if (error != QNetworkReply::NoError)
            throw std::runtime_error("The installer download was cut off. Check your connection and try again.");
        // Errors that surface only when the file is flushed still count as a failed download, so
        // this comes before the path is returned.
        if (!file.flush()) throw std::runtime_error(installerWriteFailureText(errno, path).toStdString());
        file.close();
        client->close();
    } catch (...) {
        // Whatever went wrong, the file is closed and then deleted, so no partial installer
        // remains under a valid name. The original failure is passed on unchanged.
        client->close();
        file.close();
        QFile::remove(path);
        throw;
    }
    co_return path;
}

QCoro::Task<void> CheckingUpdateState::verifyInstaller(QString path, std::optional<QString> sha256) {
    if (!isPlainFile(path)) throw std::runtime_error("Downloaded installer file was not found for verification.");
    // Spaces and letter case in the announced value do not matter: " AB12 " is compared as "ab12".
    // A missing or blank checksum is not a pass; it ends in the same refusal as a mismatch.
    const QString expected = sha256 ? sha256->trimmed().toLower() : QString();
    QString actual;
    if (!expected.isEmpty()) {
        try {
            QCoro::Task<QString> hashing = runOnWorker([path] { return updateSha256OfFile(path); });
            actual = co_await hashing;
        } catch (const std::exception&) {
            // A hashing failure leaves the digest empty. Since the expected value is not empty
            // here, the comparison below fails and the file is removed.
            actual.clear();
        }
    }
    if (expected.isEmpty() || actual != expected) {
        QFile::remove(path);
        throw std::runtime_error(kChecksumFailed);
    }
}

QCoro::Task<void> CheckingUpdateState::openInstaller(QString path) {
    int code = -1;
    try {
        QCoro::Task<int> opening = services_.openInstaller(path);
        code = co_await opening;
    } catch (const std::exception&) {
        // An opener that throws and one that returns a nonzero code are made the same, so callers
        // have a single failure to handle.
        code = -1;
    }
    if (code != 0) throw std::runtime_error("Could not open installer.");
}

void CheckingUpdateState::pruneInstallers(const QString& updatesFolder, const std::optional<QString>& keepFileName, int keepNewest) {
    try {
        struct Candidate {
            QString name;
            qint64 modifiedMs = 0;
        };
        std::vector<Candidate> candidates;
        for (const QString& path : listPlainFiles(updatesFolder)) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            if (!isUpdateInstallerFileName(name)) continue;
            struct stat info {};
            const QByteArray encoded = QFile::encodeName(path);
            // lstat describes the entry itself and not a link's target. 2 s and 500,000,000 ns
            // become 2500 ms. If the call fails, the time is zero, which sorts the file as the
            // oldest and so among the first to go.
            const qint64 modified = ::lstat(encoded.constData(), &info) == 0
                                        ? qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000
                                        : 0;
            candidates.push_back({name, modified});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.modifiedMs > b.modifiedMs; });
        int kept = 0;
        for (const Candidate& candidate : candidates) {
            // The protected file does not use up the keepNewest allowance. With a name given and
            // an allowance of 0, only that file stays; with no name and 1, the newest stays. Equal
            // times keep the order of the listing, because the sort is stable.
            if (keepFileName && candidate.name == *keepFileName) continue;
            if (kept < keepNewest) {
                ++kept;
                continue;
            }
            QFile::remove(updateJoinPath(updatesFolder, candidate.name));
        }
    } catch (...) {
        // Old installers only take space; the next prune tries again.
    }
}

void CheckingUpdateState::setInstallStatus(std::optional<QString> text) {
    installStatus_ = std::move(text);
    emit changed();
}

QCoro::Task<bool> CheckingUpdateState::installUpdate() {
    if (!status_ || !status_->updateAvailable) {
        errorMessage_ = QStringLiteral("No update is currently available.");
        emit changed();
        co_return false;
    }
    if (!status_->installer || status_->installer->downloadUrl.isEmpty()) {
        errorMessage_ = QStringLiteral("Installer download URL is missing for this release.");
        emit changed();
        co_return false;
    }
    // There is no wait between this test and the line that sets the flag, so two calls on the same
    // thread cannot both get through. The second returns false and leaves the running install's
    // texts alone.
    if (installing_) co_return false;
    // The hand-off ends the editor: never while an export is running.
    if (const QString blocked = relaunchBlockedReason(); !blocked.isEmpty()) {
        errorMessage_ = blocked;
        emit changed();
        co_return false;
    }
    QPointer<CheckingUpdateState> self(this);
    // A copy, because a timed check may replace status_ while the download runs. The address, the
    // checksum and the reported properties must all describe the same release.
    const UpdateStatusSnapshot release = *status_;
    const QList<QPair<QString, QVariant>> releaseInfo = releaseProperties(release);
    installing_ = true;
    downloadProgress_ = 0.0;
    installStatus_ = QStringLiteral("Downloading installer…");
    errorMessage_.reset();
    emit changed();

    bool result = false;
    std::exception_ptr failure;
    QString path;
    try {
        QCoro::Task<QString> downloading = downloadInstaller(*release.installer);
        path = co_await downloading;
        if (!self) co_return false;
        // Set by hand, because progress never moves when the service announces no size.
        downloadProgress_ = 1.0;
        installStatus_ = QStringLiteral("Verifying installer…");
        emit changed();
        QCoro::Task<void> verifying = verifyInstaller(path, release.installer->sha256);
        co_await verifying;
        if (!self) co_return false;
        const QString folder = updatesDirectory();
        const QString keep = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // Older installers are removed only once the new one has been verified, so a failed
        // download does not cost the user an earlier one. The name just downloaded is the only one
        // kept.
        runInBackground(runOnWorker([folder, keep] {
            pruneInstallers(folder, keep, 0);
            return 0;
        }), "Removing other installers");

        // An export started while the installer came down: the verified installer waits for the
        // next "Install & Relaunch".
        if (const QString blocked = relaunchBlockedReason(); !blocked.isEmpty()) {
            installStatus_.reset();
            errorMessage_ = blocked;
        } else {
            // The failure is carried out of the handler because C++ does not allow co_await inside
            // a catch block, and the fallback below has to wait for the opener.
            std::exception_ptr handoffFailure;
            track(QStringLiteral("update_auto_install_started"), releaseInfo);
            try {
                QCoro::Task<void> handing = services_.handoff->run(
                    path, [self](QString text) { if (self) self->setInstallStatus(std::move(text)); }, folder);
                co_await handing;
            } catch (...) {
                handoffFailure = std::current_exception();
            }
            if (!self) co_return false;
            // An archive refused (unsafe, damaged, or holding no Kestrovan) is not handed to the user
            // to open either: it goes, and its reason is what the user reads.
            try {
                // Rethrown only to sort by type. A refused archive leaves through the outer
                // handler and is never opened; other failures are swallowed here and lead to the
                // manual fallback, with the exception still held in handoffFailure.
                if (handoffFailure) std::rethrow_exception(handoffFailure);
            } catch (const UnsafeUpdateArchive&) {
                QFile::remove(path);
                throw;
            } catch (...) {
            }
            if (!handoffFailure) {
                track(QStringLiteral("update_auto_install_helper_spawned"), releaseInfo);
                installStatus_ = QStringLiteral("Relaunching Kestrovan…");
                emit changed();
                result = true;
                // The default exit only asks the event loop to end and then returns, so the rest
                // of this function still runs and clears the installing flag.
                services_.exit(0);
            } else {
                reportUpdateFailure(handoffFailure);
                QList<QPair<QString, QVariant>> failed = releaseInfo;
                failed.append({QStringLiteral("error_type"), updateErrorCategory(aiErrorText(handoffFailure))});
                track(QStringLiteral("update_auto_install_failed"), failed);
                installStatus_ = QStringLiteral("Opening installer…");
                emit changed();
                // When the installer cannot be opened either, the reason the update did not install
                // is the one to read, not the opener's.
                std::exception_ptr openFailure;
                try {
                    QCoro::Task<void> opening = openInstaller(path);
                    co_await opening;
                } catch (...) {
                    openFailure = std::current_exception();
                }
                if (!self) co_return false;
                if (openFailure)
                    throw std::runtime_error((aiErrorText(handoffFailure) + QStringLiteral(" The installer could not be opened either."))
                                                 .toStdString());
                installStatus_ = QStringLiteral(
                    "We couldn't auto-install this update. The installer is open — complete it and relaunch Kestrovan.");
                track(QStringLiteral("update_fallback_to_manual"), failed);
                // Counts as success although the automatic way failed: the installer is open, and
                // the user can finish from there. False is left for cases where nothing was
                // started.
                result = true;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        reportUpdateFailure(failure);
        // The progress text is cleared so that it does not stand beside the error as if work were
        // going on.
        installStatus_.reset();
        errorMessage_ = aiErrorText(failure);
        track(QStringLiteral("operation_failed"), {{QStringLiteral("operation"), QStringLiteral("installer_handoff")},
                                                   {QStringLiteral("error_type"), updateErrorCategory(*errorMessage_)},
                                                   {QStringLiteral("recoverable"), true}});
        // The result may already be true when something after it threw, such as the exit service,
        // so it is taken back here.
        result = false;
    }
    installing_ = false;
    emit changed();
    co_return result;
}

}  // namespace kestrovan
