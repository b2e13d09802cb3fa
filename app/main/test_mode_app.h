#pragma once

// What the three command-line test modes share: the services they are handed (the engine's channel
// and textures, the process exit and standard output), the run started once the screen is first
// shown, a status text and the lines written to standard output one at a time.

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;

namespace kestrovan {

class BinaryMessenger;
class TextureRegistry;

struct TestModeServices {
    BinaryMessenger* messenger = nullptr;
    TextureRegistry* textures = nullptr;
    std::function<void(int status)> exit;                // ends the process; QCoreApplication::exit when empty
    std::function<void(const QString& line)> writeLine;  // standard output, flushed per line, when empty
};

// Keeps its one child at the largest centred rectangle of a fixed aspect, on black.
class TestModeAspectBox : public QWidget {
    Q_OBJECT
public:
    TestModeAspectBox(QWidget* child, double aspect, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    double aspect_;
};

class TestModeApp : public QWidget {
    Q_OBJECT
public:
    explicit TestModeApp(TestModeServices services, QWidget* parent = nullptr);
    ~TestModeApp() override;

    const QString& statusText() const { return status_; }

    // A reply map as the logs show it: "{key: value, ...}", lists in brackets.
    static QString describeValue(const QVariant& value);
    // Numbers as the logs show them: whole numbers without decimals, others with up to 12 digits.
    static QString describeNumber(double value);

signals:
    void statusChanged(const QString& status);

protected:
    // The run, once, on the turn after the first show.
    virtual void startRun() = 0;

    void showEvent(QShowEvent* event) override;
    const TestModeServices& services() const { return services_; }
    QLabel* statusLabel() const { return statusLabel_; }
    void setStatus(const QString& status);
    void writeLine(const QString& line) const;
    void exitProcess(int status) const;

private:
    TestModeServices services_;
    QLabel* statusLabel_ = nullptr;
    QString status_;
    bool started_ = false;
};

}  // namespace kestrovan
