#pragma once

// The look of everything the editor shows as "AI": one three-colour diagonal gradient laid over
// icons, text, a thin ring around a box and the call-to-action button.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QTimer;
class QVBoxLayout;

namespace kestrovan {

// Cyan at 0, indigo at 0.52, pink-violet at 1, from the top-left to the bottom-right corner of `box`;
// the end colours continue beyond the ends.
QLinearGradient aiGradient(const QRectF& box);

// `white` (drawn in white on transparent) recoloured with the gradient over its whole size: the
// drawing's alpha shapes the result (source-in).
QImage aiGradientMasked(const QImage& white);

// Three four-pointed stars of decreasing size filling `box`, in `brush`.
void paintAiSparkle(QPainter& painter, const QRectF& box, const QBrush& brush);

// Any child view drawn in white, shown in the gradient.
class AiGradientMask : public QWidget {
    Q_OBJECT
public:
    explicit AiGradientMask(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
};

class AiSparkle : public QWidget {
    Q_OBJECT
public:
    explicit AiSparkle(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One line of bold text in the gradient.
class AiGradientText : public QWidget {
    Q_OBJECT
public:
    AiGradientText(const QString& text, double fontPixels = 12, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
};

// A rounded box filled with `fillColor` inside a gradient ring `borderWidth` wide; children go in its
// layout, inset by `padding`.
class AiGradientBorder : public QWidget {
    Q_OBJECT
public:
    AiGradientBorder(double radius, QColor fillColor, int padding = 0, double borderWidth = 1, QWidget* parent = nullptr);
    double innerRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    double borderWidth_;
};

// The AI call to action: the gradient behind a sparkle (or, while busy, a spinner) and the label in
// dark ink. Without an action, or while busy, it is disabled and drawn at 45 % opacity.
class AiGradientButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double disabledOpacity = 0.45;
    static constexpr int iconSide = 14;

    explicit AiGradientButton(const QString& label, std::function<void()> onPressed = {}, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> onPressed);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    bool showsSpinner() const { return busy_; }
    double drawnOpacity() const { return isEnabled() ? 1.0 : disabledOpacity; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncEnabled();

    std::function<void()> onPressed_;
    bool busy_ = false;
    QTimer* spin_;
    int spinAngle_ = 0;
};

// The panel of an AI question dialog (AI Studio Text, AI music tracks): `width` wide, as high as its
// content, the bold title first; the question's text and buttons go into the layout it gives.
QVBoxLayout* aiQuestionLayout(QDialog* dialog, const QString& objectName, const QString& title, int width = 380);

}  // namespace kestrovan
