// What the AI music endpoints answer: a status and a body, read as the music client reads them (the
// answer or its failure, then the listing, brief, generation or download-address reading).

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/ai/ai_audio_models.h"
#include "app/ai/ai_audio_service.h"
#include "app/ai/ai_request_support.h"
#include "app/util/json_values.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kAiMusicTarget = "ai_music_answers";

using Json = nlohmann::ordered_json;

// Results are thrown away: a reading counts only by whether it returns, throws or breaks a check.
// A lookup in an answer that is not an object finds nothing, so cases 0 and 3 then return quietly.
void readMusicAnswer(int reading, const Json& answer) {
    switch (reading) {
    case 0: {
        const auto list = answer.find("media");
        if (list == answer.end() || list->is_null()) return;
        if (!list->is_array()) return;
        for (const Json& item : *list) (void)AiMedia::fromJson(item);
        return;
    }
    case 1: {
        const AiBriefResult brief = AiBriefResult::fromJson(requiredJsonObject(answer, "result"));
        // Whatever the answer held, the result must carry an object here.
        KESTROVAN_FUZZ_CHECK(kAiMusicTarget, brief.brief.is_object());
        return;
    }
    case 2: (void)AiMedia::fromJson(requiredJsonObject(answer, "media")); return;
    default: {
        const auto url = answer.find("url");
        // A missing or null address is accepted; any other non-string makes get throw the JSON
        // library's type error.
        if (url != answer.end() && !url->is_null()) (void)url->get<std::string>();
        return;
    }
    }
}

// One byte picks both status and reading: the remainder by 12 is the status, the quotient modulo 4
// the reading. Byte 24 gives status 200 and reading 2, and bytes 0 to 47 cover each of the 48
// pairs once.
void runAiMusicAnswersTarget(const uint8_t* data, size_t size) {
    static constexpr int kStatuses[] = {200, 201, 204, 400, 401, 404, 409, 422, 429, 500, 502, 503};
    const int selector = size == 0 ? 0 : data[0];
    const int status = kStatuses[selector % std::size(kStatuses)];
    const QByteArray body = size == 0 ? QByteArray() : inputBytes(data + 1, size - 1);
    try {
        const Json answer = readAiMusicAnswer(status, body);
        // Getting here means that the answer was accepted, which only a 2xx status may lead to;
        // for the others readAiMusicAnswer has to throw.
        KESTROVAN_FUZZ_CHECK(kAiMusicTarget, status >= 200 && status <= 299);
        readAiAnswerMembers([&] {
            readMusicAnswer(int((selector / std::size(kStatuses)) % 4), answer);
            return 0;
        });
    } catch (const AiAudioException& failure) {
        // What the AI Audio panel shows: never the JSON library's words, never megabytes of a value.
        KESTROVAN_FUZZ_CHECK(kAiMusicTarget, !failure.message().contains(QStringLiteral("json.exception")));
        // The bound grows with the body, so a message may quote it once but not multiply it; an
        // empty body still leaves 128 characters.
        KESTROVAN_FUZZ_CHECK(kAiMusicTarget, failure.message().size() <= body.size() + 128);
    } catch (const AiAnswerUnreadable&) {
        // A member of the wrong type: the client says so in its own words.
    }
}

// The selectors follow the arithmetic above: 0, 12, 24 and 36 are status 200 with readings 0 to 3,
// while 7, 9 and 10 give 422, 500 and 502. The last seed is a lone selector byte with an empty
// body.
std::vector<QByteArray> aiMusicAnswersSeeds() {
    return {
        selectorSeed(0, R"({"media":[{"id":"t1","model":"lyria-3-clip-preview","title":null,"prompt":"Calm","format":"mp3",)"
                        R"("durationMs":30000.9,"hasVocals":true,"isPublic":false,"shareSlug":null,"kind":"audio","sizeBytes":1200,)"
                        R"("createdAt":"2025-01-01T00:00:00Z","downloadUrl":"https://x"}]})"),
        selectorSeed(12, R"({"result":{"title":"Ride","model":"lyria-3-pro-preview","hasVocals":false,"brief":{"mood":"calm"},"prompt":"p"}})"),
        selectorSeed(24, R"({"jobId":"job_1","media":{"id":"t2"}})"),
        selectorSeed(36, R"({"url":"https://example.com/files/ai/t2.mp3"})"),
        selectorSeed(7, R"({"error":"Prompt refused","code":"content_rejected"})"),
        selectorSeed(9, R"({"error":{"a":[1]},"code":7})"),
        selectorSeed(10, "<html>Bad gateway</html>"),
        selectorSeed(0, R"({"media":"x"})"),
        selectorSeed(0, ""),
    };
}

// Defines a static object whose constructor adds the target to the list before main runs.
KESTROVAN_REGISTER_FUZZ_TARGET(kAiMusicTarget, InputShape::json, runAiMusicAnswersTarget, aiMusicAnswersSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
