// The build refuses a task that is called and thrown away (app/util/task_nodiscard.h); this reads the
// sources for the ways around it the compiler accepts: a cast to void, std::ignore, a task marked
// [[maybe_unused]], and a task kept in a local that is never awaited or handed on.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace kestrovan {
namespace {

// The names of the functions and callbacks the sources declare as giving a task.
QSet<QString> taskGivingNames(const QString& source) {
    QSet<QString> names;
    static const QRegularExpression function(QStringLiteral(R"(QCoro::Task<[^;{}()]*>\s+(?:\w+::)*(\w+)\s*\()"));
    static const QRegularExpression callback(QStringLiteral(R"(std::function<QCoro::Task<[^;{}]*?>\([^;{}]*?\)>\s+(\w+))"));
    for (const QRegularExpression* pattern : {&function, &callback})
        for (auto it = pattern->globalMatch(source); it.hasNext();) names.insert(it.next().captured(1));
    return names;
}

// The identifier called last before the first '(' of `expression` ("a->b.c(" gives "c").
QString calledName(const QString& expression) {
    static const QRegularExpression call(QStringLiteral(R"(^[\s(]*([\w:.>-]*?)(\w+)\s*\()"));
    const QRegularExpressionMatch m = call.match(expression);
    return m.hasMatch() ? m.captured(2) : QString();
}

// One line per task `source` lets go of where the compiler cannot see it.
QStringList letGoTasks(const QString& source, const QSet<QString>& taskNames) {
    QStringList found;
    auto lineOf = [&](qsizetype at) { return source.left(at).count(QLatin1Char('\n')) + 1; };

    static const QRegularExpression castAway(QStringLiteral(R"((\(void\)|static_cast<void>\(|std::ignore\s*=))"));
    for (auto it = castAway.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString called = calledName(source.mid(m.capturedEnd(), 300));
        if (taskNames.contains(called))
            found << QStringLiteral("line %1: a task of %2 cast away").arg(lineOf(m.capturedStart())).arg(called);
    }

    static const QRegularExpression unused(QStringLiteral(R"(\[\[maybe_unused\]\]\s*(?:const\s+)?QCoro::Task)"));
    for (auto it = unused.globalMatch(source); it.hasNext();)
        found << QStringLiteral("line %1: a task marked unused").arg(lineOf(it.next().capturedStart()));

    // A task kept in a local: its name must come again (awaited, moved on, returned).
    static const QRegularExpression kept(QStringLiteral(R"(QCoro::Task<[^;{}()]*>\s+(\w+)\s*=[^=])"));
    for (auto it = kept.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        const QRegularExpression again(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(name)));
        const QString rest = source.mid(m.capturedEnd(), 4000);
        const qsizetype statementEnd = rest.indexOf(QLatin1Char(';'));
        if (!again.match(rest.mid(statementEnd + 1)).hasMatch())
            found << QStringLiteral("line %1: task %2 is never awaited or handed on").arg(lineOf(m.capturedStart())).arg(name);
    }
    return found;
}

TEST(TaskSources, TheReaderFindsEveryWayAroundTheBuildsCheck) {
    const QString declarations = QStringLiteral(
        "QCoro::Task<void> save();\n"
        "QCoro::Task<std::optional<QString>> Dialog::ask(QWidget* parent);\n"
        "std::function<QCoro::Task<>(double ms)> seek;\n"
        "bool strictJsonText(const Json& j);\n");
    const QSet<QString> names = taskGivingNames(declarations);
    EXPECT_EQ(names, (QSet<QString>{"save", "ask", "seek"}));

    struct Case {
        const char* source;
        int found;
    } cases[] = {
        {"(void)save();", 1},
        {"(void)dialog->ask(this);", 1},
        {"static_cast<void>(callbacks.seek(10));", 1},
        {"std::ignore = save();", 1},
        {"[[maybe_unused]] QCoro::Task<void> t = save();", 2},  // marked, and never used
        {"QCoro::Task<void> saving = save();\n  return;", 1},
        {"QCoro::Task<void> saving = save();\n  co_await saving;", 0},
        {"QCoro::Task<void> saving = save();\n  runInBackground(std::move(saving), \"Saving\");", 0},
        {"(void)strictJsonText(j);", 0},  // not a task
        {"runInBackground(save(), \"Saving\");", 0},
        {"if (a == b) (void)x;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(letGoTasks(QString::fromUtf8(c.source), names).size(), c.found)
            << letGoTasks(QString::fromUtf8(c.source), names).join("; ").toStdString();
    }
}

QString sourceText(const QString& relativePath) {
    QFile file(QDir(QStringLiteral(KESTROVAN_SOURCE_DIR)).filePath(relativePath));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(TaskSources, EverySourceIsBuiltWithTheCheck) {
    // The declaration ahead of every product source, the warning made an error, and the tests' own
    // precompiled header (which must come first in their sources) reading the declaration too.
    const QString top = sourceText(QStringLiteral("CMakeLists.txt"));
    EXPECT_TRUE(top.contains(QStringLiteral("-include${CMAKE_SOURCE_DIR}/app/util/task_nodiscard.h")));
    EXPECT_TRUE(top.contains(QStringLiteral("-Werror=unused-result")));
    EXPECT_TRUE(sourceText(QStringLiteral("tests/support/test_precompiled.h")).contains(QStringLiteral("#include \"app/util/task_nodiscard.h\"")));
    EXPECT_TRUE(sourceText(QStringLiteral("app/util/task_nodiscard.h")).contains(QStringLiteral("class [[nodiscard(")));
}

TEST(TaskSources, NoTaskIsLetGoAroundTheBuildsCheck) {
    const QDir root(QStringLiteral(KESTROVAN_SOURCE_DIR));
    QHash<QString, QString> sources;
    for (const char* top : {"app", "host", "engine", "server"}) {
        QDirIterator it(root.filePath(QString::fromLatin1(top)), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            sources.insert(root.relativeFilePath(path), QString::fromUtf8(file.readAll()));
        }
    }
    ASSERT_GT(sources.size(), 100);
    QSet<QString> names;
    for (const QString& source : std::as_const(sources)) names.unite(taskGivingNames(source));
    ASSERT_TRUE(names.contains(QStringLiteral("runInBackground")) || names.contains(QStringLiteral("seekPreview")));

    QStringList found;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // The one place a task is let go on purpose: runInBackground's own.
        if (it.key() == QLatin1String("app/util/background_task.cpp")) continue;
        for (const QString& line : letGoTasks(it.value(), names)) found << it.key() + QLatin1Char(' ') + line;
    }
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

}  // namespace
}  // namespace kestrovan
