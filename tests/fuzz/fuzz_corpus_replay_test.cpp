// Every fuzz target runs its seeds and every input kept under tests/fuzz/regressions/<target>/ (each
// once crashed, hung or tripped a sanitizer) on every build, without the fuzzing toolchain.

#include "tests/fuzz/fuzz_mutator.h"
#include "tests/fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace kestrovan::fuzz {
namespace {

// Each name serves three times: to find the registered target, as its folder under regressions,
// and as the end of the test's name. GoogleTest allows only letters, digits and underscores there.
// A target that isn't listed is not replayed by this suite.
const char* const kFuzzTargetNames[] = {"mp4_boxes",    "insta360_trailer", "container_probes", "gpx",
                                        "telemetry_document", "project_document", "text_title", "composition_plan",
                                        "channel_arguments", "http_answers", "settings_files", "tool_reports",
                                        "update_status", "ai_text_answers", "ai_music_answers", "brief_stream",
                                        "map_tile_manifest", "diagnostic_queue"};

class FuzzCorpusReplay : public ::testing::TestWithParam<const char*> {};

// Nothing is checked about what a target makes of its input: coming back from run() is the pass. A
// crash or a sanitizer report ends the test program itself.
TEST_P(FuzzCorpusReplay, SeedsAndKeptFindingsReadCleanly) {
    const FuzzTarget* target = findFuzzTarget(GetParam());
    ASSERT_NE(target, nullptr) << "no fuzz target is registered under " << GetParam();
    const std::vector<QByteArray> seeds = target->seeds();
    ASSERT_FALSE(seeds.empty());
    for (const QByteArray& seed : seeds)
        target->run(reinterpret_cast<const uint8_t*>(seed.constData()), size_t(seed.size()));

    // A target without kept inputs needs no folder, since listing a missing one gives no names.
    // Sorting by name keeps the order the same on every machine.
    const QDir kept(QStringLiteral(KESTROVAN_SOURCE_DIR "/tests/fuzz/regressions/") + QString::fromLatin1(GetParam()));
    for (const QString& name : kept.entryList(QDir::Files, QDir::Name)) {
        QFile file(kept.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray input = file.readAll();
        // Names the input in any failure reported while the target runs on it.
        SCOPED_TRACE(name.toStdString());
        target->run(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay, ::testing::ValuesIn(kFuzzTargetNames),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Takes the place of LLVMFuzzerMutate, which fuzz_main.cpp passes and libFuzzer supplies. It
// leaves the bytes alone, so any change of size comes from mutateStructured.
size_t keepBytesAsTheyAre(uint8_t*, size_t size, size_t) { return size; }

// The mutator writes into libFuzzer's buffer: it must never grow an input past the buffer's size.
TEST(FuzzMutator, StructuredChangesStayWithinTheBuffer) {
    for (const char* name : {"mp4_boxes", "telemetry_document"}) {
        const FuzzTarget* target = findFuzzTarget(name);
        ASSERT_NE(target, nullptr);
        for (const QByteArray& seed : target->seeds()) {
            for (unsigned int round = 0; round < 300; ++round) {
                // Round 0 leaves no room to grow at all, and each round adds 37 bytes, up to 299 x
                // 37 = 11,063 in the last.
                const size_t maxSize = size_t(seed.size()) + round * 37;
                // The 64 bytes past maxSize are a guard strip filled with 0xAB. The mutator is
                // told only of maxSize, so a changed guard byte means it wrote too far, even if
                // the size it returned was within bounds.
                std::vector<uint8_t> buffer(maxSize + 64, 0xAB);
                std::memcpy(buffer.data(), seed.constData(), size_t(seed.size()));
                const size_t size =
                    mutateStructured(target->shape, buffer.data(), size_t(seed.size()), maxSize, round, &keepBytesAsTheyAre);
                ASSERT_LE(size, maxSize);
                for (size_t i = maxSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << "written past the buffer";
            }
        }
    }
}

}  // namespace
}  // namespace kestrovan::fuzz
