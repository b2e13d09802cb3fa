/*
 * Stores the crash reporting choice as a small JSON file and deletes old report data. Reading is
 * strict: once a file exists, only a well-formed one that says so turns reporting on. Writing
 * throws on failure, while removal ignores errors.
 */
#include "app/diagnostics/crash_reporting_preference.h"

#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/settings_file.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kestrovan {

void CrashReportingPreference::removeFolderOrLink(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return;
    // lstat describes the link itself, where stat would describe its target. Links must be handled
    // before the folder case, so that removal never reaches the target's contents.
    if (S_ISLNK(info.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    // Qt removes links inside the folder without descending into them.
    if (S_ISDIR(info.st_mode)) QDir(path).removeRecursively();
}

void CrashReportingPreference::write(const QString& supportDirectory, bool enabled) {
    createFolders(supportDirectory);
    nlohmann::ordered_json preference = nlohmann::ordered_json::object();
    preference["version"] = 1;
    preference["enabled"] = enabled;
    const QString path = supportDirectory + QStringLiteral("/crash-reporting.json");
    // The rename comes last, so a failure while writing the temporary file leaves the previous
    // choice in place.
    writeFileDurably(path + QStringLiteral(".tmp"), QByteArray::fromStdString(preference.dump()));
    renameReplacing(path + QStringLiteral(".tmp"), path);
}

bool CrashReportingPreference::read(const QString& supportDirectory) {
    const QString path = supportDirectory + QStringLiteral("/crash-reporting.json");
    const SettingsFileRead file = readSettingsFile(path);
    switch (file.outcome) {
    case SettingsFileRead::Outcome::missing:
        return true;
    case SettingsFileRead::Outcome::refused:
        qWarning("Ignoring %s: not a regular file of at most %lld bytes", qPrintable(path),
                 static_cast<long long>(kMaxSettingsFileBytes));
        return false;
    case SettingsFileRead::Outcome::failed:
        return false;
    case SettingsFileRead::Outcome::read:
        break;
    }
    const std::string text = file.bytes.toStdString();
    const auto json = parseBoundedJsonOrDiscarded(text);
    // Text that did not parse is not an object either, so it also ends here as off.
    if (!json.is_object()) return false;
    const auto version = json.find("version");
    const auto enabled = json.find("enabled");
    // Compared as a double, so 1 and 1.0 both pass, while 2, 1.5 and the string "1" turn reporting
    // off.
    if (version == json.end() || !version->is_number() || version->get<double>() != 1.0) return false;
    // The type is checked first because get<bool>() throws on any other kind of value, such as
    // "true" in quotes.
    if (enabled == json.end() || !enabled->is_boolean()) return false;
    return enabled->get<bool>();
}

void CrashReportingPreference::removeLeftovers(const QString& supportDirectory) {
    removeFolderOrLink(supportDirectory + QStringLiteral("/native-diagnostics"));
    removeFolderOrLink(supportDirectory + QStringLiteral("/diagnostic-queue"));
    ::unlink(QFile::encodeName(supportDirectory + QStringLiteral("/native-crash-checkpoint.json")).constData());
}

}  // namespace kestrovan
