/*
 * Lists the entrance and exit preset names as compile-time tables and tests whether a name is in
 * one of them. Each test compares UTF-8 bytes in a linear search, so table order has no effect.
 * The tables share no name, so one that passes one test fails the other.
 */
#pragma once

#include <QString>

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrovan {

// The preset names an AI title's entrance and exit phases accept. Any other name (an exit name in the
// entrance included) is replaced by the phase's fade when the animation is compiled.
inline constexpr std::array<std::string_view, 45> kTextAiEntranceNames{
    "burnIn", "smokeIn", "splashIn", "freezeIn", "electricIn", "condenseIn", "decodeIn", "glitchIn",
    "laserEtchIn", "drawOnIn", "gravityDropIn", "slamIn", "swingIn", "flipIn", "flipYIn", "spinIn", "popIn",
    "bounceIn", "riseIn", "stampIn", "slideIn", "wipeIn", "shineWipeIn", "irisIn", "blindsIn", "splitIn",
    "fadeIn", "dissolveIn", "blurFadeIn", "flickerIn", "glowBloomIn", "trackingIn", "unfurlIn", "pushIn",
    "typeOnIn", "maskRiseIn", "rollIn", "zoomBlurIn", "motionBlurIn", "gradientWipeIn", "centerWipeIn",
    "lineFadeIn", "wordPunchIn", "wordSwapPopIn", "pixelResolveIn"};

// The size is written by hand, as above. One name too many does not compile, but one too few
// leaves an empty entry at the end, and an empty name would then pass.
inline constexpr std::array<std::string_view, 39> kTextAiExitNames{
    "burnAway", "smokeOut", "dripOut", "meltOut", "shatterOut", "evaporateOut", "electricOut", "encodeOut",
    "glitchOut", "eraseOut", "launchOut", "yankOut", "swingOut", "flipOut", "flipYOut", "spinOut", "popOut",
    "sinkOut", "slideOut", "wipeOut", "irisOut", "splitOut", "fadeOut", "dissolveOut", "blurFadeOut",
    "flickerOut", "glowFadeOut", "trackingOut", "curlOut", "typeOffOut", "maskSinkOut", "rollOut",
    "zoomBlurOut", "motionBlurOut", "gradientWipeOut", "centerWipeOut", "lineFadeOut", "wordPunchOut",
    "pixelDissolveOut"};

// Exact, case-sensitive membership.
inline bool isTextAiEntranceName(const QString& name) {
    // Must be a named local: the view only points into its buffer and would dangle over a
    // temporary.
    const QByteArray utf8 = name.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    return std::find(kTextAiEntranceNames.begin(), kTextAiEntranceNames.end(), view) != kTextAiEntranceNames.end();
}

// "fadeOut" is found; "FadeOut" and "fadeIn" are not.
inline bool isTextAiExitName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    return std::find(kTextAiExitNames.begin(), kTextAiExitNames.end(), view) != kTextAiExitNames.end();
}

}  // namespace kestrovan
