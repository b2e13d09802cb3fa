#pragma once

// A fuzz target feeds bytes to one of the editor's readers of outside input, exactly as the editor
// calls it, and checks only what always holds: the reader returns or throws its own error type, and
// what it returns keeps its invariants. The same target body serves the libFuzzer programs (the fuzz
// build, ./scripts/fuzz.sh) and the replay of the seed corpus and the kept regressions in the tests.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrovan::fuzz {

// What the structure-aware mutator may do with an input besides plain byte changes.
enum class InputShape {
    bytes,  // no known structure
    boxes,  // ISO media boxes (size, type, payload), possibly after a leading selector byte
    json,   // a JSON document, possibly after a leading selector byte
};

struct FuzzTarget {
    const char* name;
    InputShape shape;
    void (*run)(const uint8_t* data, size_t size);
    std::vector<QByteArray> (*seeds)();
};

std::vector<FuzzTarget>& fuzzTargets();
const FuzzTarget* findFuzzTarget(const std::string& name);

struct FuzzTargetRegistration {
    explicit FuzzTargetRegistration(FuzzTarget target) { fuzzTargets().push_back(target); }
};

// A reader broke a promise about its result: a finding, like a crash. It is thrown past the reader's own
// errors, so libFuzzer stops on it and the replay test fails with its text.
class FuzzInvariantError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void fuzzInvariantBroken(const char* target, const char* condition, int line);

}  // namespace kestrovan::fuzz

#define KESTROVAN_FUZZ_CHECK(target, condition)                                                       \
    do {                                                                                             \
        if (!(condition)) ::kestrovan::fuzz::fuzzInvariantBroken(target, #condition, __LINE__);      \
    } while (0)

#define KESTROVAN_FUZZ_TARGET_CONCAT_(a, b) a##b
#define KESTROVAN_FUZZ_TARGET_CONCAT(a, b) KESTROVAN_FUZZ_TARGET_CONCAT_(a, b)
#define KESTROVAN_REGISTER_FUZZ_TARGET(name, shape, run, seeds)                                        \
    static const ::kestrovan::fuzz::FuzzTargetRegistration KESTROVAN_FUZZ_TARGET_CONCAT(              \
        fuzzTargetRegistration_, __LINE__)({name, shape, run, seeds})
