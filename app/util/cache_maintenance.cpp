/*
 * Keeps a table of cache folders within their byte budgets. start() sets off a sweep at once and
 * on each timer tick; a sweep prunes the folders one after another. For each, scanCache lists
 * files on a worker thread from a snapshot of the pins, and deleteOldest then works through that
 * list back on the owner's thread, checking file and pin again because both may have changed
 * meanwhile. The pin table is touched on the owner's thread alone, so it needs no lock.
 */
#include "app/util/cache_maintenance.h"

#include "app/util/background_task.h"
#include "app/util/app_support_paths.h"

#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kestrovan {
namespace {

// Whole microseconds: 2 s and 1,999 ns give 2,000,001. Scan and deletion both convert here, so an
// untouched file compares exactly equal.
qint64 modifiedUsOf(const struct stat& info) {
    return qint64(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
}

// Wall-clock time, because file times are on that clock and deleteOldest subtracts one from the
// other.
qint64 nowUs() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

CacheScanResult scanCache(const QString& folder, const QString& patternText, const QSet<QString>& pinnedPaths) {
    CacheScanResult result;
    const QRegularExpression pattern(patternText);
    if (!pattern.isValid()) return result;
    // Cleaned as pinKey cleans its paths, since pins are matched by plain string comparison.
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    DIR* dir = ::opendir(QFile::encodeName(base).constData());
    if (!dir) return result;  // missing or unreadable folder: nothing to do
    const int dirFd = ::dirfd(dir);
    QList<CacheScanEntry> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!pattern.match(name).hasMatch()) continue;
        struct stat info {};
        // Links are not followed: only plain files of the folder itself count.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // Added before the pin check: a pinned file uses up budget although it cannot be deleted.
        result.totalBytes += info.st_size;
        const QString path = base + QLatin1Char('/') + name;
        if (pinnedPaths.contains(path)) continue;
        candidates.append({path, modifiedUsOf(info), qint64(info.st_size)});
    }
    ::closedir(dir);
    // Only the oldest 256 get sorted. Of 1,000 candidates the other 744 are dropped, yet their
    // sizes stay in totalBytes.
    const qsizetype kept = std::min<qsizetype>(candidates.size(), CacheMaintenance::maxDeletionsPerFolder);
    std::partial_sort(candidates.begin(), candidates.begin() + kept, candidates.end(),
                      [](const CacheScanEntry& a, const CacheScanEntry& b) { return a.modifiedUs < b.modifiedUs; });
    candidates.resize(kept);
    result.candidates = std::move(candidates);
    return result;
}

CacheMaintenance::CacheMaintenance(QObject* parent) : QObject(parent) {}

CacheMaintenance& CacheMaintenance::instance() {
    static CacheMaintenance* maintenance = new CacheMaintenance;  // lives until the process ends
    return *maintenance;
}

QList<CacheBudget> CacheMaintenance::budgets() {
    return {
        {QStringLiteral("telemetry_cache"), 1024, QStringLiteral("json")},
        {QStringLiteral("insta360_telemetry_cache"), 256, QStringLiteral("json")},
        {QStringLiteral("timeline_filmstrips"), 250, QStringLiteral("jpg")},
        {QStringLiteral("map_cache"), 256, QStringLiteral("tile")},
        {QStringLiteral("waveform_cache"), 128, QStringLiteral("json")},
        {QStringLiteral("timeline_thumbnails"), 128, QStringLiteral("jpg")},
    };
}

QString CacheMaintenance::cacheFilePattern(const QString& extension) {
    return QStringLiteral("^[a-f0-9]{40,64}\\.") + QRegularExpression::escape(extension) + QLatin1Char('$');
}

void CacheMaintenance::start() {
    if (!sweepTimer_) {
        sweepTimer_ = new QTimer(this);
        sweepTimer_->setInterval(sweepIntervalMs);
        connect(sweepTimer_, &QTimer::timeout, this, [this] { runInBackground(sweep(), QStringLiteral("Sweeping the caches")); });
        sweepTimer_->start();
    }
    runInBackground(sweep(), QStringLiteral("Sweeping the caches"));
}

// Purely textual, so the file need not exist and links are not resolved: "a/../b.jpg" becomes
// b.jpg in the current directory.
QString CacheMaintenance::pinKey(const QString& file) {
    const QString absolute = QDir::isAbsolutePath(file) ? file : QDir::currentPath() + QLatin1Char('/') + file;
    return QDir::cleanPath(absolute);
}

std::function<void()> CacheMaintenance::pin(const QString& file) {
    const QString key = pinKey(file);
    ++pins_[key];
    // Shared by all copies of the returned function, so calling two copies still releases one pin.
    auto released = std::make_shared<bool>(false);
    return [this, key, released] {
        if (*released) return;
        *released = true;
        const int count = pins_.value(key, 1);
        // The last release removes the key instead of storing 0, because isPinned only asks
        // whether the key is there.
        if (count <= 1) pins_.remove(key);
        else pins_[key] = count - 1;
    };
}

bool CacheMaintenance::isPinned(const QString& file) const { return pins_.contains(pinKey(file)); }

QCoro::Task<void> CacheMaintenance::sweep() {
    if (sweeping_) co_return;
    sweeping_ = true;
    // Clears the flag on an exception too; left set, it would make every later sweep return at
    // once.
    struct ClearOnExit {
        bool& flag;
        ~ClearOnExit() { flag = false; }
    } clear{sweeping_};
    // Awaited one by one, so one folder is scanned at a time. 250 MiB becomes 262,144,000 bytes.
    for (const CacheBudget& row : budgets())
        co_await prune(appSupportSubdirectory(row.folder), row.budgetMiB * 1024 * 1024, cacheFilePattern(row.extension));
}

QCoro::Task<void> CacheMaintenance::prune(QString folder, qint64 budgetBytes, QString patternText) {
    try {
        // The worker gets a copy of the pins; each candidate is checked against the live pins again.
        const QSet<QString> pinned(pins_.keyBegin(), pins_.keyEnd());
        const CacheScanResult scan = co_await QtConcurrent::run(scanCache, folder, patternText, pinned);
        deleteOldest(scan, budgetBytes, nowUs());
    } catch (...) {
        // Best effort: the next sweep tries again.
    }
}

// With a total of 300, a budget of 250 and files of 30 each, two go (270, then 240) and the walk
// stops. A skipped file stays in the total, so a newer one may go in its place.
int CacheMaintenance::deleteOldest(const CacheScanResult& scan, qint64 budgetBytes, qint64 now) {
    qint64 total = scan.totalBytes;
    int deleted = 0;
    for (const CacheScanEntry& candidate : scan.candidates) {
        if (total <= budgetBytes) break;
        if (isPinned(candidate.path)) continue;
        const QByteArray path = QFile::encodeName(candidate.path);
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const qint64 modifiedUs = modifiedUsOf(info);
        // Rewritten since the scan, or too new: a writer may still be filling it.
        if (modifiedUs != candidate.modifiedUs || now - modifiedUs < minimumAgeUs) continue;
        if (isPinned(candidate.path)) continue;
        if (::unlink(path.constData()) != 0) continue;
        // Takes off the size just read, and only after the unlink succeeded.
        total -= info.st_size;
        ++deleted;
    }
    return deleted;
}

}  // namespace kestrovan
