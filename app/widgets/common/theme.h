#pragma once

// The editor's look in one place: colours by role, the design's font sizes, corner radii and spacing.
// A screen takes its values from here instead of keeping its own copy. Every colour comes as a QRgb
// (`...Rgb`, for style sheets and QRgb-taking helpers) and as a QColor of the same value.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kestrovan {

// ---- Surfaces, darkest first

inline constexpr QRgb kThemeBlackRgb = 0xFF000000;             // shades over a card
inline constexpr QRgb kThemeStillBottomRgb = 0xFF030712;       // foot of a text preset's still gradient
inline constexpr QRgb kThemeBackgroundRgb = 0xFF070B14;        // the screen behind everything, the empty stage
inline constexpr QRgb kThemeFieldWellRgb = 0xFF0A0F19;         // text fields on the AI panels
inline constexpr QRgb kThemeTimelineSurfaceRgb = 0xFF0B0F19;   // the timeline panel's background
inline constexpr QRgb kThemeTeleprompterRgb = 0xFF0B0F17;      // the teleprompter's page
inline constexpr QRgb kThemeFieldRgb = 0xFF0B1220;             // the account panel's fields, the update card's progress track
inline constexpr QRgb kThemeInsetRgb = 0xFF0D121C;             // wells inside a panel: AI composer, create tile
inline constexpr QRgb kThemeAccentChipRgb = 0xFF0E2A33;        // an accented chip on the AI brief card
inline constexpr QRgb kThemeSurfaceRgb = 0xFF0F1520;           // side panels and the project library
inline constexpr QRgb kThemeDarkFillRgb = 0xFF0F172A;          // chips and small dark badges
inline constexpr QRgb kThemeToolbarRgb = 0xFF111A2E;           // the timeline toolbar
inline constexpr QRgb kThemeTileRgb = 0xFF111827;              // text preset tiles, inspector fields and toggles, menus
inline constexpr QRgb kThemeComposerCardRgb = 0xFF121926;      // cards inside the AI text composer
inline constexpr QRgb kThemeSegmentRingRgb = 0xFF141B2C;       // the ring around segmented tabs
inline constexpr QRgb kThemeCardRgb = 0xFF151D2B;              // cards on a panel, the AI identity dialog
inline constexpr QRgb kThemeAccountCardRgb = 0xFF161E2C;       // the account panel's cards
inline constexpr QRgb kThemeSegmentSelectedRgb = 0xFF172235;   // the selected segment of segmented tabs
inline constexpr QRgb kThemeStillTopRgb = 0xFF172033;          // head of a text preset's still gradient
inline constexpr QRgb kThemeDialogRgb = 0xFF1A2230;            // workspace and GPS prompts
inline constexpr QRgb kThemeUserBubbleRgb = 0xFF1D3A5F;        // the user's messages in the AI audio chat
inline constexpr QRgb kThemeMenuBorderRgb = 0xFF1F2937;        // the timeline menus' edge and separators
inline constexpr QRgb kThemeDividerRgb = 0xFF1E293B;           // dividers; the fill of library tiles
inline constexpr QRgb kThemeHoveredTileRgb = 0xFF24334A;       // a library tile under the pointer
inline constexpr QRgb kThemeBorderRgb = 0xFF334155;            // tile borders, an active tile's edge
inline constexpr QRgb kThemeNeutralTableRgb = 0xFF191919;      // the missing-media table
inline constexpr QRgb kThemeNeutralDialogRgb = 0xFF242424;     // the missing-media dialog
inline constexpr QRgb kThemeNeutralHoverRgb = 0xFFE5E5E5;      // the missing-media dialog's white button under the pointer
inline constexpr QRgb kThemeWhiteRgb = 0xFFFFFFFF;             // text on the dialogs, the white button, veils over dark fills

// ---- Text and icons

