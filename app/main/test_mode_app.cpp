/*
 * Supplies the common frame of the test modes: a black widget with a status label, which starts
 * its run from the event loop after the first show. Output and process exit go through functions
 * in the services when these are set, otherwise to standard output and Qt. The describe functions
 * turn reply values into log text, with describeValue calling itself for nested maps and lists. A
 * separate box widget fits one child into its area at a fixed aspect.
 */
#include "app/main/test_mode_app.h"

#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrovan {

// An aspect of zero or below becomes 1.0, because resizeEvent divides by it. The child is
// reparented, so Qt deletes it together with the box.
TestModeAspectBox::TestModeAspectBox(QWidget* child, double aspect, QWidget* parent)
    : QWidget(parent), child_(child), aspect_(aspect > 0 ? aspect : 1.0) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    child_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TestModeAspectBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const double w = width(), h = height();
    // The tighter side decides: 1000 x 500 at aspect 1.5 gives min(1000, 750) = 750 wide and 500
    // high, placed at x = 125. At 1000 x 1000 and aspect 2 the width stays 1000, the height is 500
    // and y = 250.
    const double fittedWidth = std::min(w, h * aspect_);
    const double fittedHeight = fittedWidth / aspect_;
    child_->setGeometry(int(std::round((w - fittedWidth) / 2)), int(std::round((h - fittedHeight) / 2)),
                        int(std::round(fittedWidth)), int(std::round(fittedHeight)));
}

TestModeApp::TestModeApp(TestModeServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    statusLabel_ = new QLabel(this);
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setWordWrap(true);
    statusLabel_->setFont(designFont(kThemeFontTitle, QFont::Normal, statusLabel_->font()));
    QPalette labelPalette = statusLabel_->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    statusLabel_->setPalette(labelPalette);
}

TestModeApp::~TestModeApp() = default;

void TestModeApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event again whenever a hidden widget is shown; the flag, set before the
    // timer starts, limits this to one run.
    if (started_) return;
    started_ = true;
    // The next turn: the host's services are made after the screen is first shown.
    QTimer::singleShot(0, this, [this] { startRun(); });
}

void TestModeApp::setStatus(const QString& status) {
    status_ = status;
    statusLabel_->setText(status);
    emit statusChanged(status);
}

void TestModeApp::writeLine(const QString& line) const {
    if (services_.writeLine) {
        services_.writeLine(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Without the flush, lines sent to a pipe could sit in the buffer and be lost if the process
    // dies.
    std::fflush(stdout);
}

void TestModeApp::exitProcess(int status) const {
    if (services_.exit) services_.exit(status);
    else QCoreApplication::exit(status);
}

QString TestModeApp::describeNumber(double value) {
    // Infinity and NaN have to leave first, since converting them to qint64 is undefined.
    if (!std::isfinite(value)) return QString::number(value);
    // So 5.0 becomes "5" and 33.3667 stays "33.3667". The bound keeps the cast within qint64; 1e15
    // itself falls through and prints as "1e+15".
    if (value == std::trunc(value) && std::abs(value) < 1e15) return QString::number(qint64(value));
    return QString::number(value, 'g', 12);
}

// Map entries come out sorted by key, as QVariantMap stores them, so equal replies give equal
// lines. Integers and strings take the default branch, strings without quotes.
QString TestModeApp::describeValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList entries;
        for (auto it = map.cbegin(); it != map.cend(); ++it) entries << it.key() + QStringLiteral(": ") + describeValue(it.value());
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QVariantList: {
        QStringList entries;
        for (const QVariant& item : value.toList()) entries << describeValue(item);
        return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return describeNumber(value.toDouble());
    default:
        return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("null");
    }
}

}  // namespace kestrovan
