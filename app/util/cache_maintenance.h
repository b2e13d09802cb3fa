#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QTimer;

namespace kestrovan {

// One matching file found by a cache scan.
struct CacheScanEntry {
    QString path;           // absolute
    qint64 modifiedUs = 0;  // since the epoch
    qint64 sizeBytes = 0;
};

// What a scan found: the size of every matching file (pinned ones included) and the unpinned
// ones that may go, oldest first, at most 256.
struct CacheScanResult {
    qint64 totalBytes = 0;
    QList<CacheScanEntry> candidates;
};

// Lists `folder` (not descending, not following links) for plain files whose name matches
// `patternText`. Runs on a background worker; a missing folder gives an empty result.
CacheScanResult scanCache(const QString& folder, const QString& patternText, const QSet<QString>& pinnedPaths);

// One row of the sweep's table: a folder below the support directory, its budget and the
// extension of its cache files.
struct CacheBudget {
    QString folder;
    qint64 budgetMiB = 0;
    QString extension;
};

// Keeps the content-addressed caches within their size budgets by deleting the oldest files
// first, never a pinned one nor one changed in the last two minutes. Lives on the UI thread;
// failures are swallowed and nothing is reported.
class CacheMaintenance : public QObject {
    Q_OBJECT
public:
    static constexpr int maxDeletionsPerFolder = 256;
    static constexpr qint64 minimumAgeUs = 120'000'000;
    static constexpr int sweepIntervalMs = 120'000;

    explicit CacheMaintenance(QObject* parent = nullptr);
    static CacheMaintenance& instance();

    // The sweep's folders in order.
    static QList<CacheBudget> budgets();
    // "^[a-f0-9]{40,64}\.<extension>$": a SHA-1 or SHA-256 digest in lower-case hex.
    static QString cacheFilePattern(const QString& extension);

    // Sweeps now and then every 120 s; a second call changes nothing but sweeps again.
    void start();

    // Marks `file` as in use until the returned function is called (only its first call counts).
    // Pins count: a file pinned twice stays pinned until both are released.
    std::function<void()> pin(const QString& file);
    bool isPinned(const QString& file) const;

    // Prunes every folder of the table in order. A sweep that starts while one runs does nothing.
    QCoro::Task<void> sweep();
    bool isSweeping() const { return sweeping_; }

    // Deletes the oldest files of `folder` until its matching files fit `budgetBytes`.
    QCoro::Task<void> prune(QString folder, qint64 budgetBytes, QString patternText);

    // The UI-thread half of a prune: walks the scan's candidates while the total is over the
    // budget, checking each file again before deleting it. Returns how many were deleted.
    int deleteOldest(const CacheScanResult& scan, qint64 budgetBytes, qint64 nowUs);

    const QTimer* sweepTimer() const { return sweepTimer_; }

    static QString pinKey(const QString& file);

private:
    QHash<QString, int> pins_;
    QTimer* sweepTimer_ = nullptr;
    bool sweeping_ = false;
};

}  // namespace kestrovan
