#pragma once

// Placeholder root views of the three test modes. They hold the options read from the command line
// and show them; the preview and playback client fills them with the real test runs.

#include "app/main/launch_arguments.h"

#include <QWidget>

namespace kestrovan {

class TestModeApp : public QWidget {
    Q_OBJECT
public:
    TestModeApp(const QString& title, const QStringList& lines, QWidget* parent = nullptr);
    const QStringList& lines() const { return lines_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QStringList lines_;
};

class NativeExportSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    explicit NativeExportSmokeApp(NativeExportSmokeOptions options, QWidget* parent = nullptr);
    const NativeExportSmokeOptions options;
};

class CompositionSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    explicit CompositionSmokeApp(CompositionSmokeOptions options, QWidget* parent = nullptr);
    const CompositionSmokeOptions options;
};

class NativePreviewSmokeApp : public TestModeApp {
    Q_OBJECT
public:
    explicit NativePreviewSmokeApp(NativePreviewSmokeOptions options, QWidget* parent = nullptr);
    const NativePreviewSmokeOptions options;
};

}  // namespace kestrovan
