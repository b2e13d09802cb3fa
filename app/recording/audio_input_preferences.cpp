/*
 * Keeps the chosen input device's id in a small JSON file. Having no file means having no
 * preference, so saving an empty choice deletes it. Loading treats every problem, from an
 * unreadable file to a wrong type, as no preference.
 */
#include "app/recording/audio_input_preferences.h"

#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/settings_file.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace kestrovan {

QString AudioInputPreferences::filePath() {
    return appSupportSubdirectory(QStringLiteral("preferences")) + QStringLiteral("/audio_input.json");
}

std::optional<QString> AudioInputPreferences::loadDeviceId() const {
    try {
        const SettingsFileRead read = readSettingsFile(filePath());
        if (read.outcome != SettingsFileRead::Outcome::read) return std::nullopt;
        // With exceptions off, bad JSON yields a discarded value, which the object test below
        // rejects.
        const auto json = nlohmann::json::parse(read.bytes.constData(), read.bytes.constData() + read.bytes.size(),
                                                nullptr, /*allow_exceptions=*/false);
        if (!json.is_object()) return std::nullopt;
        const auto it = json.find("deviceId");
        // The type is tested first because get would throw on a number or null.
        if (it == json.end() || !it->is_string()) return std::nullopt;
        const QString id = QString::fromStdString(it->get<std::string>());
        if (id.isEmpty()) return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

void AudioInputPreferences::saveDeviceId(const std::optional<QString>& deviceId) {
    const QString path = filePath();
    createFolders(QFileInfo(path).absolutePath());
    if (!deviceId || deviceId->isEmpty()) {
        removeFileIfPresent(path);
        return;
    }
    nlohmann::json json = nlohmann::json::object();
    // toStdString gives UTF-8, the encoding dump expects.
    json["deviceId"] = deviceId->toStdString();
    const std::string text = json.dump();
    // A half-written preference would read as none, so it is written beside and renamed into place.
    const QString temporary = path + QStringLiteral(".tmp");
    // The new content is written in full before the rename, so the old preference stays in place
    // until then.
    writeFileDurably(temporary, QByteArray(text.data(), qsizetype(text.size())));
    renameReplacing(temporary, path);
}

}  // namespace kestrovan
