#include "app/widgets/common/theme.h"

#include "app/util/design_font.h"

#include <QLabel>
#include <QPalette>

namespace kestrovan {

QLabel* themeLabel(const QString& text, double pixels, QFont::Weight weight, const QColor& color, QWidget* parent,
                   ThemeLabelWrap wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap == ThemeLabelWrap::wrap);
    label->setFont(designFont(pixels, weight));
    setThemeTextColor(label, color);
    return label;
}

void setThemeTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace kestrovan
