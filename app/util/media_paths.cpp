/*
 * Cuts paths at their last separator as plain text, and uses that to look for a clip's second-lens
 * file, which is answered only when both files exist on disk.
 */
#include "app/util/media_paths.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace kestrovan {
namespace {

// Gives -1 when neither separator occurs, so that adding 1 makes the name start at index 0.
qsizetype lastSeparator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

}  // namespace

QString fileNameOfPath(const QString& path) { return path.mid(lastSeparator(path) + 1); }

QString replacePathFileName(const QString& path, const QString& name) {
    const qsizetype at = lastSeparator(path);
    return at < 0 ? name : path.left(at + 1) + name;
}

std::optional<QString> pairedInsta360LensPath(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    static const QRegularExpression lensName(QStringLiteral("^VID_(\\d{8}_\\d{6})_00_(\\d+)\\.insv$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto match = lensName.match(fileNameOfPath(path));
    if (!match.hasMatch()) return std::nullopt;
    // The digits are carried over unchanged: VID_12345678_123456_00_007.insv leads to
    // VID_12345678_123456_10_007.insv. A name that already has _10_ does not match above and gives
    // nothing.
    const QString partner = replacePathFileName(
        path, QStringLiteral("VID_") + match.captured(1) + QStringLiteral("_10_") + match.captured(2) + QStringLiteral(".insv"));
    if (!QFileInfo(partner).isFile()) return std::nullopt;
    return partner;
}

}  // namespace kestrovan
