#pragma once

// Audio tracks, audio clips and the sources of sound a project keeps. Compared by identity only
// (no operator==): code that must know whether content changed compares JSON texts.

#include "app/util/enum_names.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrovan {

struct AudioTrack {
    QString id;
    QString name = QStringLiteral("Audio");
    bool muted = false;
    double volume = 1;  // gain factor, read clamped to 0..4

    struct Changes {
        std::optional<QString> name;
        std::optional<bool> muted;
        std::optional<double> volume;
    };
    AudioTrack copyWith(const Changes& c) const;  // id kept, nothing clamped

    static AudioTrack fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

struct AudioClip {
    QString id;
    QString trackId;
    QString assetId;
    double timelineStartMs = 0;
    double sourceStartMs = 0;
    double durationMs = 0;
    bool muted = false;
    double volume = 1;  // gain factor, read clamped to 0..4
    int fadeInMs = 0;
    int fadeOutMs = 0;
    std::optional<QString> name;
    std::optional<QString> linkedVideoClipId;  // the video clip whose sound this clip carries

    struct Changes {
        std::optional<QString> trackId;
        std::optional<double> timelineStartMs, sourceStartMs, durationMs;
        std::optional<bool> muted;
        std::optional<double> volume;
        std::optional<int> fadeInMs, fadeOutMs;
        std::optional<QString> name;
    };
    AudioClip copyWith(const Changes& c) const;  // id, assetId and linkedVideoClipId kept

    static AudioClip fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

enum class AudioAssetKind { importedFile, videoStream, recording, generatedAi };
template <>
struct EnumNames<AudioAssetKind> {
    static constexpr std::array<std::string_view, 4> names{"importedFile", "videoStream", "recording", "generatedAi"};
};

struct AudioAsset {
    QString id;
    AudioAssetKind kind = AudioAssetKind::importedFile;
    QString sourcePath;                         // for videoStream, the video file
    std::optional<QString> sourceVideoAssetId;  // for videoStream, the MediaAsset the sound comes from
    int streamIndex = 0;
    int64_t durationMs = 0;
    int sampleRate = 48000;
    int channelCount = 2;
    std::optional<QString> waveformSidecarPath;
    std::optional<QString> teleprompterScript;
    std::optional<int> teleprompterWordsPerMinute;
    int64_t fileSizeBytes = 0;
    int64_t fileMtimeMs = 0;
    std::optional<QString> aiMediaId;  // for generatedAi, the track's id in the AI library
    std::optional<QString> aiModel;
    std::optional<QString> aiPrompt;

    // The same sound found at another place (missing-media relink).
    AudioAsset relinked(const QString& newSourcePath, int64_t newFileSizeBytes, int64_t newFileMtimeMs) const;

    static AudioAsset fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// Whether the file's extension is one the sound import takes (letter case aside).
bool isSupportedAudioPath(const QString& path);
// The text after the last dot, lower-cased; empty without a dot.
QString audioFileExtension(const QString& path);

}  // namespace kestrovan
