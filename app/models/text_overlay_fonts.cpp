/*
 * Turns a title's stored font id and weight into a QFont backed by the font files installed with
 * the program. textOverlayFontStyle looks the id up in the font table and asks TextFontProvider
 * for a face; a refusal leaves the style's family empty, and font() then fills in the default
 * family. The provider registers the files on first use and keeps the outcome, with one mutex
 * guarding its flags and family list. Registration goes through QFontDatabase, so the
 * QGuiApplication has to exist before the first call that needs a face.
 */
#include "app/models/text_overlay_fonts.h"

#include "app/util/design_font.h"
#include "app/util/install_paths.h"

#include <QDir>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace kestrovan {

namespace {

Q_LOGGING_CATEGORY(lcTextFonts, "kestrovan.text.fonts")

const QString kDefaultTypeface = QStringLiteral("DejaVu Sans");

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

// The name a shipped file gives a weight it registers as a family of its own.
const char* weightFamilySuffix(int weight) {
    // Rounds to the nearest hundred after clamping: 649 gives 699 / 100 = 6, SemiBold, while 650
    // gives 7. 4 and 7 return null because regular and bold stay in the plain family, where the
    // QFont weight tells them apart.
    switch ((std::clamp(weight, 100, 900) + 50) / 100) {
    case 1: return "Thin";
    case 2: return "ExtraLight";
    case 3: return "Light";
    case 5: return "Medium";
    case 6: return "SemiBold";
    case 8: return "ExtraBold";
    case 9: return "Black";
    default: return nullptr;
    }
}

}  // namespace

const std::vector<TextOverlayFont>& textOverlayFonts() {
    static const std::vector<TextOverlayFont> fonts = [] {
        const std::pair<const char*, const char*> table[] = {
            {"inter", "Inter"},
            {"montserrat", "Montserrat"},
            {"poppins", "Poppins"},
            {"oswald", "Oswald"},
            {"bebasNeue", "Bebas Neue"},
            {"archivoBlack", "Archivo Black"},
            {"anton", "Anton"},
            {"russoOne", "Russo One"},
            {"bangers", "Bangers"},
            {"playfairDisplay", "Playfair Display"},
            {"lora", "Lora"},
            {"jetbrainsMono", "JetBrains Mono"},
            {"spaceMono", "Space Mono"},
            {"pacifico", "Pacifico"},
            {"caveat", "Caveat"},
        };
        std::vector<TextOverlayFont> list;
        // The name serves as label and as family, so it must equal the family name Qt reports for
        // the font file; otherwise faceFor refuses the font.
        for (const auto& [id, name] : table) list.push_back({id, name, name});
        return list;
    }();
    return fonts;
}

const TextOverlayFont& textOverlayFontById(const QString& id) {
    for (const auto& font : textOverlayFonts()) {
        if (font.id == id) return font;
    }
    // Relies on "inter" being the first row of the table.
    return textOverlayFonts().front();
}

QFont TextOverlayTextStyle::font(double logicalDpi) const {
    QFont font(family.isEmpty() ? TextFontProvider::instance().defaultFamily() : family);
    font.setStretch(stretch);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    setFontLogicalPixels(font, fontSizePx, logicalDpi > 0 ? logicalDpi : 96.0);
    // An explicit 0 is still applied; only an absent value leaves the font's spacing untouched.
    if (letterSpacingPx) font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacingPx);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

TextOverlayTextStyle textOverlayFontStyle(const QString& fontId, int64_t color, int weight, bool italic,
                                          double fontSizePx, std::optional<double> height,
                                          std::optional<double> letterSpacingPx) {
    TextOverlayTextStyle style;
    style.color = color;
    style.weight = weight;
    style.italic = italic;
    style.fontSizePx = fontSizePx;
    style.height = height;
    style.letterSpacingPx = letterSpacingPx;
    // The weight stays in the style even when the family already carries it: Poppins at 900 may
    // become "Poppins Black" with weight 900 still set.
    if (const auto face = TextFontProvider::instance().faceFor(textOverlayFontById(fontId).family, weight)) {
        style.family = face->family;
        style.stretch = face->stretch;
    }
    return style;
}

TextFontProvider& TextFontProvider::instance() {
    static TextFontProvider provider;
    return provider;
}

bool TextFontProvider::ensureLoaded() {
    std::lock_guard lock(providerMutex());
    if (attempted_) return loaded_;
    // Set before the work starts, so a failed load is remembered and not tried again.
    attempted_ = true;
    const QDir dir(installShareDirPath() + QStringLiteral("/fonts"));
    QSet<QString> families;
    for (const QString& name : dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
        if (id < 0) {
            qCWarning(lcTextFonts) << "Could not load title font" << dir.filePath(name);
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) families.insert(family);
    }
    registeredFamilies_ = families.values();
    // Reports on the default typeface alone: it can be false while other families are registered
    // and served by faceFor.
    loaded_ = families.contains(kDefaultTypeface);
    for (const auto& font : textOverlayFonts()) {
        if (!families.contains(font.family)) {
            // Logged once; titles in this family draw in the default typeface.
            qCWarning(lcTextFonts) << "Title font family" << font.family << "is not available in" << dir.path();
        }
    }
    return loaded_;
}

std::optional<TextFontProvider::Face> TextFontProvider::faceFor(const QString& requestedFamily, int weight) {
    // Has to run before the lock is taken: ensureLoaded locks the same non-recursive mutex and
    // would deadlock under it.
    ensureLoaded();
    std::lock_guard lock(providerMutex());
    const bool known = std::any_of(textOverlayFonts().begin(), textOverlayFonts().end(),
                                   [&](const TextOverlayFont& font) { return font.family == requestedFamily; });
    // A family outside the table is refused even when registered, so asking directly for "DejaVu
    // Sans" or "Poppins Black" gives none.
    if (!known || !registeredFamilies_.contains(requestedFamily)) return std::nullopt;
    if (const char* suffix = weightFamilySuffix(weight)) {
        const QString weighted = requestedFamily + QLatin1Char(' ') + QLatin1String(suffix);
        // Poppins at 900 tries "Poppins Black" and falls back to plain "Poppins" when no file
        // registered that name.
        if (registeredFamilies_.contains(weighted)) return Face{weighted};
    }
    return Face{requestedFamily};
}

QString TextFontProvider::defaultFamily() {
    // The result is not needed: the name is returned even when the file did not load, and Qt then
    // picks a substitute.
    ensureLoaded();
    return kDefaultTypeface;
}

}  // namespace kestrovan