inline constexpr QRgb kThemeTitleTextRgb = 0xFFF8FAFC;     // card titles on the account panel and update card
inline constexpr QRgb kThemeTextRgb = 0xFFE2E8F0;          // body text on the dark panels
inline constexpr QRgb kThemeBrightTextRgb = 0xFFF1F5F9;    // the teleprompter's script
inline constexpr QRgb kThemeSoftTextRgb = 0xFFCBD5E1;      // names in track headers, hovered rail entries
inline constexpr QRgb kThemeMutedRgb = 0xFF94A3B8;         // secondary text, idle icons
inline constexpr QRgb kThemeSmallTextRgb = 0xFF64748B;     // the design's small body text, idle rail entries, disabled fields
inline constexpr QRgb kThemeDisabledTextRgb = 0xFF475569;  // disabled buttons' text, outlined pills' edge
inline constexpr QRgb kThemeInfoTextRgb = 0xFF93C5FD;      // tips and repair links, text buttons on the dialogs
inline constexpr QRgb kThemeNeutralInkRgb = 0xFF111111;    // text on the missing-media dialog's white button
inline constexpr QRgb kThemeDialogMutedRgb = 0x8CFFFFFF;   // secondary text on the dialogs: white at 55 %

// ---- Accents

inline constexpr QRgb kThemePrimaryRgb = 0xFF6EE7FF;     // the primary role; locked reframe keys
inline constexpr QRgb kThemeAccentRgb = 0xFF22D3EE;      // selection, focus and primary actions
inline constexpr QRgb kThemeAccentPressedRgb = 0xFF0EA5C6;  // a filled AI button held down
inline constexpr QRgb kThemeOnAccentRgb = 0xFF06141A;    // text on an accent fill: inspector toggles, export and stopwatch buttons
inline constexpr QRgb kThemeAiOnAccentRgb = 0xFF071018;  // text on the AI panels' accent buttons
inline constexpr QRgb kThemeGlowRgb = 0xFF67E8F9;        // the glow around an active box
inline constexpr QRgb kThemeHandleRgb = 0xFFECFEFF;      // drag handles on the GPS lane
inline constexpr QRgb kThemeLinkRgb = 0xFF38BDF8;        // links and the account and update accent
inline constexpr QRgb kThemeOnLinkRgb = 0xFF0B1020;      // text on the account and update buttons filled with the link colour
inline constexpr QRgb kThemeLinkDisabledRgb = 0xFF1E3A5F;  // those buttons disabled
inline constexpr QRgb kThemeDialogButtonRgb = 0xFF2563EB;  // the filled button on the workspace and GPS prompts
inline constexpr QRgb kThemeDialogButtonHoverRgb = 0xFF1D4ED8;

// ---- States

inline constexpr QRgb kThemeErrorRgb = 0xFFEF4444;           // the error role: delete, record, missing
inline constexpr QRgb kThemeErrorHoverRgb = 0xFFDC2626;      // also the fill of a confirming delete button
inline constexpr QRgb kThemeErrorTextRgb = 0xFFF87171;       // error messages, doomed clips
inline constexpr QRgb kThemeErrorTextLightRgb = 0xFFFCA5A5;  // field and repair errors
inline constexpr QRgb kThemeErrorFillRgb = 0xFF450A0A;       // an error box's fill
inline constexpr QRgb kThemeErrorFillTextRgb = 0xFFFECACA;   // text in an error box
inline constexpr QRgb kThemeErrorBoxRgb = 0xFF2A1215;        // the account panel's error box
inline constexpr QRgb kThemeErrorDeepRgb = 0xFF7F1D1D;       // the error message bar, the account error box's edge
inline constexpr QRgb kThemeErrorBarTextRgb = 0xFFFEE2E2;    // text on the error message bar
inline constexpr QRgb kThemeAmberRgb = 0xFFF59E0B;           // warnings and locked states
inline constexpr QRgb kThemeWarningTextRgb = 0xFFFBBF24;     // warning messages
inline constexpr QRgb kThemeYellowRgb = 0xFFFACC15;          // the split tool's cut line, media still missing
inline constexpr QRgb kThemeSuccessRgb = 0xFF22C55E;         // usable, all media found
inline constexpr QRgb kThemeSuccessTextRgb = 0xFF4ADE80;     // shared tracks

