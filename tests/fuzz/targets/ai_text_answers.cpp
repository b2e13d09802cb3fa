// What the AI text design endpoints answer: a status and a body, read as the AI text client reads them
// (the answer or its failure, then the start, refine, save or list reading of a successful answer).

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/ai/ai_text_service.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kAiTextTarget = "ai_text_answers";

// A failure's message is what the composer shows: never the JSON library's words.
void checkShownMessage(const AiTextException& failure) {
    // Both text and code must be filled for any failure, also when the body was empty, was not
    // JSON or held members of other types.
    KESTROVAN_FUZZ_CHECK(kAiTextTarget, !failure.message().isEmpty());
    KESTROVAN_FUZZ_CHECK(kAiTextTarget, !failure.message().contains(QStringLiteral("json.exception")));
    KESTROVAN_FUZZ_CHECK(kAiTextTarget, !failure.code().isEmpty());
}

// Only AiTextException counts as a proper failure. Any other exception, a broken check included,
// leaves the function and is reported as a finding.
void runAiTextAnswersTarget(const uint8_t* data, size_t size) {
    // The first byte picks the status and the reading of a successful answer.
    static constexpr int kStatuses[] = {200, 201, 204, 400, 401, 404, 409, 422, 429, 500, 502, 503};
    const int selector = size == 0 ? 0 : data[0];
    // With 12 statuses, byte 36 gives 36 % 12 = 0, status 200, and 36 / 12 = 3, the last reading;
    // byte 7 gives status 422 and reading 0.
    const int status = kStatuses[selector % std::size(kStatuses)];
    const QByteArray body = size == 0 ? QByteArray() : inputBytes(data + 1, size - 1);
    try {
        const nlohmann::ordered_json answer = readAiTextAnswer(status, body);
        // An accepted answer is promised to be an object with a 2xx status, and the readings below
        // look up members on that basis.
        KESTROVAN_FUZZ_CHECK(kAiTextTarget, answer.is_object());
        KESTROVAN_FUZZ_CHECK(kAiTextTarget, status >= 200 && status <= 299);
        switch ((selector / std::size(kStatuses)) % 4) {
        case 0: {
            // Reading members runs inside the wrapper, but the overlay is built outside it. With
            // no drafts, one made from an empty object takes the place of the first, so the
            // overlay code runs for each answer that was read.
            const AiTextStartResult result = readAiTextAnswerMembers([&] { return AiTextStartResult::fromJson(answer); });
            (void)aiTextDraftOverlay(result.drafts.empty() ? AiTextDraft::fromJson(nlohmann::ordered_json::object())
                                                           : result.drafts.front(),
                                     result.sampleText);
            break;
        }
        case 1: (void)readAiTextAnswerMembers([&] { return AiTextRefineResult::fromJson(answer); }); break;
        case 2: {
            const std::vector<AiTextSavedMedia> saved = readAiTextAnswerMembers([&] { return parseSavedAiTextList(answer); });
            // Conversion to an overlay must cope with whatever the list reading let through, so
            // each entry is converted.
            for (const AiTextSavedMedia& media : saved) (void)media.toTextOverlay();
            break;
        }
        default: {
            const auto media = answer.find("media");
            (void)readAiTextAnswerMembers([&] {
                // A missing or null media member is read as an empty object, so the reader also
                // meets an entry with no members at all.
                return AiTextSavedMedia::fromJson(media == answer.end() || media->is_null() ? nlohmann::ordered_json::object() : *media);
            });
            break;
        }
        }
    } catch (const AiTextException& failure) {
        // A check that fails in here throws out of the handler, so it is not caught again by this
        // try.
        checkShownMessage(failure);
    }
}

// Selectors 0, 12, 24 and 36 reach the four readings with status 200; 7, 5 and 3 give 422, 404 and
// 400. Several lists mix in an element of the wrong type, such as the 7 after the draft, and
// "\xff\xfe" is a body that is not valid UTF-8.
std::vector<QByteArray> aiTextAnswersSeeds() {
    const QByteArray draft = R"({"key":"a","artDirection":"Neon","style":{"fontSize":64,"color":"#ffffff"},)"
                             R"("spec":{"version":1,"timeline":{"durationMs":3000}},"builtInFallback":{"in":"fade"},"model":"m"})";
    return {
        selectorSeed(0, R"({"sessionId":"s-1","treatment":"Bold","sampleText":"Ride","aiSpecVersion":1,"drafts":[)" + draft +
                            R"(,7],"failures":[{"code":"safety_refusal","model":"x"}],"refinementBudget":{"maxTurns":15,"turnsUsed":2}})"),
        selectorSeed(12, R"({"turnIndex":1,"reply":"Bigger.","style":{},"spec":{},"warnings":["Kept short.",{"a":1},7]})"),
        selectorSeed(24, R"({"media":[{"kind":"layer","id":"m1","title":"T","sampleText":"x","style":{},"spec":{}},{"kind":"audio"},5]})"),
        selectorSeed(36, R"({"media":{"id":"m2","refinementTurnsUsed":3.5}})"),
        selectorSeed(7, R"({"error":{"message":"Busy.","code":"busy","retryable":true}})"),
        selectorSeed(5, "<html>not found</html>"),
        selectorSeed(3, R"({"error":{"message":[1],"code":{"a":2}}})"),
        selectorSeed(0, "\xff\xfe"),
        selectorSeed(0, ""),
    };
}

// The static object made here registers the target during static initialization, so no other code
// has to name it.
KESTROVAN_REGISTER_FUZZ_TARGET(kAiTextTarget, InputShape::json, runAiTextAnswersTarget, aiTextAnswersSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
