// The entry of one libFuzzer program: the target linked into it, a Qt application on the offscreen
// platform for the readers that paint or take Qt values, and the structure-aware mutator.

#include "tests/fuzz/fuzz_mutator.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

using kestrovan::fuzz::FuzzTarget;

namespace {

const FuzzTarget& linkedFuzzTarget() {
    static const FuzzTarget* target = [] {
        if (kestrovan::fuzz::fuzzTargets().size() != 1) {
            std::fprintf(stderr, "a fuzz program links exactly one target\n");
            std::abort();
        }
        return &kestrovan::fuzz::fuzzTargets().front();
    }();
    return *target;
}

// KESTROVAN_FUZZ_WRITE_SEEDS=<folder>: the target's seeds are written there and the program ends.
void writeSeedsIfAsked() {
    const QString folder = qEnvironmentVariable("KESTROVAN_FUZZ_WRITE_SEEDS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    int index = 0;
    for (const QByteArray& seed : linkedFuzzTarget().seeds()) {
        QFile file(QStringLiteral("%1/seed-%2").arg(folder).arg(index++, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
        file.write(seed);
    }
    std::exit(0);
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    static QGuiApplication application(qtArgc, qtArgv);
    (void)kestrovan::fuzz::fuzzScratchFolder();
    writeSeedsIfAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    linkedFuzzTarget().run(data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return kestrovan::fuzz::mutateStructured(linkedFuzzTarget().shape, data, size, maxSize, seed, &LLVMFuzzerMutate);
}
