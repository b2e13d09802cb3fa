#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kestrovan::testkit {

// A temporary folder that also points XDG_DATA_HOME, HOME and XDG_RUNTIME_DIR into itself for the
// test's lifetime, so nothing a test does touches the real support directory.
class ScopedSupportDir {
public:
    ScopedSupportDir();
    ~ScopedSupportDir();
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray oldXdgData_, oldHome_, oldRuntime_;
    bool hadXdgData_ = false, hadHome_ = false, hadRuntime_ = false;
};

}  // namespace kestrovan::testkit
