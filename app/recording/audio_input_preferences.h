#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// The chosen audio input, kept across restarts in "<support>/preferences/audio_input.json".
class AudioInputPreferences {
public:
    virtual ~AudioInputPreferences() = default;
    static QString filePath();
    // None when the file is missing, unreadable or not an object with a non-empty text "deviceId".
    virtual std::optional<QString> loadDeviceId() const;
    // None or an empty id deletes the file; failures of the write reach the caller.
    virtual void saveDeviceId(const std::optional<QString>& deviceId);
};

}  // namespace kestrovan
