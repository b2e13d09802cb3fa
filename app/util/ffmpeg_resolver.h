#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// Finds the ffmpeg and ffprobe executables for the probes and decoders that need an exact path.
// Order: FFMPEG_BINARY_PATH, the copy bundled with the install, then the search path. A found
// ffmpeg is remembered for as long as its file exists. Safe on any thread; never throws.
class FfmpegResolver {
public:
    static std::optional<QString> resolveFfmpeg();
    // The ffprobe beside the resolved ffmpeg, else the one on the search path; not remembered.
    static std::optional<QString> resolveFfprobe();

    static void clearCacheForTesting();
};

// The ffmpeg bundled with the install: <prefix>/libexec/kestrovan/ffmpeg.
QString packagedFfmpegPath();

// The first executable file named `name` in the folders of PATH, as "which" would find it.
std::optional<QString> findOnSearchPath(const QString& name);

// Whether a regular file (or a link to one) exists at `path`; relative paths start at the
// working folder.
bool isExistingFile(const QString& path);

}  // namespace kestrovan
