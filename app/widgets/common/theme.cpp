/*
 * Turns theme colours into style-sheet text and builds labels in the design font, coloured through
 * their palette.
 */
#include "app/widgets/common/theme.h"

#include "app/util/design_font.h"

#include <QLabel>
#include <QPalette>

namespace kestrovan {

QString themeCss(QRgb rgb) {
    // 0xFF22D3EE gives "#22D3EE", while 0x8CFFFFFF keeps its alpha as "#8CFFFFFF".
    return QColor::fromRgba(rgb).name(qAlpha(rgb) == 255 ? QColor::HexRgb : QColor::HexArgb).toUpper();
}

QString themeCss(QRgb rgb, double opacity) {
    // The text takes its alpha from `opacity` alone, so `rgb` must be opaque.
    Q_ASSERT(qAlpha(rgb) == 255 && opacity >= 0 && opacity <= 1);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb)).arg(opacity);
}

QLabel* themeLabel(const QString& text, double pixels, QFont::Weight weight, const QColor& color, QWidget* parent,
                   ThemeLabelWrap wrap) {
    auto* label = new QLabel(parent);
    // Set before the text, so that QLabel never interprets it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap == ThemeLabelWrap::wrap);
    label->setFont(designFont(pixels, weight));
    setThemeTextColor(label, color);
    return label;
}

void setThemeTextColor(QWidget* widget, const QColor& color) {
    // Works on a copy of the widget's palette, so the other roles keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace kestrovan
