#pragma once

// Camera files that are MP4 containers under another extension (Insta360 ".insv", GoPro ".360") are
// opened through a link with an ".mp4" name in the native-preview link folder, beside a
// "<link>.source-path" companion naming the source. Movie extensions pass through untouched.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace kestrovan {

// The two ways of making a link, replaceable so tests can refuse them or stand in for another disk.
// Each answers true on success and leaves errno set on failure.
struct PlayableVideoLinkCalls {
    // A hard link to the file behind `source` (links in the source path are followed).
    std::function<bool(const QByteArray& source, const QByteArray& link)> hardLink;
    std::function<bool(const QByteArray& target, const QByteArray& link)> symbolicLink;

    static PlayableVideoLinkCalls system();
};

// The path to open for `path`: `path` itself for ".mp4", ".mov" and ".m4v" (any case) and whenever
// no link can be made, else the link. Never fails; safe from any thread.
QString kestrovanPlayableVideoUrl(const QString& path);
QString kestrovanPlayableVideoUrl(const QString& path, const PlayableVideoLinkCalls& calls);

// "path|size|modification seconds", the seconds in their shortest exact form with a fraction ("0.0").
QString playableVideoLinkKey(const QString& path, int64_t sizeBytes, double modifiedSeconds);
// The link's name without ".mp4": letters, marks and digits of the key kept, everything else "-".
// Keys longer than 180 characters (or too long in bytes for a file name) end in "-" and 16 hex digits
// of the key's SHA-1, so two long paths never share a link.
QString playableVideoLinkName(const QString& key);

}  // namespace kestrovan
