// What the update service answers a check with: the status body, read as the update check reads it.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/state/update_state.h"
#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kUpdateStatusTarget = "update_status";

void runUpdateStatusTarget(const uint8_t* data, size_t size) {
    nlohmann::ordered_json answer;
    try {
        answer = parseBoundedJson(inputText(data, size));
    } catch (const nlohmann::json::exception&) {
        return;
    } catch (const ParseFailureMarker&) {
        return;
    }
    UpdateStatusSnapshot status;
    try {
        status = UpdateStatusSnapshot::fromJson(answer);
    } catch (const ParseFailureMarker&) {
        // A field of the wrong type: the check reports an invalid answer.
        return;
    }
    KESTROVAN_FUZZ_CHECK(kUpdateStatusTarget, answer.is_object());
    // The digest is compared with the file's lower-case one.
    if (status.installer && status.installer->sha256)
        KESTROVAN_FUZZ_CHECK(kUpdateStatusTarget, *status.installer->sha256 == status.installer->sha256->toLower());
    // The update card lists the notes' bullets as they stand: none blank, none padded.
    if (status.releaseNotes)
        for (const QString& bullet : status.releaseNotes->bullets)
            KESTROVAN_FUZZ_CHECK(kUpdateStatusTarget, !bullet.isEmpty() && bullet == bullet.trimmed());
}

std::vector<QByteArray> updateStatusSeeds() {
    return {
        R"({"channel":"beta","platform":"linux","updateAvailable":true,"latestVersion":"1.5.0","publishedAt":"2025-03-07T10:00:00Z",)"
        R"("installer":{"downloadUrl":"https://example.com/k.tar.gz","fileName":"k.tar.gz","sha256":"ABCDEF","sizeBytes":12},)"
        R"("releaseNotes":{"title":"Faster","bullets":["One"," Two "],"markdown":"# x","changelogUrl":"https://example.com"},)"
        R"("featureGates":[{"feature":"export","blocked":true,"reason":"Update first","minVersion":"1.5.0"},{"feature":"nope"},7]})",
        R"({"updateAvailable":false})",
        R"({"latestVersion":5})",
        R"({"installer":{"downloadUrl":null,"fileName":"a/b"},"releaseNotes":{"bullets":[1,null,"x"]}})",
        "[]",
        "",
    };
}

KESTROVAN_REGISTER_FUZZ_TARGET(kUpdateStatusTarget, InputShape::json, runUpdateStatusTarget, updateStatusSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
