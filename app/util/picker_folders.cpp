#include "app/util/picker_folders.h"

#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"
#include "app/util/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <exception>

namespace kestrovan {
namespace {

QString pickerFoldersPath() {
    return appSupportSubdirectory(QStringLiteral("preferences")) + QStringLiteral("/picker_folders.json");
}

// The stored folders by kind; an unreadable or foreign file reads as none. `replaceable` is cleared when a
// file is there that could not be read (too large, no plain file, a read error): it may hold other
// kinds' folders, so it must not be replaced by a file of one kind.
nlohmann::json readPickerFolders(bool* replaceable = nullptr) {
    const SettingsFileRead read = readSettingsFile(pickerFoldersPath());
    if (replaceable) {
        *replaceable = read.outcome == SettingsFileRead::Outcome::read || read.outcome == SettingsFileRead::Outcome::missing;
    }
    if (read.outcome != SettingsFileRead::Outcome::read) return nlohmann::json::object();
    nlohmann::json json = nlohmann::json::parse(read.bytes.constData(), read.bytes.constData() + read.bytes.size(), nullptr,
                                                /*allow_exceptions=*/false);
    return json.is_object() ? json : nlohmann::json::object();
}

// A folder a picker can open in: one it may list and enter.
bool isFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

}  // namespace

QString pickerStartFolder(const std::optional<QString>& remembered, const QString& videos, const QString& home) {
    if (remembered && isFolder(*remembered)) return *remembered;
    if (isFolder(videos)) return videos;
    return home;
}

QString pickerStartFolder(const QString& kind) {
    std::optional<QString> remembered;
    const nlohmann::json folders = readPickerFolders();
    if (const auto it = folders.find(kind.toStdString()); it != folders.end() && it->is_string())
        remembered = QString::fromStdString(it->get<std::string>());
    return pickerStartFolder(remembered, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation), QDir::homePath());
}

void rememberPickerFolder(const QString& kind, const QString& picked) {
    if (kind.isEmpty() || picked.isEmpty()) return;
    const QFileInfo info(picked);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    try {
        bool replaceable = true;
        nlohmann::json folders = readPickerFolders(&replaceable);
        if (!replaceable) {
            qWarning("Could not keep the picker folder: the stored picker folders cannot be read and are left as they are");
            return;
        }
        const std::string key = kind.toStdString();
        if (folders.contains(key) && folders[key] == folder.toStdString()) return;
        folders[key] = folder.toStdString();
        const QString path = pickerFoldersPath();
        createFolders(QFileInfo(path).absolutePath());
        const std::string text = folders.dump();
        const QString temporary = path + QStringLiteral(".tmp");
        writeFileDurably(temporary, QByteArray(text.data(), qsizetype(text.size())));
        renameReplacing(temporary, path);
    } catch (const std::exception& error) {
        qWarning("Could not keep the picker folder: %s", error.what());
    }
}

}  // namespace kestrovan
