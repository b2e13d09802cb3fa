#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrovan {

// The diagnostic disk queue: one "<event id>.json" file per event in one folder, so that a report
// survives a crash, a quit or a missing network. Writers (this process and the hang watchdog)
// serialise on "write.lock"; files appear whole through a temporary file and a rename.
class DiagnosticQueue {
public:
    static constexpr qint64 kMaxEventBytes = 262'144;
    static constexpr int kMaxQueuedEvents = 50;
    static constexpr qint64 kMaxEventAgeMs = 14LL * 24 * 3600 * 1000;

    explicit DiagnosticQueue(QString directory);

    const QString& directory() const { return directory_; }

    // Queues the event; false when it is refused (bad id, too large, queue full) or a step failed,
    // leaving no temporary file behind. A writer lock held elsewhere is waited for a little (ten
    // tries 20 ms apart, by timer) before the event is given up.
    QCoro::Task<bool> write(nlohmann::ordered_json event);
    // The same without returning to the event loop, for a process about to end.
    bool writeNow(const nlohmann::ordered_json& event);
    // One attempt without waiting for a writer lock held elsewhere, for writers that must never block
    // on another process (the hang watchdog).
    bool tryWriteNow(const nlohmann::ordered_json& event);

    // The queued event files, in listing order; temporary and lock files are never listed.
    QStringList list() const;
    // The event of a queued file, or none when it is too large, older than 14 days, unreadable or
    // not a JSON object.
    std::optional<nlohmann::ordered_json> read(const QString& file) const;
    // Deletes the folder with everything in it, lock files included.
    void clear() const;

    // Tests replace how a temporary file is written to make a write fail.
    using FileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;
    void setFileWriterForTesting(FileWriter writer) { writeFile_ = std::move(writer); }

private:
    struct Prepared {
        QString eventId;
        QByteArray bytes;
        QString timestamp;
    };
    enum class LockedWrite { written, failed, lockBusy };

    std::optional<Prepared> prepare(const nlohmann::ordered_json& event) const;
    LockedWrite writeLocked(const Prepared& prepared) const;

    QString directory_;
    FileWriter writeFile_;
};

// An exclusive lock on a queue lock file (opened for appending, created when missing), taken
// without waiting. Released by destruction.
class DiagnosticQueueLock {
public:
    explicit DiagnosticQueueLock(const QString& path);
    ~DiagnosticQueueLock();
    DiagnosticQueueLock(const DiagnosticQueueLock&) = delete;
    DiagnosticQueueLock& operator=(const DiagnosticQueueLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Another holder has it (as opposed to the file failing to open).
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

}  // namespace kestrovan
