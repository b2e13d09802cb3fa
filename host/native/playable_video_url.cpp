/*
 * Gives a video without a movie extension a second name ending in ".mp4", as a hard or symbolic
 * link in a private folder. Path, size and modification time are joined into a key and the key is
 * mapped to a file name, so an unchanged source finds its earlier link again. An entry already
 * under that name is compared with the source before it is reused or replaced. When the folder or
 * both kinds of link cannot be made, callers get the original path back.
 */
#include "host/native/playable_video_url.h"

#include "app/insta360/insta360_source_path.h"
#include "app/util/private_directory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

constexpr int kMaxNameCharacters = 180;
// With the dash and 16 hex digits this comes to 180 again, the longest length an unhashed name may
// have.
constexpr int kHashedPrefixCharacters = 163;
constexpr int kHashHexDigits = 16;
// A file name holds 255 bytes; the companion adds ".mp4.source-path" and its atomic write a
// ".XXXXXX" of its own while it is written.
constexpr int kMaxNameBytes = 255 - 16 - 7;

bool isMovieExtension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("mp4") || suffix == QLatin1String("mov") || suffix == QLatin1String("m4v");
}

// Works by code point, not UTF-16 unit, so a surrogate pair is kept or replaced as a whole. "/v/a
// b.insv|10|0.0" becomes "-v-a-b-insv-10-0-0". Different keys can map alike, so a name alone does
// not prove which source a link stands for.
QString mappedKey(const QString& key) {
    QString mapped;
    mapped.reserve(key.size());
    for (const char32_t scalar : key.toUcs4()) {
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) mapped += QString::fromUcs4(&scalar, 1);
        else mapped += QLatin1Char('-');
    }
    return mapped;
}

// Offsets of the ends of the user-perceived characters of `text`.
std::vector<qsizetype> graphemeEnds(const QString& text) {
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > 0) ends.push_back(finder.position());
    }
    return ends;
}

QString hashedName(const QString& key, const QString& mapped, const std::vector<qsizetype>& ends) {
    // Hashes the key itself rather than its mapped form, so differences lost in the mapping still
    // count.
    const QString suffix = QLatin1Char('-') + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1)
                                                                      .toHex()
                                                                      .left(kHashHexDigits));
    // Drops whole characters until the bytes fit. The suffix takes 17 of the 232 bytes, so of 163
    // three-byte letters 71 stay (213 bytes); 72 would need 216.
    int keep = std::min<int>(kHashedPrefixCharacters, int(ends.size()));
    while (keep > 0 && mapped.left(ends[size_t(keep) - 1]).toUtf8().size() + suffix.size() > kMaxNameBytes) --keep;
    return (keep > 0 ? mapped.left(ends[size_t(keep) - 1]) : QString()) + suffix;
}

struct SourceAttributes {
    int64_t sizeBytes = 0;
    double modifiedSeconds = 0;
};

// Follows symbolic links, so the values are those of the video itself. On failure both are zero
// and the key ends in "|0|0.0".
SourceAttributes readAttributes(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return {};
    return {int64_t(info.st_size), double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9};
}

