/*
 * Points three environment variables at folders inside a temporary one and puts the old values
 * back at the end. The environment belongs to the whole process, so overlapping instances must end
 * in reverse order.
 */
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

namespace kestrovan::testkit {
namespace {

// The flag keeps an unset variable apart from one set to an empty value.
void save(const char* name, QByteArray& value, bool& had) {
    had = qEnvironmentVariableIsSet(name);
    value = qgetenv(name);
}

void restore(const char* name, const QByteArray& value, bool had) {
    if (had) qputenv(name, value);
    else qunsetenv(name);
}

}  // namespace

ScopedSupportDir::ScopedSupportDir() {
    save("XDG_DATA_HOME", oldXdgData_, hadXdgData_);
    save("HOME", oldHome_, hadHome_);
    save("XDG_RUNTIME_DIR", oldRuntime_, hadRuntime_);
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
    // Qt takes a runtime folder only when it is private to the user; any other falls back to a shared one.
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("HOME", dir_.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir_.filePath(QStringLiteral("runtime")).toLocal8Bit());
}

// This body runs before dir_ is destroyed, so the variables have left the folder by the time it is
// removed.
ScopedSupportDir::~ScopedSupportDir() {
    restore("XDG_DATA_HOME", oldXdgData_, hadXdgData_);
    restore("HOME", oldHome_, hadHome_);
    restore("XDG_RUNTIME_DIR", oldRuntime_, hadRuntime_);
}

}  // namespace kestrovan::testkit
