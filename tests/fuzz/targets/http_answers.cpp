// What the account service answers: the body with its status, and the session it carries.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/account/account_answer.h"
#include "app/account/billing_session.h"
#include "app/util/parse_failure.h"

#include <cstring>

namespace kestrovan::fuzz {
namespace {

constexpr const char* kAnswersTarget = "http_answers";

void runHttpAnswersTarget(const uint8_t* data, size_t size) {
    // The first byte picks the status: the 2xx answers and the failures the client meets.
    static constexpr int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 299, 300, 199};
    const int status = size == 0 ? 200 : kStatuses[data[0] % std::size(kStatuses)];
    const QByteArray body = size == 0 ? QByteArray() : inputBytes(data + 1, size - 1);
    nlohmann::ordered_json answer;
    try {
        answer = accountAnswerFromBody(body, status, QStringLiteral("http://127.0.0.1:1"));
    } catch (const std::runtime_error& error) {
        // The message is what the Account panel shows: never the whole of a huge server text.
        KESTROVAN_FUZZ_CHECK(kAnswersTarget, std::strlen(error.what()) <= 2048);
        return;
    }
    KESTROVAN_FUZZ_CHECK(kAnswersTarget, answer.is_object());
    try {
        (void)BillingSession::fromJson(answer);
        if (answer.contains("session")) (void)BillingSession::fromJson(answer["session"]);
    } catch (const ParseFailureMarker&) {
    }
}

std::vector<QByteArray> httpAnswersSeeds() {
    const QByteArray session(
        R"({"accessToken":"a.b.c","refreshToken":"r","expiresAt":1893456000,"user":{"id":"u1","email":"rider@example.com"}})");
    return {QByteArray(1, 0) + session, QByteArray(1, 0) + R"({"session":)" + session + "}",
            QByteArray(1, 3) + R"({"error":"Invalid email or password."})", QByteArray(1, 4) + "<html>Not Found</html>",
            QByteArray(1, 8) + R"({"error":{"code":"bad","message":"nested"}})", QByteArray(1, 2)};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kAnswersTarget, InputShape::json, runHttpAnswersTarget, httpAnswersSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
