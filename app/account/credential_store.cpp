/*
 * Keeps the session text in one file inside a private folder. read() gives the text only after the
 * folder, the kind of file and its owner have passed their checks, and otherwise answers none.
 * write() puts the whole text into a temporary file beside the real one and renames it into place,
 * so a reader finds the old text or the new one.
 */
#include "app/account/credential_store.h"

#include "app/util/durable_files.h"
#include "app/util/private_directory.h"
#include "app/util/settings_file.h"

#include <QFile>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {

// "/data/app//" becomes "/data/app"; a lone "/" is kept.
FileCredentialStore::FileCredentialStore(QString supportDirectory) : supportDirectory_(std::move(supportDirectory)) {
    while (supportDirectory_.size() > 1 && supportDirectory_.endsWith(QLatin1Char('/'))) supportDirectory_.chop(1);
}

QString FileCredentialStore::folderPath() const { return supportDirectory_ + QStringLiteral("/credentials"); }

QString FileCredentialStore::filePath() const { return folderPath() + QStringLiteral("/session.json"); }

std::optional<QByteArray> FileCredentialStore::read() {
    if (!isPrivateDirectory(folderPath()) || !isPlainFile(filePath())) return std::nullopt;
    struct stat info {};
    // lstat does not follow links, so the owner compared is that of the entry itself.
    if (::lstat(QFile::encodeName(filePath()).constData(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
    // Within the settings size cap and never blocking: anything else reads as no stored session.
    SettingsFileRead read = readSettingsFile(filePath());
    if (read.outcome != SettingsFileRead::Outcome::read) return std::nullopt;
    return std::move(read.bytes);
}

void FileCredentialStore::write(const QByteArray& text) {
    if (!ensurePrivateDirectory(folderPath())) throw std::runtime_error("The credentials folder is not private to this user");
    const QString temporary = filePath() + QStringLiteral(".tmp");
    // An interrupted write can leave this file behind.
    removeFileIfPresent(temporary);
    writeFileDurably(temporary, text, 0600);
    renameReplacing(temporary, filePath());
}

void FileCredentialStore::remove() {
    // The temporary file may hold a session text too, so signing out has to remove both.
    removeFileIfPresent(filePath() + QStringLiteral(".tmp"));
    removeFileIfPresent(filePath());
}

}  // namespace kestrovan
