/*
 * Reduces a version text to its three numbers, refusing any text of another shape.
 */
#include "app/util/semver.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrovan {

std::optional<QString> normalizeSemver(const QString& text) {
    // The suffix may hold line breaks, so the dot has to match them too.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:[-+].*)?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    QStringList parts;
    for (int group = 1; group <= 3; ++group) {
        bool ok = false;
        const qlonglong value = match.captured(group).toLongLong(&ok);
        // A number too large for 64 bits refuses the whole text.
        if (!ok) return std::nullopt;
        parts << QString::number(value);
    }
    return parts.join(QLatin1Char('.'));
}

}  // namespace kestrovan
