/*
 * Proposes ways to break a title in two by walking the white space and dashes from left to right,
 * handing each usable split to a callback. Only when no break gives two non-empty lines does it
 * fall back to cutting a long enough text in half. twoLineSplits is the same walk with a callback
 * that collects everything.
 */
#include "app/models/title_line_splits.h"

#include <QRegularExpression>

namespace kestrovan {
namespace {

// Qt's \s leaves out U+FEFF, which titles pasted from other programs may carry as a space.
const QRegularExpression& breakPoints() {
    // A white-space run is one break, but each dash is its own: "a--b" offers "a-" / "-b" and then
    // "a--" / "b".
    static const QRegularExpression expression(QStringLiteral("[\\s\\x{FEFF}]+|[-\\x{2013}\\x{2014}]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// Has to accept U+FEFF as breakPoints does, or a line holding nothing else would pass as
// non-empty.
bool isTitleSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

QString trimmedTitleLine(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isTitleSpace(line.at(start))) ++start;
    while (end > start && isTitleSpace(line.at(end - 1))) --end;
    return line.mid(start, end - start);
}

bool isDash(QStringView match) {
    return match.size() == 1 && (match.at(0) == u'-' || match.at(0) == QChar(0x2013) || match.at(0) == QChar(0x2014));
}

}  // namespace

void visitTwoLineSplits(const QString& text, const std::function<bool(const QString&)>& visit) {
    bool proposed = false;
    auto matches = breakPoints().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        // For "A - B" the three breaks give "A" / "- B", then "A -" / "B" twice, from the dash and
        // from the space after it.
        const QString first = trimmedTitleLine(text.left(isDash(m.capturedView()) ? end : start));
        const QString second = trimmedTitleLine(text.mid(end));
        // Drops breaks at the very start or end of the text, which leave one side empty.
        if (first.isEmpty() || second.isEmpty()) continue;
        proposed = true;
        if (!visit(first + u'\n' + second)) return;
    }
    if (proposed) return;
    // Characters as the reader sees them: a surrogate pair is one.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() < 10) return;
    const auto* data = reinterpret_cast<const char32_t*>(codePoints.constData());
    // An odd count puts the extra character on the second line: 11 code points split into 5 and 6.
    const qsizetype half = codePoints.size() / 2;
    visit(QString::fromUcs4(data, half) + u'\n' + QString::fromUcs4(data + half, codePoints.size() - half));
}

QStringList twoLineSplits(const QString& text) {
    QStringList proposals;
    visitTwoLineSplits(text, [&](const QString& proposal) {
        proposals.append(proposal);
        return true;
    });
    return proposals;
}

}  // namespace kestrovan
