#pragma once

// A stand-in server with one signed-in account, for the AI music client and state tests.

#include "app/account/billing_state.h"
#include "app/ai/ai_audio_service.h"
#include "tests/support/await_task.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/standin_server.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrovan::testkit {

struct AiTestServer {
    explicit AiTestServer(QStringList arguments = {QStringLiteral("--record-bodies")}) {
        password = server.addUser(email);
        started = server.start({.arguments = arguments});
        EXPECT_TRUE(started) << server.errorOutput().toStdString();
        account = std::make_unique<BillingState>(
            &analytics, BillingState::Services{.store = std::make_shared<MemoryCredentialStore>(),
                                               .openBrowser = [](QString) -> QCoro::Task<int> { co_return 0; },
                                               .supportDirectory = support.path(),
                                               .serverBaseUrl = server.baseUrl()});
        if (started) EXPECT_TRUE(awaitTask(account->signIn(email, password)));
    }

    AiAudioService service() const {
        return AiAudioService(account->baseUrlFunction(), account->accessTokenFunction(), account->refreshFunction());
    }

    // The logged requests whose target begins with `prefix`.
    std::vector<nlohmann::ordered_json> requests(const std::string& prefix) const {
        std::vector<nlohmann::ordered_json> found;
        for (const auto& line : server.readJsonLines(QStringLiteral("requests.jsonl")))
            if (line.value("target", std::string()).rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

    void writeRules(const nlohmann::ordered_json& rules) { server.writeFaults(rules); }

    ScopedSupportDir support;
    RecordingAnalytics analytics;
    StandinServer server;
    QString email = QStringLiteral("composer@example.com");
    QString password;
    bool started = false;
    std::unique_ptr<BillingState> account;
};

// A scripted JSON answer of the stand-in for one method and path.
inline nlohmann::ordered_json aiFaultRule(const char* method, const char* path, int status, nlohmann::ordered_json body,
                                          int times = -1) {
    nlohmann::ordered_json rule = nlohmann::ordered_json::object();
    rule["method"] = method;
    rule["path"] = path;
    rule["times"] = times;
    rule["status"] = status;
    rule["headers"] = nlohmann::ordered_json{{"content-type", "application/json"}};
    rule["body"] = std::move(body);
    return rule;
}

// A pass-through rule that holds the answer back for `delayMs`.
inline nlohmann::ordered_json aiSlowRule(const char* method, const char* path, int delayMs) {
    nlohmann::ordered_json rule = nlohmann::ordered_json::object();
    rule["method"] = method;
    rule["path"] = path;
    rule["delayMs"] = delayMs;
    rule["passThrough"] = true;
    return rule;
}

// A JSON list nested `levels` deep: deeper than any answer may be.
inline std::string nestedJsonText(int levels) {
    return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']');
}

// The failure text of a task that must fail; "" when it did not.
template <typename T>
QString failureTextOf(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) awaitTask(std::move(task));
        else (void)awaitTask(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

}  // namespace kestrovan::testkit
