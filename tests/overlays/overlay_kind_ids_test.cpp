#include "app/overlays/kinds/overlay_kind_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrovan {
namespace {

struct SourceLiteral {
    int line = 0;
    QString text;  // as written between the quotes, escapes left as they are
};

bool identifierChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The string literals of a C++ source, with the line each starts on: comments, character literals and
// numbers (whose digit separators are quotes too) are stepped over, raw strings read to their end.
std::vector<SourceLiteral> stringLiterals(const QString& source) {
    std::vector<SourceLiteral> found;
    const qsizetype n = source.size();
    int line = 1;
    qsizetype i = 0;
    auto skipTo = [&](QStringView end) {
        const qsizetype at = source.indexOf(end, i);
        const qsizetype stop = at < 0 ? n : at + end.size();
        line += static_cast<int>(QStringView(source).mid(i, stop - i).count(u'\n'));
        i = stop;
    };
    auto quoted = [&](QChar quote) {  // from the opening quote; returns what lies between
        const qsizetype start = ++i;
        while (i < n && source[i] != quote && source[i] != u'\n') i += source[i] == u'\\' ? 2 : 1;
        const QString text = source.mid(start, std::min(i, n) - start);
        if (i < n && source[i] == quote) ++i;
        return text;
    };
    while (i < n) {
        const QChar c = source[i];
        const QChar next = i + 1 < n ? source[i + 1] : QChar();
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c == u'/' && next == u'/') {
            i = source.indexOf(u'\n', i);
            if (i < 0) i = n;
        } else if (c == u'/' && next == u'*') {
            i += 2;
            skipTo(u"*/");
        } else if (c.isDigit()) {
            while (i < n && (identifierChar(source[i]) || source[i] == u'.' || source[i] == u'\'' ||
                             ((source[i] == u'+' || source[i] == u'-') && QStringLiteral("eEpP").contains(source[i - 1]))))
                ++i;
        } else if (identifierChar(c)) {
            const qsizetype start = i;
            while (i < n && identifierChar(source[i])) ++i;
            const QStringView word = QStringView(source).mid(start, i - start);
            const bool rawPrefix = word == u"R" || word == u"u8R" || word == u"uR" || word == u"UR" || word == u"LR";
            if (rawPrefix && i < n && source[i] == u'"') {
                const qsizetype open = source.indexOf(u'(', i);
                if (open < 0) break;
                const QString delimiter = source.mid(i + 1, open - i - 1);
                const int startLine = line;
                const qsizetype bodyStart = open + 1;
                i = bodyStart;
                skipTo(QString(u')' + delimiter + u'"'));
                found.push_back({startLine, source.mid(bodyStart, std::max<qsizetype>(0, i - bodyStart - delimiter.size() - 2))});
            }
        } else if (c == u'"') {
            const int startLine = line;
            found.push_back({startLine, quoted(u'"')});
        } else if (c == u'\'') {
            quoted(u'\'');
        } else {
            ++i;
        }
    }
    return found;
}

// Where a kind id may be written outside the kinds folder: the readers of a stored id or key, and
// words that are no kind id but happen to be spelled like one.
struct AllowedId {
    const char* file;  // relative to the source tree
    const char* id;
    const char* why;
};
const AllowedId kAllowedIds[] = {
    {"app/timeline/overlay_clip.cpp", "stopwatch", "a stored clip's stopwatch object and the id that gets the default one"},
    {"app/models/snow_overlay_settings.cpp", "snowSlopeAngle", "the project file's key of the slope angle record"},
    {"app/models/overlay_catalog.cpp", "map", "the Maps category's icon name"},
};

QSet<QString> registeredKindIds() {
    QSet<QString> ids;
    for (const OverlayKind* kind : overlayKinds()) ids.insert(kind->definition.id);
    return ids;
}

QString allowanceKey(const QString& file, const QString& id) { return file + QLatin1Char(' ') + id; }

QString readSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

TEST(OverlayKindIds, StringLiteralsAreFoundWithTheirLinesAndNothingElseIs) {
    struct Case {
        const char* source;
        std::vector<std::pair<int, const char*>> literals;
    };
    const Case cases[] = {
        {"f(\"map\");\n", {{1, "map"}}},
        {"// \"map\" in a comment\n/* and \"map\"\n here */ g(u\"heading\");\n", {{3, "heading"}}},
        {"char q = '\"'; int n = 1'000'000; h(\"lapTimer\");\n", {{1, "lapTimer"}}},
        {"auto s = R\"x(a \"quoted\" map)x\";\nk(QStringLiteral(\"stopwatch\"));\n", {{1, "a \"quoted\" map"}, {2, "stopwatch"}}},
        {"const char* e = \"say \\\"hi\\\"\";\n\n m(\"textOverlay\")", {{1, "say \\\"hi\\\""}, {3, "textOverlay"}}},
        {"u8R\"-(one )\"\ntwo)-\" f(\"map\");\n", {{1, "one )\"\ntwo"}, {2, "map"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, std::string>> got;
        for (const SourceLiteral& literal : stringLiterals(QString::fromUtf8(c.source))) got.emplace_back(literal.line, literal.text.toStdString());
        std::vector<std::pair<int, std::string>> want;
        for (const auto& [line, text] : c.literals) want.emplace_back(line, text);
        EXPECT_EQ(got, want) << c.source;
    }
}

// An overlay kind's id is written once, in its kind file: everything else asks the registry, names the
// kind's constant, or reads the id from a stored file. A new literal outside the kinds folder is named
// here with its file and line; an allowance whose file no longer writes the id is named too.
TEST(OverlayKindIds, OnlyTheKindsFolderAndTheStoredIdReadersWriteAKindId) {
    const QSet<QString> ids = registeredKindIds();
    ASSERT_GE(ids.size(), 20);
    const QDir root(QStringLiteral(KESTROVAN_SOURCE_DIR));
    QSet<QString> allowedUsed;
    QStringList misplaced;
    int scanned = 0;
    for (const char* top : {"app", "host", "engine"}) {
        QDirIterator files(root.filePath(QString::fromLatin1(top)), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString relative = root.relativeFilePath(files.next());
            if (relative.startsWith(QLatin1String("app/overlays/kinds/"))) continue;
            ++scanned;
            for (const SourceLiteral& literal : stringLiterals(readSource(root.filePath(relative)))) {
                if (!ids.contains(literal.text)) continue;
                bool allowed = false;
                for (const AllowedId& a : kAllowedIds) {
                    if (relative == QLatin1String(a.file) && literal.text == QLatin1String(a.id)) {
                        allowed = true;
                        allowedUsed.insert(allowanceKey(relative, literal.text));
                    }
                }
                if (!allowed) misplaced << QStringLiteral("%1:%2 writes the kind id \"%3\"").arg(relative).arg(literal.line).arg(literal.text);
            }
        }
    }
    misplaced.sort();
    EXPECT_GT(scanned, 500);
    EXPECT_TRUE(misplaced.isEmpty()) << "ask the registry or use the kind's id constant instead:\n"
                                     << misplaced.join(u'\n').toStdString();
    for (const AllowedId& a : kAllowedIds) {
        EXPECT_TRUE(ids.contains(QLatin1String(a.id))) << a.id << " is no kind id any more";
        EXPECT_TRUE(allowedUsed.contains(allowanceKey(QString::fromLatin1(a.file), QString::fromLatin1(a.id))))
            << a.file << " no longer writes \"" << a.id << "\" (" << a.why << "): drop its allowance";
    }
}

}  // namespace
}  // namespace kestrovan
