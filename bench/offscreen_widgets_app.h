#pragma once

// A widgets application on the offscreen platform whose data folder is a temporary one, so a
// screen benchmark never reads or writes the user's files.
#include <QApplication>
#include <QTemporaryDir>

#include <memory>

namespace kestrovan::bench {

class OffscreenWidgetsApp {
public:
    OffscreenWidgetsApp(int& argc, char** argv) : support_(prepare()), app_(argc, argv) {}

private:
    // Runs before the application exists: the platform and the data folder are read at its start.
    static std::unique_ptr<QTemporaryDir> prepare() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto support = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", support->path().toLocal8Bit());
        return support;
    }
    std::unique_ptr<QTemporaryDir> support_;
    QApplication app_;
};

}  // namespace kestrovan::bench