// An entry at the link path is reused only when it already stands for this very source: a hard
// link to the same file, or a symbolic link to the source path. Anything else is a stale link or
// another source whose name maps alike, and showing it would show the wrong picture.
bool linksToSource(const QByteArray& link, const QByteArray& source, const QByteArray& absoluteSource) {
    struct stat entry {};
    if (::lstat(link.constData(), &entry) != 0) return false;
    if (S_ISLNK(entry.st_mode)) {
        // One byte more than the reported length: readlink cuts without an error, so a result that
        // fills the buffer may be incomplete and counts as no match.
        QByteArray target(qsizetype(entry.st_size > 0 ? entry.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        return length >= 0 && length < target.size() && target.left(length) == absoluteSource;
    }
    struct stat sourceInfo {};
    if (::stat(source.constData(), &sourceInfo) != 0) return false;
    // Inode numbers are unique only within one device, so both must agree.
    return S_ISREG(entry.st_mode) && entry.st_dev == sourceInfo.st_dev && entry.st_ino == sourceInfo.st_ino;
}

// A failed write is not reported: the link is returned with or without its companion.
void writeCompanion(const QString& linkPath, const QString& sourcePath) {
    QSaveFile companion(linkPath + QStringLiteral(".source-path"));
    if (!companion.open(QIODevice::WriteOnly)) return;
    companion.write(sourcePath.toUtf8());
    companion.commit();
}

}  // namespace

PlayableVideoLinkCalls PlayableVideoLinkCalls::system() {
    return {
        [](const QByteArray& source, const QByteArray& link) {
            // Without the flag, a source that is itself a symbolic link would have that link
            // hard-linked instead of the video.
            return ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, link.constData(), AT_SYMLINK_FOLLOW) == 0;
        },
        [](const QByteArray& target, const QByteArray& link) { return ::symlink(target.constData(), link.constData()) == 0; },
    };
}

QString playableVideoLinkKey(const QString& path, int64_t sizeBytes, double modifiedSeconds) {
    char digits[64];
    // Without a precision, the fewest digits that read back as the same double are written: 12.5
    // gives "12.5", and 12 gives "12", which then gets its ".0". A number too long for the buffer
    // ends as "0.0".
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, modifiedSeconds, std::chars_format::fixed);
    QString seconds = error == std::errc() ? QString::fromLatin1(digits, end - digits) : QStringLiteral("0");
    if (!seconds.contains(QLatin1Char('.'))) seconds += QStringLiteral(".0");
    return path + QLatin1Char('|') + QString::number(sizeBytes) + QLatin1Char('|') + seconds;
}

QString playableVideoLinkName(const QString& key) {
    const QString mapped = mappedKey(key);
    const std::vector<qsizetype> ends = graphemeEnds(mapped);
    // Both limits are needed: 100 three-byte letters pass the first but take 300 bytes.
    if (int(ends.size()) <= kMaxNameCharacters && mapped.toUtf8().size() <= kMaxNameBytes) return mapped;
    return hashedName(key, mapped, ends);
}

QString kestrovanPlayableVideoUrl(const QString& path) {
    return kestrovanPlayableVideoUrl(path, PlayableVideoLinkCalls::system());
}

QString kestrovanPlayableVideoUrl(const QString& path, const PlayableVideoLinkCalls& calls) {
    if (path.isEmpty() || isMovieExtension(path)) return path;
    // The UI believes the companions of this folder only, so it must be ours alone.
    const QString folder = nativePreviewProxyDirectoryPath();
    if (!ensurePrivateDirectory(folder)) return path;

    const QByteArray source = QFile::encodeName(path);
    // A relative target would be resolved from the link's folder, so symbolic links are made, and
    // later compared, with the absolute path.
    const QByteArray absoluteSource = QFile::encodeName(QDir::current().absoluteFilePath(path));
    const SourceAttributes attributes = readAttributes(source);
    const QString key = playableVideoLinkKey(path, attributes.sizeBytes, attributes.modifiedSeconds);
    const QString linkPath = folder + QLatin1Char('/') + playableVideoLinkName(key) + QStringLiteral(".mp4");
    const QByteArray link = QFile::encodeName(linkPath);

    struct stat existing {};
    // lstat also finds a symbolic link whose target is gone; left in place, it would make both
    // link calls fail.
    if (::lstat(link.constData(), &existing) == 0) {
        if (linksToSource(link, source, absoluteSource)) {
            writeCompanion(linkPath, path);
            return linkPath;
        }
        ::unlink(link.constData());
    }
    // The hard link comes first but cannot cross file systems; the symbolic link covers that case.
    // An unset function counts as a refusal.
    if ((calls.hardLink && calls.hardLink(source, link)) || (calls.symbolicLink && calls.symbolicLink(absoluteSource, link))) {
        writeCompanion(linkPath, path);
        return linkPath;
    }
    return path;
}

}  // namespace kestrovan
