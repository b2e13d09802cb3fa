/*
 * Keeps the process-wide list of fuzz targets and the scratch folder they write to, and turns a
 * failed check into an exception.
 */
#include "tests/fuzz/fuzz_support.h"

#include "tests/fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace kestrovan::fuzz {

std::vector<FuzzTarget>& fuzzTargets() {
    // Created on first use, so registrations that run during static initialization of other files
    // find a constructed vector, whatever their order.
    static std::vector<FuzzTarget> targets;
    return targets;
}

const FuzzTarget* findFuzzTarget(const std::string& name) {
    // The returned pointer points into the vector, so a later registration may invalidate it.
    for (const FuzzTarget& target : fuzzTargets())
        if (name == target.name) return &target;
    return nullptr;
}

void fuzzInvariantBroken(const char* target, const char* condition, int line) {
    const std::string text = std::string(target) + ": broken promise at line " + std::to_string(line) + ": " + condition;
    // Printed before the throw, so the text is on stderr even if nothing catches the exception.
    std::fprintf(stderr, "%s\n", text.c_str());
    throw FuzzInvariantError(text);
}

QString fuzzScratchFolder() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kestrovan-fuzz-XXXXXX"));
    return folder.path();
}

QString writeScratchFile(const QString& name, const QByteArray& bytes) {
    const QString path = fuzzScratchFolder() + QLatin1Char('/') + name;
    // The name may contain subfolders, which must exist before the file can be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the fuzz input");
    file.write(bytes);
    return path;
}

QByteArray selectorSeed(int reader, const QByteArray& input) {
    return QByteArray(1, static_cast<char>(reader)) + input;
}

}  // namespace kestrovan::fuzz
