#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrovan {

// What a scan of the crash records folder is given. The folder and the program's path are found
// inside the worker; tests put in their own.
struct NativeCrashScanInput {
    // Records modified strictly after this time count.
    qint64 sinceEpochMs = 0;
    // The application support folder (asked on the worker); none: no records.
    std::function<QString()> supportDirectory;
    // The running program; empty: this process's. A record of another copy of Kestrovan (the folder
    // is shared by a build tree and an installed tree) counts too and is sent for that copy: each
    // record is read by one run only, so it must not be left unsent.
    QString executablePath;
};

struct NativeCrashScanResult {
    std::vector<nlohmann::ordered_json> results;
    // The record files read, so the run can delete them once it is done.
    QStringList recordsRead;
};

// Limits of one scan.
inline constexpr int kMaxNativeCrashEntriesExamined = 2'000;
inline constexpr int kMaxNativeCrashRecordsRead = 20;
inline constexpr size_t kMaxNativeCrashResults = 5;
inline constexpr qint64 kMaxNativeCrashRecordBytes = 2'097'152;
inline constexpr qint64 kNativeCrashLookBackMs = 14LL * 24 * 3600 * 1000;

// "<support>/native-diagnostics/crash-reports".
QString nativeCrashRecordsDirectory(const QString& supportDirectory);

// A crash record of the program at `executablePath` turned into a full event that has passed the
// native allow-list, or none (another program's record, no frame inside a known image, a part that
// is not JSON ...).
std::optional<nlohmann::ordered_json> nativeCrashEventFromIps(std::string_view recordText, const QString& executablePath);

// The full events of at most 5 recent records, read on a worker.
QCoro::Task<NativeCrashScanResult> scanNativeCrashEvents(NativeCrashScanInput input);

// The synchronous scans behind both (for the worker and for benchmarks).
NativeCrashScanResult scanNativeCrashEventsNow(const NativeCrashScanInput& input);
NativeCrashScanResult scanNativeCrashEvidenceNow(const NativeCrashScanInput& input);

// Deletes `records` and every record of the folder older than 14 days before `nowEpochMs`, on a
// worker; errors are ignored.
QCoro::Task<void> removeSpentNativeCrashRecords(std::function<QString()> supportDirectory, QStringList records, qint64 nowEpochMs);

}  // namespace kestrovan
