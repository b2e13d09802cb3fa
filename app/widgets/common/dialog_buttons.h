#pragma once

// Buttons the dialogs draw themselves: lists hold one or two per row, and style sheets would cost
// each of them a style sheet pass.

#include <QAbstractButton>
#include <QColor>

namespace kestrovan {

// An icon with a rounded highlight under the pointer.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& iconName, int side, QColor color, QColor hoverFill, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString iconName_;
    int side_;
    QColor color_;
    QColor hoverFill_;
};

// A rounded filled button with an optional leading icon and its label.
class FilledButton : public QAbstractButton {
    Q_OBJECT
public:
    FilledButton(const QString& text, QColor fill, QColor hoverFill, const QString& iconName = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor hoverFill_;
    QString iconName_;
};

}  // namespace kestrovan
