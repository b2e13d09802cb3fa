/*
 * Decides at start-up whether the preview may decode on the GPU, from a stored mode and a marker
 * file. markGpuAttempt leaves the marker and clearGpuAttempt removes it, so a marker still there
 * at the next decide tells of an attempt that was not completed. Only the marker's existence
 * counts, not its content.
 */
#include "app/preview/preview_decode_preferences.h"

#include "app/util/app_support_paths.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/settings_file.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

namespace kestrovan {

QString PreviewDecodePreferences::baseDirectory() { return appSupportSubdirectory(QStringLiteral("preferences")); }

QString PreviewDecodePreferences::modeFilePath() { return baseDirectory() + QStringLiteral("/preview_decode.json"); }

QString PreviewDecodePreferences::markerFilePath() {
    return baseDirectory() + QStringLiteral("/preview_gpu_attempt.lock");
}

PreviewDecodeMode PreviewDecodePreferences::loadMode() {
    try {
        // Read at start-up before any window: a FIFO or device under this name must not hold it up.
        const SettingsFileRead read = readSettingsFile(modeFilePath());
        if (read.outcome != SettingsFileRead::Outcome::read) return PreviewDecodeMode::automatic;
        const auto json =
            parseBoundedJsonOrDiscarded(std::string_view(read.bytes.constData(), std::size_t(read.bytes.size())));
        if (!json.is_object()) return PreviewDecodeMode::automatic;
        const auto it = json.find("mode");
        if (it == json.end() || !it->is_string()) return PreviewDecodeMode::automatic;
        // These names must match what saveModeSync writes. "auto" and any unknown name fall
        // through to automatic.
        const auto& name = it->get_ref<const std::string&>();
        if (name == "on") return PreviewDecodeMode::on;
        if (name == "off") return PreviewDecodeMode::off;
    } catch (...) {
    }
    return PreviewDecodeMode::automatic;
}

void PreviewDecodePreferences::saveModeSync(PreviewDecodeMode mode) {
    // The folder has to exist before the file is written, and an error from either step reaches
    // the caller.
    createFolders(baseDirectory());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["mode"] = std::string(toName(mode));
    const std::string text = json.dump();
    writeFileDurably(modeFilePath(), QByteArray(text.data(), qsizetype(text.size())));
}

// The file is written on the calling thread; a failure surfaces when the task is awaited.
QCoro::Task<void> PreviewDecodePreferences::saveMode(PreviewDecodeMode mode) {
    saveModeSync(mode);
    co_return;
}

PreviewDecodeDecision PreviewDecodePreferences::decide() {
    switch (loadMode()) {
    case PreviewDecodeMode::off:
        clearGpuAttemptSync();
        return {.useGpu = false};
    case PreviewDecodeMode::on:
        // The marker is neither read nor removed here, so one left behind sends the first later
        // auto run to the CPU.
        return {.useGpu = true};
    case PreviewDecodeMode::automatic:
        break;
    }
    // A failed check counts as no marker, which means the GPU is tried.
    bool markerFound = false;
    try {
        markerFound = pathExists(markerFilePath());
    } catch (...) {
    }
    if (markerFound) {
        clearGpuAttemptSync();
        return {.useGpu = false};
    }
    return {.useGpu = true};
}

void PreviewDecodePreferences::markGpuAttempt() {
    try {
        createFolders(baseDirectory());
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // If this write fails, the attempt goes on without a marker, and a crash would not send
        // the next run to the CPU.
        writeFileDurably(markerFilePath(), stamp.toUtf8());
    } catch (...) {
    }
}

void PreviewDecodePreferences::clearGpuAttemptSync() {
    try {
        // A marker that cannot be removed stays, so the next auto run decodes on the CPU again.
        removeFileIfPresent(markerFilePath());
    } catch (...) {
    }
}

QCoro::Task<void> PreviewDecodePreferences::clearGpuAttempt() {
    clearGpuAttemptSync();
    co_return;
}

}  // namespace kestrovan
