#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrovan {

// One process as the kernel lists it. `startTime` (clock ticks after boot) tells a process apart
// from a later one that got the same id.
struct ProcessEntry {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgrp = 0;
    quint64 startTime = 0;
    QString comm;

    bool operator==(const ProcessEntry&) const = default;
};

using ProcessTable = QList<ProcessEntry>;

// Reads every process from /proc; none when /proc cannot be listed. Processes that vanish
// while the table is read are left out.
std::optional<ProcessTable> readProcessTable();

// Parses the text of /proc/<pid>/stat; none when it is malformed.
std::optional<ProcessEntry> parseProcessStat(const QByteArray& statText);

// The descendants of `pid` in `table`, breadth first: children before grandchildren.
QList<qint64> descendantPids(const ProcessTable& table, qint64 pid);

// The entry of `pid`, if the table holds it.
std::optional<ProcessEntry> findProcess(const ProcessTable& table, qint64 pid);

}  // namespace kestrovan
