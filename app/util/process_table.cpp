/*
 * Takes a picture of the running processes from /proc and answers questions about it. Reading goes
 * through the numeric folders and parses each stat text into an entry; the searches then work on
 * the finished table without touching /proc. The processes are read one after another, so the
 * table is not a single instant and may be outdated when it is searched.
 */
#include "app/util/process_table.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

namespace kestrovan {

std::optional<ProcessEntry> parseProcessStat(const QByteArray& statText) {
    // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    //  cutime cstime priority nice threads itrealvalue starttime ..."; comm may hold blanks and ')'.
    const qsizetype open = statText.indexOf('(');
    // Searching from the end keeps a ')' inside the name: "42 (a) b) S 1 ..." gives the name "a)
    // b".
    const qsizetype close = statText.lastIndexOf(')');
    if (open <= 0 || close < open) return std::nullopt;
    bool ok = false;
    ProcessEntry entry;
    entry.pid = statText.left(open).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    entry.comm = QString::fromUtf8(statText.mid(open + 1, close - open - 1));
    // simplified() drops the blank after ')' and the final newline; without it the first field
    // would be empty and every index below would be off by one.
    const QList<QByteArray> fields = statText.mid(close + 1).simplified().split(' ');
    // fields[0] is the state; starttime is the 22nd field of the whole line, so fields[19] here.
    if (fields.size() < 20) return std::nullopt;
    bool okPpid = false, okPgrp = false, okStart = false;
    entry.ppid = fields[1].toLongLong(&okPpid);
    entry.pgrp = fields[2].toLongLong(&okPgrp);
    entry.startTime = fields[19].toULongLong(&okStart);
    if (!okPpid || !okPgrp || !okStart) return std::nullopt;
    return entry;
}

std::optional<ProcessTable> readProcessTable() {
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) return std::nullopt;
    const QStringList names = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (names.isEmpty()) return std::nullopt;
    ProcessTable table;
    table.reserve(names.size());
    for (const QString& name : names) {
        bool numeric = false;
        // Only the conversion's success matters here: it separates process folders from others
        // such as /proc/sys.
        name.toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;  // gone meanwhile
        // A process that ends between open and read can leave an empty text, which fails to parse
        // and is skipped.
        if (auto entry = parseProcessStat(stat.readAll())) table.append(*entry);
    }
    return table;
}

QList<qint64> descendantPids(const ProcessTable& table, qint64 pid) {
    QHash<qint64, QList<qint64>> children;
    for (const ProcessEntry& entry : table) children[entry.ppid].append(entry.pid);
    QList<qint64> result;
    // Starting with `pid` itself keeps it out of the result, and marking each child ends the walk
    // even if the parent links form a loop.
    QSet<qint64> seen{pid};
    QList<qint64> level{pid};
    while (!level.isEmpty()) {
        QList<qint64> next;
        for (qint64 parent : level) {
            for (qint64 child : children.value(parent)) {
                if (seen.contains(child)) continue;
                seen.insert(child);
                result.append(child);
                next.append(child);
            }
        }
        // A whole level is finished before the next: if 10 has children 11 and 12, and 11 has 13,
        // the result is 11, 12, 13.
        level = next;
    }
    return result;
}

std::optional<ProcessEntry> findProcess(const ProcessTable& table, qint64 pid) {
    for (const ProcessEntry& entry : table)
        if (entry.pid == pid) return entry;
    return std::nullopt;
}

}  // namespace kestrovan
