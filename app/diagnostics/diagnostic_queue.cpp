/*
 * Turns a diagnostic event into a file in the queue folder and hands queued files back as events.
 * The three ways of writing share two steps: the event is checked and serialised once, then each
 * attempt runs under the writer lock. They differ in what they do while that lock is busy:
 * suspend, sleep or give up. The event's own time becomes the file's modification time, from which
 * reading later works out its age. A refused event comes back as false and a rejected file as no
 * event; deleting that file is left to the caller.
 */
#include "app/diagnostics/diagnostic_queue.h"

#include "app/diagnostics/crash_reporting_preference.h"
#include "app/diagnostics/diagnostic_text_rules.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/iso8601_date.h"
#include "app/util/settings_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Ten tries have nine pauses between them, so a lock that stays busy costs about 180 ms before the
// event is given up.
constexpr int kQueueLockTries = 10;
constexpr auto kQueueLockRetryDelay = std::chrono::milliseconds(20);

// 32 digits and the five characters of ".json" make 37. The lock files, "retry-until" and
// "<id>.json.tmp" (41 characters) share the folder but fail this test, so they are neither counted
// nor uploaded.
bool isQueuedEventName(const QString& name) {
    if (name.size() != 37 || !name.endsWith(QStringLiteral(".json"))) return false;
    // Code units beyond ASCII become 0, which is no digit. A plain cast to char would keep the low
    // byte and take U+0161 for "a".
    for (int i = 0; i < 32; ++i)
        if (!diagnostic_rules::isLowerHexDigit(char(name[i].unicode() < 128 ? name[i].unicode() : 0))) return false;
    return true;
}

QStringList queuedEventFiles(const QString& directory) {
    QStringList events;
    for (const QString& path : listPlainFiles(directory))
        if (isQueuedEventName(QFileInfo(path).fileName())) events.append(path);
    return events;
}

// Sets access and modification time alike: 1500 ms becomes 1 s and 500,000 µs. A failure throws,
// which makes writeLocked delete the temporary file.
void setQueuedFileTime(const QString& path, double epochMs) {
    const auto whole = static_cast<long long>(epochMs);
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(whole / 1000);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((whole % 1000) * 1000);
    if (::utimes(QFile::encodeName(path).constData(), times) != 0) throw FileSystemError(path, errno);
}

}  // namespace

DiagnosticQueueLock::DiagnosticQueueLock(const QString& path) {
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
    // would hold the lock beyond the close here.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it.
        busy_ = errno == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
}

DiagnosticQueueLock::~DiagnosticQueueLock() {
    // Closing the descriptor releases the lock but leaves the file. The system also closes it when
    // the process dies, so a crash leaves no stale lock.
    if (fd_ >= 0) ::close(fd_);
}

DiagnosticQueue::DiagnosticQueue(QString directory)
    : directory_(std::move(directory)), writeFile_([](const QString& path, const QByteArray& bytes) { writeFileDurably(path, bytes); }) {}

std::optional<DiagnosticQueue::Prepared> DiagnosticQueue::prepare(const Json& event) const {
    if (!event.is_object()) return std::nullopt;
    // The id becomes the file name, so with hexadecimal digits alone it cannot contain a slash or
    // dots that lead out of the folder.
    const std::string* id = diagnostic_rules::textMember(event, "event_id");
    if (!id || !diagnostic_rules::allChars(*id, 32, 32, diagnostic_rules::isLowerHexDigit)) return std::nullopt;
    Prepared prepared;
    prepared.eventId = QString::fromStdString(*id);
    try {
        prepared.bytes = QByteArray::fromStdString(event.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
    if (prepared.bytes.size() > kMaxEventBytes) return std::nullopt;
    if (const std::string* timestamp = diagnostic_rules::textMember(event, "timestamp")) prepared.timestamp = QString::fromStdString(*timestamp);
    return prepared;
}

DiagnosticQueue::LockedWrite DiagnosticQueue::writeLocked(const Prepared& prepared) const {
    try {
        createFolders(directory_);
    } catch (const std::exception&) {
        return LockedWrite::failed;
    }
    const DiagnosticQueueLock lock(directory_ + QStringLiteral("/write.lock"));
    if (!lock.held()) return lock.busy() ? LockedWrite::lockBusy : LockedWrite::failed;
    try {
        // Counted under the lock, so two writers cannot both see 49 files and end up with 51. At
        // 50, even an event whose id is already queued is refused.
        if (queuedEventFiles(directory_).size() >= kMaxQueuedEvents) return LockedWrite::failed;
    } catch (const std::exception&) {
        return LockedWrite::failed;
    }
    const QString finalPath = directory_ + QLatin1Char('/') + prepared.eventId + QStringLiteral(".json");
    const QString temporaryPath = finalPath + QStringLiteral(".tmp");
    try {
        writeFile_(temporaryPath, prepared.bytes);
        // The time is set before the rename, so a reader never finds the final name with the wrong
        // age. A timestamp in the future is not applied, as it would stretch the 14 days the file
        // may stay.
        if (const auto epochMs = parseIso8601EpochMs(prepared.timestamp);
            epochMs && *epochMs < double(QDateTime::currentMSecsSinceEpoch()))
            setQueuedFileTime(temporaryPath, *epochMs);
        renameReplacing(temporaryPath, finalPath);
    } catch (const std::exception&) {
        ::unlink(QFile::encodeName(temporaryPath).constData());
        return LockedWrite::failed;
    }
    return LockedWrite::written;
}

QCoro::Task<bool> DiagnosticQueue::write(Json event) {
    const std::optional<Prepared> prepared = prepare(event);
    if (!prepared) co_return false;
    // The lock is released inside writeLocked, so it is not held during the pause. Only a busy
    // lock is retried; a full queue or a failed step ends the loop at once.
    for (int attempt = 1;; ++attempt) {
        const LockedWrite outcome = writeLocked(*prepared);
        if (outcome != LockedWrite::lockBusy) co_return outcome == LockedWrite::written;
        if (attempt == kQueueLockTries) co_return false;
        co_await QCoro::sleepFor(kQueueLockRetryDelay);
    }
}

bool DiagnosticQueue::writeNow(const Json& event) {
    const std::optional<Prepared> prepared = prepare(event);
    if (!prepared) return false;
    for (int attempt = 1;; ++attempt) {
        const LockedWrite outcome = writeLocked(*prepared);
        if (outcome != LockedWrite::lockBusy) return outcome == LockedWrite::written;
        if (attempt == kQueueLockTries) return false;
        ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kQueueLockRetryDelay).count()));
    }
}

bool DiagnosticQueue::tryWriteNow(const Json& event) {
    const std::optional<Prepared> prepared = prepare(event);
    return prepared && writeLocked(*prepared) == LockedWrite::written;
}

QStringList DiagnosticQueue::list() const {
    try {
        return queuedEventFiles(directory_);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<Json> DiagnosticQueue::read(const QString& file) const {
    const SettingsFileRead content = readSettingsFile(file, kMaxEventBytes);
    if (content.outcome != SettingsFileRead::Outcome::read) return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0) return std::nullopt;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    // The age runs from the event's own time if writeLocked applied it, otherwise from the moment
    // of writing.
    if (QDateTime::currentMSecsSinceEpoch() - modifiedMs > kMaxEventAgeMs) return std::nullopt;
    Json event = parseBoundedJsonOrDiscarded(std::string_view(content.bytes.constData(), size_t(content.bytes.size())));
    if (!event.is_object()) return std::nullopt;
    return event;
}

void DiagnosticQueue::clear() const { CrashReportingPreference::removeFolderOrLink(directory_); }

}  // namespace kestrovan
