#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTextDocument;
class QTimer;

namespace kestrovan {

// Where the text's top edge stands during the countdown: 3.7 s of scrolling below the anchor line at
// its start, rising at the scrolling speed to 0.7 s below it when the countdown ends.
double teleprompterLeadInOffset(std::chrono::microseconds readDuration, double progress, double extent, double height);

// The two thin lines of the focus band, at 0.4 of the height and 18 px either side.
class TeleprompterFocusPainter {
public:
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const TeleprompterFocusPainter&) const { return false; }
};

struct TeleprompterInputs {
    QString script;
    int wordsPerMinute = 160;
    bool isScrolling = false;
    bool isCountdown = false;
    bool operator==(const TeleprompterInputs&) const = default;
};

// The scrolling script beside the preview. The text is laid out at resize and on a script change
// only; each frame moves it and repaints the viewport.
class TeleprompterDisplay : public QWidget {
    Q_OBJECT
public:
    static constexpr double anchorFraction = 0.38;
    static constexpr int headerHeight = 44;

    explicit TeleprompterDisplay(const TeleprompterInputs& inputs, QWidget* parent = nullptr);
    ~TeleprompterDisplay() override;

    void setInputs(const TeleprompterInputs& inputs);
    const TeleprompterInputs& inputs() const { return inputs_; }

    double scrollOffset() const { return scrollOffset_; }
    double countdownProgress() const { return countdownProgress_; }
    double scrollExtent() const { return scrollExtent_; }
    double viewportHeight() const { return viewportHeight_; }
    std::chrono::microseconds readDuration() const { return readDuration_; }
    bool tickerRunning() const;
    double handoffOffset() const;
    // The text's top edge in viewport coordinates.
    double textTop() const;
    QRect viewportRect() const;
    QString shownScript() const { return inputs_.script.trimmed(); }
    QString readTimeText() const;

    // One frame, as the ticker runs it.
    void onTick();
    // Microseconds of a monotonic clock; tests replace it to step time.
    std::function<qint64()> nowUs;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildText();
    void measureScroll();
    void startCountdown();
    void startScrolling(double initialOffset = 0);
    void stopCountdown(bool reset);
    void stopScrolling();
    void ensureTicker();
    void stopTickerIfIdle();
    void tickScroll();

    TeleprompterInputs inputs_;
    std::unique_ptr<QTextDocument> text_;
    double textHeight_ = 0;
    double scrollOffset_ = 0;
    double countdownProgress_ = 0;
    double scrollExtent_ = 0;
    double viewportHeight_ = 0;
    std::chrono::microseconds readDuration_{0};
    double startOffset_ = 0;
    std::optional<qint64> scrollStartedUs_;
    std::optional<qint64> countdownStartedUs_;
    QTimer* ticker_ = nullptr;
};

}  // namespace kestrovan
