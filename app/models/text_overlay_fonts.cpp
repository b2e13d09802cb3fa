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

struct ProvidedFamily {
    const char* requested;
    const char* served;
    int stretch;
};

// Requested family -> shipped face. The first five are the families themselves; the others are
// faces of the same kind from Debian's font packages, since those families have no package there.
constexpr ProvidedFamily kProvidedFamilies[] = {
    {"Inter", "Inter", QFont::Unstretched},
    {"Bebas Neue", "Bebas Neue", QFont::Unstretched},
    {"JetBrains Mono", "JetBrains Mono", QFont::Unstretched},
    {"Montserrat", "Montserrat", QFont::Unstretched},
    {"Playfair Display", "Playfair Display", QFont::Unstretched},
    {"Poppins", "League Spartan", QFont::Unstretched},
    {"Archivo Black", "League Spartan", QFont::Unstretched},
    {"Russo One", "League Spartan", QFont::Unstretched},
    {"Oswald", "DejaVu Sans", QFont::SemiCondensed},
    {"Anton", "DejaVu Sans", QFont::SemiCondensed},
    {"Bangers", "Comic Neue", QFont::Unstretched},
    {"Pacifico", "Comic Neue", QFont::Unstretched},
    {"Caveat", "Comic Neue", QFont::Unstretched},
    {"Lora", "DejaVu Serif", QFont::Unstretched},
    {"Space Mono", "DejaVu Sans Mono", QFont::Unstretched},
};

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
        for (const auto& [id, name] : table) list.push_back({id, name, name});
        return list;
    }();
    return fonts;
}

const TextOverlayFont& textOverlayFontById(const QString& id) {
    for (const auto& font : textOverlayFonts()) {
        if (font.id == id) return font;
    }
    return textOverlayFonts().front();
}

QFont TextOverlayTextStyle::font(double logicalDpi) const {
    QFont font(family.isEmpty() ? TextFontProvider::instance().defaultFamily() : family);
    font.setStretch(stretch);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    setFontLogicalPixels(font, fontSizePx, logicalDpi > 0 ? logicalDpi : 96.0);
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
    if (const auto face = TextFontProvider::instance().faceFor(textOverlayFontById(fontId).family)) {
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
    loaded_ = families.contains(kDefaultTypeface);
    for (const auto& provided : kProvidedFamilies) {
        if (!families.contains(QString::fromLatin1(provided.served))) {
            // Logged once; titles in this family draw in the default typeface.
            qCWarning(lcTextFonts) << "Title font family" << provided.requested << "is not available in" << dir.path();
        }
    }
    return loaded_;
}

std::optional<TextFontProvider::Face> TextFontProvider::faceFor(const QString& requestedFamily) {
    ensureLoaded();
    std::lock_guard lock(providerMutex());
    for (const auto& provided : kProvidedFamilies) {
        if (requestedFamily != QLatin1String(provided.requested)) continue;
        const QString served = QString::fromLatin1(provided.served);
        if (!registeredFamilies_.contains(served)) return std::nullopt;
        return Face{served, provided.stretch};
    }
    return std::nullopt;
}

QString TextFontProvider::defaultFamily() {
    ensureLoaded();
    return kDefaultTypeface;
}

}  // namespace kestrovan
