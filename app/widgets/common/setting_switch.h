#pragma once

#include <QCheckBox>
#include <QColor>

namespace kestrovan {

// A pill switch: the track takes `onColor` (the accent by default) while on.
class SettingSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit SettingSwitch(const QString& accessibleName, QWidget* parent = nullptr, QColor onColor = QColor());
    // Shows `on` without telling anyone.
    void display(bool on);

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent* event) override;

private:
    QColor onColor_;
};

}  // namespace kestrovan
