#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QPaintDevice;

namespace kestrovan {

// One typeface a title can choose; `id` is what the document stores in its style's fontFamily.
struct TextOverlayFont {
    QString id;
    QString label;
    QString family;  // the family asked of the font provider
    bool operator==(const TextOverlayFont&) const = default;
};

// The fifteen title fonts in the order the font picker shows them.
const std::vector<TextOverlayFont>& textOverlayFonts();

// The entry with this id, or the "inter" entry for any other id.
const TextOverlayFont& textOverlayFontById(const QString& id);

// Everything a painter needs to set text in one look. `family` is a family the font provider
// registered, or empty for the default typeface.
struct TextOverlayTextStyle {
    QString family;
    int stretch = QFont::Unstretched;
    int64_t color = 0xFFFFFFFF;  // ARGB
    int weight = 400;            // 100..900
    bool italic = false;
    double fontSizePx = 14;
    std::optional<double> height;           // line height as a multiple of the size
    std::optional<double> letterSpacingPx;  // added after every character

    // The font at this size on a device of the given logical dots per inch (fractional sizes kept).
    QFont font(double logicalDpi) const;
    bool operator==(const TextOverlayTextStyle&) const = default;
};

// The text style of a title font. When the provider cannot supply the font's family the style
// keeps every attribute but the family, so the default typeface draws it.
TextOverlayTextStyle textOverlayFontStyle(const QString& fontId, int64_t color, int weight, bool italic,
                                          double fontSizePx, std::optional<double> height = std::nullopt,
                                          std::optional<double> letterSpacingPx = std::nullopt);

// Stand-in for a web-font provider: serves the font table's families from the font files shipped in
// share/kestrovan/fonts/, registered with Qt once per process; a family it does not know, or whose
// files did not load, is refused.
class TextFontProvider {
public:
    struct Face {
        QString family;  // Qt family name of the registered files
        int stretch = QFont::Unstretched;
    };

    static TextFontProvider& instance();

    // The face serving a requested family at a weight, or none when the provider refuses it. Some
    // shipped files name each weight beyond regular and bold as a family of its own ("Poppins
    // Black"); that family serves the weight when it is registered.
    std::optional<Face> faceFor(const QString& requestedFamily, int weight = QFont::Normal);

    // The family drawn when a style names none; always one of the shipped files when they loaded.
    QString defaultFamily();

    // Registers the shipped files (once); true when at least the default typeface loaded.
    bool ensureLoaded();

private:
    TextFontProvider() = default;
    bool loaded_ = false;
    bool attempted_ = false;
    QStringList registeredFamilies_;
};

}  // namespace kestrovan
