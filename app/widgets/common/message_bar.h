#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kestrovan {

// A short message at the bottom of a window. A window shows one bar at a time: a new one replaces
// the bar it shows. A bar without an action goes after the standard duration; a bar with an action
// stays until its action or its close button is pressed.
class MessageBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int standardDurationMs = 4000;

    // Shows the bar in the window of `view`; none when there is no view.
    static MessageBar* showOn(QWidget* view, const QString& text, const std::optional<QString>& actionLabel = std::nullopt,
                            std::function<void()> onAction = {});
    // The dark red bar of a failure: the failure's text, shown like any other bar.
    static MessageBar* showFailureOn(QWidget* view, const QString& text);
    // The bar the window of `widget` shows now, or none.
    static MessageBar* current(const QWidget* widget);

    QString text() const;
    // The action's button; none when the bar has no action.
    QPushButton* actionButton() const { return action_; }
    bool persistent() const { return action_ != nullptr; }
    bool isFailure() const { return failure_; }
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MessageBar(QWidget* host, const QString& text, const std::optional<QString>& actionLabel, std::function<void()> onAction);
    void place();

    QLabel* label_;
    QPushButton* action_ = nullptr;
    std::function<void()> onAction_;
    bool failure_ = false;
};

}  // namespace kestrovan
