#include "app/widgets/common/theme.h"

#include "app/util/design_font.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// File names, server replies and user names reach these labels: markup in them shows as written.
TEST(ThemeLabel, ShowsMarkupAsWrittenInTheDesignSizeAndColour) {
    struct Case {
        const char* name;
        ThemeLabelWrap wrap;
    };
    for (const Case& c : {Case{"wrapping", ThemeLabelWrap::wrap}, Case{"one line", ThemeLabelWrap::oneLine}}) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        const QString text = QStringLiteral("<b>GX010042</b>.MP4");
        QLabel* label = themeLabel(text, kThemeFontBodyLarge, QFont::DemiBold, kThemeDialogMuted, &parent, c.wrap);
        EXPECT_EQ(label->parent(), &parent);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->wordWrap(), c.wrap == ThemeLabelWrap::wrap);
        EXPECT_EQ(label->font(), designFont(13, QFont::DemiBold));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 255, 255, 140));
        // Shown as markup the tags would vanish and the line would be narrower than the written text.
        label->setWordWrap(false);
        EXPECT_GE(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(text));
    }
}

}  // namespace
}  // namespace kestrovan
