#include "app/widgets/common/theme.h"

#include "app/util/design_font.h"

#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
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

// Style sheets read "#AARRGGBB" with the alpha first; the opacity form keeps the fraction as written.
TEST(ThemeCss, WritesOpaqueTranslucentAndFractionalColours) {
    EXPECT_EQ(themeCss(kThemeAccentRgb).toStdString(), "#22D3EE");
    EXPECT_EQ(themeCss(kThemeNeutralInkRgb).toStdString(), "#111111");
    EXPECT_EQ(themeCss(themeWithAlpha(kThemeAccentRgb, 46)).toStdString(), "#2E22D3EE");
    EXPECT_EQ(themeCss(themeWithAlpha(kThemeWhiteRgb, 0)).toStdString(), "#00FFFFFF");
    EXPECT_EQ(themeCss(kThemeDialogMutedRgb).toStdString(), "#8CFFFFFF");
    EXPECT_EQ(themeCss(kThemeAccentRgb, 0.45).toStdString(), "rgba(34, 211, 238, 0.45)");
    EXPECT_EQ(themeCss(kThemeMutedRgb, 0.10).toStdString(), "rgba(148, 163, 184, 0.1)");
    EXPECT_EQ(themeWithAlpha(kThemeLinkRgb, 40), 0x2838BDF8u);
}

// What a frame filled by `background` looks like over a grey window, read at its centre.
QRgb paintedBackground(const QString& background) {
    QWidget window;
    window.setFixedSize(40, 40);
    window.setStyleSheet(QStringLiteral("QWidget#window { background: #404040; }"));
    window.setObjectName(QStringLiteral("window"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* fill = new QFrame(&window);
    fill->setGeometry(0, 0, 40, 40);
    fill->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(background));
    return window.grab().toImage().pixel(20, 20);
}

// The sheets once wrote these colours inline; the theme's text for each must paint the same pixels.
TEST(ThemeCss, PaintsWhatTheInlineColoursPainted) {
    struct Case {
        const char* inlineText;
        QString themed;
    };
    const Case cases[] = {
        {"#22D3EE", themeCss(kThemeAccentRgb)},
        {"rgba(255,255,255,20)", themeCss(themeWithAlpha(kThemeWhiteRgb, 20))},
        {"rgba(34, 211, 238, 46)", themeCss(themeWithAlpha(kThemeAccentRgb, 46))},
        {"rgba(245, 158, 11, 110)", themeCss(themeWithAlpha(kThemeAmberRgb, 110))},
        {"rgba(34,211,238,0.45)", themeCss(kThemeAccentRgb, 0.45)},
        {"rgba(0,0,0,0.35)", themeCss(kThemeBlackRgb, 0.35)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inlineText);
        const QRgb expected = paintedBackground(QLatin1String(c.inlineText));
        EXPECT_EQ(paintedBackground(c.themed), expected);
    }
    // A translucent colour really blends: it is neither the grey below nor the colour itself.
    const QRgb veil = paintedBackground(themeCss(themeWithAlpha(kThemeAccentRgb, 46)));
    EXPECT_NE(veil, paintedBackground(themeCss(kThemeAccentRgb)));
    EXPECT_NE(veil, qRgb(0x40, 0x40, 0x40));
}

// Every screen takes its style-sheet colours and its radii from the theme: no colour is written inline
// in a string of app/widgets/, and no corner radius that has a theme value.
TEST(ThemeCss, NoScreenWritesAColourInline) {
    const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\]|\\.)*")"));
    const QRegularExpression inlineColour(QStringLiteral(
        R"(#[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?\b|rgba?\(\s*\d+\s*,|:\s*(?:white|black)\b|radius:\s*(?:%1|%2|%3|%4)px)")
                                                  .arg(kThemeRadiusSmall)
                                                  .arg(kThemeRadiusControl)
                                                  .arg(kThemeRadiusCard)
                                                  .arg(kThemeRadiusDialog));
    QStringList found;
    QDirIterator files(QStringLiteral(KESTROVAN_SOURCE_DIR "/app/widgets"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QLatin1String("/common/theme."))) continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
        ++scanned;
        int lineNumber = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            ++lineNumber;
            for (auto strings = literal.globalMatch(line); strings.hasNext();) {
                const QString text = strings.next().captured();
                if (inlineColour.match(text).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(path.mid(path.indexOf(QLatin1String("app/widgets")))).arg(lineNumber).arg(text);
            }
        }
    }
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace kestrovan
