#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace kestrovan {

// The title bar at the top of every side panel: title, the panel's actions, and a close button.
class PanelHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 48;
    static constexpr int closeButtonSide = 28;
    static constexpr int closeIconSide = 16;

    PanelHeader(const QString& title, std::function<void()> onClose, const QList<QWidget*>& actions = {},
                QWidget* parent = nullptr);

    QString title() const;
    QToolButton* closeButton() const { return closeButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QToolButton* closeButton_;
};

}  // namespace kestrovan