inline const QColor kThemeBlack = QColor::fromRgba(kThemeBlackRgb);
inline const QColor kThemeStillBottom = QColor::fromRgba(kThemeStillBottomRgb);
inline const QColor kThemeBackground = QColor::fromRgba(kThemeBackgroundRgb);
inline const QColor kThemeFieldWell = QColor::fromRgba(kThemeFieldWellRgb);
inline const QColor kThemeTimelineSurface = QColor::fromRgba(kThemeTimelineSurfaceRgb);
inline const QColor kThemeTeleprompter = QColor::fromRgba(kThemeTeleprompterRgb);
inline const QColor kThemeField = QColor::fromRgba(kThemeFieldRgb);
inline const QColor kThemeInset = QColor::fromRgba(kThemeInsetRgb);
inline const QColor kThemeAccentChip = QColor::fromRgba(kThemeAccentChipRgb);
inline const QColor kThemeSurface = QColor::fromRgba(kThemeSurfaceRgb);
inline const QColor kThemeDarkFill = QColor::fromRgba(kThemeDarkFillRgb);
inline const QColor kThemeToolbar = QColor::fromRgba(kThemeToolbarRgb);
inline const QColor kThemeTile = QColor::fromRgba(kThemeTileRgb);
inline const QColor kThemeComposerCard = QColor::fromRgba(kThemeComposerCardRgb);
inline const QColor kThemeSegmentRing = QColor::fromRgba(kThemeSegmentRingRgb);
inline const QColor kThemeCard = QColor::fromRgba(kThemeCardRgb);
inline const QColor kThemeAccountCard = QColor::fromRgba(kThemeAccountCardRgb);
inline const QColor kThemeSegmentSelected = QColor::fromRgba(kThemeSegmentSelectedRgb);
inline const QColor kThemeStillTop = QColor::fromRgba(kThemeStillTopRgb);
inline const QColor kThemeDialog = QColor::fromRgba(kThemeDialogRgb);
inline const QColor kThemeUserBubble = QColor::fromRgba(kThemeUserBubbleRgb);
inline const QColor kThemeMenuBorder = QColor::fromRgba(kThemeMenuBorderRgb);
inline const QColor kThemeDivider = QColor::fromRgba(kThemeDividerRgb);
inline const QColor kThemeHoveredTile = QColor::fromRgba(kThemeHoveredTileRgb);
inline const QColor kThemeBorder = QColor::fromRgba(kThemeBorderRgb);
inline const QColor kThemeNeutralTable = QColor::fromRgba(kThemeNeutralTableRgb);
inline const QColor kThemeNeutralDialog = QColor::fromRgba(kThemeNeutralDialogRgb);
inline const QColor kThemeNeutralHover = QColor::fromRgba(kThemeNeutralHoverRgb);
inline const QColor kThemeWhite = QColor::fromRgba(kThemeWhiteRgb);

inline const QColor kThemeTitleText = QColor::fromRgba(kThemeTitleTextRgb);
inline const QColor kThemeText = QColor::fromRgba(kThemeTextRgb);
inline const QColor kThemeBrightText = QColor::fromRgba(kThemeBrightTextRgb);
inline const QColor kThemeSoftText = QColor::fromRgba(kThemeSoftTextRgb);
inline const QColor kThemeMuted = QColor::fromRgba(kThemeMutedRgb);
inline const QColor kThemeSmallText = QColor::fromRgba(kThemeSmallTextRgb);
inline const QColor kThemeDisabledText = QColor::fromRgba(kThemeDisabledTextRgb);
inline const QColor kThemeInfoText = QColor::fromRgba(kThemeInfoTextRgb);
inline const QColor kThemeNeutralInk = QColor::fromRgba(kThemeNeutralInkRgb);
inline const QColor kThemeDialogMuted = QColor::fromRgba(kThemeDialogMutedRgb);

inline const QColor kThemePrimary = QColor::fromRgba(kThemePrimaryRgb);
inline const QColor kThemeAccent = QColor::fromRgba(kThemeAccentRgb);
inline const QColor kThemeAccentPressed = QColor::fromRgba(kThemeAccentPressedRgb);
inline const QColor kThemeOnAccent = QColor::fromRgba(kThemeOnAccentRgb);
inline const QColor kThemeAiOnAccent = QColor::fromRgba(kThemeAiOnAccentRgb);
inline const QColor kThemeGlow = QColor::fromRgba(kThemeGlowRgb);
inline const QColor kThemeHandle = QColor::fromRgba(kThemeHandleRgb);
inline const QColor kThemeLink = QColor::fromRgba(kThemeLinkRgb);
inline const QColor kThemeOnLink = QColor::fromRgba(kThemeOnLinkRgb);
inline const QColor kThemeLinkDisabled = QColor::fromRgba(kThemeLinkDisabledRgb);
inline const QColor kThemeDialogButton = QColor::fromRgba(kThemeDialogButtonRgb);
inline const QColor kThemeDialogButtonHover = QColor::fromRgba(kThemeDialogButtonHoverRgb);

inline const QColor kThemeError = QColor::fromRgba(kThemeErrorRgb);
inline const QColor kThemeErrorHover = QColor::fromRgba(kThemeErrorHoverRgb);
inline const QColor kThemeErrorText = QColor::fromRgba(kThemeErrorTextRgb);
inline const QColor kThemeErrorTextLight = QColor::fromRgba(kThemeErrorTextLightRgb);
inline const QColor kThemeErrorFill = QColor::fromRgba(kThemeErrorFillRgb);
inline const QColor kThemeErrorFillText = QColor::fromRgba(kThemeErrorFillTextRgb);
inline const QColor kThemeErrorBox = QColor::fromRgba(kThemeErrorBoxRgb);
inline const QColor kThemeErrorDeep = QColor::fromRgba(kThemeErrorDeepRgb);
inline const QColor kThemeErrorBarText = QColor::fromRgba(kThemeErrorBarTextRgb);
inline const QColor kThemeAmber = QColor::fromRgba(kThemeAmberRgb);
inline const QColor kThemeWarningText = QColor::fromRgba(kThemeWarningTextRgb);
inline const QColor kThemeYellow = QColor::fromRgba(kThemeYellowRgb);
inline const QColor kThemeSuccess = QColor::fromRgba(kThemeSuccessRgb);
inline const QColor kThemeSuccessText = QColor::fromRgba(kThemeSuccessTextRgb);

// ---- Font sizes: logical pixels, always built through designFont (util/design_font.h)

inline constexpr double kThemeFontTiny = 9;       // time ruler labels
inline constexpr double kThemeFontCaption = 10;   // captions, track header labels
inline constexpr double kThemeFontSmall = 11;     // section labels, secondary lines
inline constexpr double kThemeFontBody = 12;      // panel body text
inline constexpr double kThemeFontBodyLarge = 13; // dialog body text, buttons
inline constexpr double kThemeFontTitle = 14;     // card titles
inline constexpr double kThemeFontHeading = 15;   // panel and dialog headings

// ---- Corner radii

inline constexpr int kThemeRadiusSmall = 6;     // tiles, clip boxes, badges
inline constexpr int kThemeRadiusControl = 8;   // buttons and fields
inline constexpr int kThemeRadiusCard = 10;     // cards and boxes on a panel
inline constexpr int kThemeRadiusDialog = 12;   // dialogs

// ---- Spacing

inline constexpr int kThemeSpacingTight = 4;
inline constexpr int kThemeSpacingSmall = 6;
inline constexpr int kThemeSpacing = 8;
inline constexpr int kThemeSpacingLarge = 12;
inline constexpr int kThemePanelPadding = 16;   // a side panel's and a dialog's inner margin

// ---- Style sheets

// A colour as style-sheet text: "#RRGGBB" when opaque, else "#AARRGGBB" (alpha first, the order QColor and
// style sheets read, not CSS's "#RRGGBBAA").
QString themeCss(QRgb rgb);

// An opaque colour at `opacity` (0 to 1) as style-sheet text, "rgba(r, g, b, opacity)".
QString themeCss(QRgb rgb, double opacity);

// `rgb` with its alpha channel set to `alpha` (0 to 255), for sheets that give the alpha as a byte.
constexpr QRgb themeWithAlpha(QRgb rgb, int alpha) { return (rgb & 0x00FFFFFFu) | (QRgb(alpha & 0xFF) << 24); }

// ---- Text labels

enum class ThemeLabelWrap { wrap, oneLine };

// A plain-text label of `pixels` logical pixels in `color`; it wraps unless told otherwise. Texts from
// files, servers and users show as they are, never as markup.
QLabel* themeLabel(const QString& text, double pixels, QFont::Weight weight, const QColor& color, QWidget* parent,
                   ThemeLabelWrap wrap = ThemeLabelWrap::wrap);

// Sets the colour a widget draws its text in (its window text and text roles).
void setThemeTextColor(QWidget* widget, const QColor& color);

}  // namespace kestrovan
