#include "app/ai/ai_text_service.h"

#include "tests/ai/ai_test_server.h"
#include "tests/support/stalling_http_server.h"

#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;

// Builds the service on the account's own base URL, token and refresh functions, so a renewal
// after a 401 goes through the signed-in account and is visible in the request log.
AiTextService textServiceOf(const AiTestServer& s, AiTextService::Limits limits = {}) {
    return AiTextService(s.account->baseUrlFunction(), s.account->accessTokenFunction(), s.account->refreshFunction(), limits);
}

// The outcome of a call that may fail. message, code and retryable are filled only from an
// AiTextException; with any other exception only failed and other are set. Tests can thus demand
// an empty other to prove that no library's wording got through.
struct DesignFailure {
    bool failed = false;
    QString message, code;
    bool retryable = false;
    QString other;  // the text of a failure that is not the client's own
};

// Awaits the task, drops its result and turns an exception into a DesignFailure. AiTextException
// is caught ahead of the general handler, because its code and retryable flag would be lost there.
template <typename T>
DesignFailure designFailureOf(QCoro::Task<T> task) {
    DesignFailure out;
    try {
        if constexpr (std::is_void_v<T>) awaitTask(std::move(task));
        else (void)awaitTask(std::move(task));
    } catch (const AiTextException& e) {
        out = {true, e.message(), e.code(), e.retryable(), {}};
    } catch (const std::exception& e) {
        out.failed = true;
        out.other = QString::fromUtf8(e.what());
    }
    return out;
}

// The keys in the order they were sent, since ordered_json keeps the order of the parsed text.
// Comparing the vector therefore checks order as well as presence.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The log holds the body as a string, which has to be parsed a second time. It is there because
// AiTestServer passes --record-bodies by default.
Json sentBody(const Json& logged) { return Json::parse(logged["body"].get<std::string>()); }

// Accepts lower-case hex only, with the version digit 4 opening the third group and one of 8, 9, a
// or b opening the fourth.
bool isVersion4Uuid(const std::string& id) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return form.match(QString::fromStdString(id)).hasMatch();
}

// Unlike aiFaultRule, this takes the body as raw text with a free content type, so it can script
// HTML, an empty body or JSON of the wrong shape. The delay is written only when there is one.
Json designRawRule(const char* method, const char* path, int status, const char* contentType, const std::string& body,
                   int delayMs = 0) {
    Json rule = Json::object();
    rule["method"] = method;
    rule["path"] = path;
    rule["status"] = status;
    rule["headers"] = Json{{"content-type", contentType}};
    rule["body"] = body;
    if (delayMs > 0) rule["delayMs"] = delayMs;
    return rule;
}

// ---- Requests as sent

TEST(AiTextService, StartRefineAndSaveSendTheirBodiesInOrder) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    const AiTextStartResult started = awaitTask(service.start(QStringLiteral("Neon title for a night ride"), newClientRequestId()));
    ASSERT_EQ(started.drafts.size(), 3u);
    EXPECT_FALSE(started.sessionId.isEmpty());
    EXPECT_EQ(started.maxTurns, 15);
    // The second draft is taken rather than the first, so a service that fell back to the first
    // draft's key would be caught below.
    const AiTextDraft draft = started.drafts[1];
    const std::vector<AiTextHistoryItem> history{{QStringLiteral("user"), QStringLiteral("bigger")},
                                                 {QStringLiteral("assistant"), QStringLiteral("Made the text bigger.")}};
    const AiTextRefineResult refined = awaitTask(
        service.refine(newClientRequestId(), draft, draft.key, history, QStringLiteral("make it red"), started.sessionId));
    EXPECT_EQ(refined.turnIndex, 1);
    EXPECT_TRUE(refined.reply.contains(QStringLiteral("red")));
    // The draft is const: withDesign() returns a copy carrying the refined design, and that copy
    // is what gets saved.
    const AiTextSavedMedia saved = awaitTask(
        service.save(newClientRequestId(), draft.withDesign(refined.style, refined.spec, refined.builtInFallback), draft.key,
                     QStringLiteral("Night ride"), started.sessionId));
    EXPECT_FALSE(saved.id.isEmpty());
    EXPECT_EQ(saved.sessionId, started.sessionId);
    EXPECT_EQ(saved.draftKey, draft.key);

    const auto logged = s.requests("/api/ai/layers/");
    ASSERT_EQ(logged.size(), 3u);
    const Json start = sentBody(logged[0]), refine = sentBody(logged[1]), save = sentBody(logged[2]);
    EXPECT_EQ(keysOf(start), (std::vector<std::string>{"brief", "capabilityVersion", "clientRequestId"}));
    EXPECT_EQ(keysOf(refine), (std::vector<std::string>{"sessionId", "draftKey", "style", "spec", "message", "history",
                                                        "capabilityVersion", "clientRequestId"}));
    EXPECT_EQ(keysOf(save), (std::vector<std::string>{"sessionId", "draftKey", "title", "sampleText", "style", "spec",
                                                      "builtInFallback", "artDirection", "capabilityVersion", "clientRequestId"}));
    EXPECT_EQ(refine["message"], "make it red");
    EXPECT_EQ(refine["history"], Json::parse(R"([{"role":"user","content":"bigger"},{"role":"assistant","content":"Made the text bigger."}])"));
    // The refine body carries the style of the draft as it was passed in, not one from an earlier
    // answer.
    EXPECT_EQ(refine["style"], draft.style.toJson());
    EXPECT_EQ(save["title"], "");
    EXPECT_EQ(save["artDirection"], draft.artDirection.toStdString());
    // A set drops duplicates, so three ids at the end mean that each call sent the one made for
    // it.
    std::set<std::string> ids;
    for (const Json& body : {start, refine, save}) {
        EXPECT_EQ(body["capabilityVersion"], 2);
        EXPECT_TRUE(isVersion4Uuid(body["clientRequestId"].get<std::string>())) << body["clientRequestId"];
        ids.insert(body["clientRequestId"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 3u);
    for (const Json& line : logged) EXPECT_EQ(line["headers"]["content-type"], "application/json; charset=utf-8");
}

TEST(AiTextService, ListKeepsLayersAndDeleteSendsOneEncodedSegment) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // Two of these four entries are to survive. The audio item and the bare number are skipped,
    // while the layer without any fields is kept and filled with defaults. The rule works once, so
    // the deletions further down are not affected by it.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200, Json::parse(R"({"media": [
        {"kind": "layer", "id": "d1", "title": "Neon", "sampleText": "Ride", "refinementTurnsUsed": 3.9, "createdAt": "x"},
        {"kind": "audio", "id": "t1"},
        7,
        {"kind": "layer"}
    ]})"), 1)}));
    const std::vector<AiTextSavedMedia> saved = awaitTask(service.listSaved());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].id, "d1");
    // The server sent 3.9; fractions are cut off, not rounded.
    EXPECT_EQ(saved[0].refinementTurnsUsed, 3);
    EXPECT_EQ(saved[1].id, "");
    EXPECT_EQ(saved[1].title, "AI Text");
    EXPECT_EQ(saved[1].sampleText, "Your text");
    // The query already asks for layers only, yet the client filters by kind again, as the audio
    // item above shows.
    EXPECT_EQ(s.requests("/api/ai/media").back()["target"], "/api/ai/media?kind=layer&limit=100");

    // The id stays one segment whatever it holds; the dot segments never leave the client.
    (void)designFailureOf(service.deleteSaved(QStringLiteral("a/../b?c#d")));
    // Slash, question mark and hash are escaped as %2F, %3F and %23, so none of them can end the
    // path segment. The two dots stay as they are, being harmless inside a longer segment.
    EXPECT_EQ(s.requests("/api/ai/media/").back()["target"], "/api/ai/media/a%2F..%2Fb%3Fc%23d");
    EXPECT_EQ(s.requests("/api/ai/media/").back()["method"], "DELETE");
    const std::size_t before = s.requests("/").size();
    // Percent-encoding leaves dots alone, so an id of just "." or ".." would be resolved as a path
    // step and the DELETE would hit another address. Such ids have to fail before a request is
    // made.
    for (const char* id : {".", ".."}) EXPECT_TRUE(designFailureOf(service.deleteSaved(QString::fromLatin1(id))).failed) << id;
    EXPECT_EQ(s.requests("/").size(), before);
}

TEST(AiTextService, EmptyAnswersGiveTheDefaults) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // An empty body on a successful status is read as an answer without fields. The same emptiness
    // on an error status is an invalid answer, as the "empty 400" row of the next test shows.
    s.writeRules(Json::array({designRawRule("POST", "/api/ai/layers/start", 200, "application/json", ""),
                              designRawRule("DELETE", "/api/ai/media/abc", 204, "application/json", "")}));
    const AiTextStartResult started = awaitTask(service.start(QStringLiteral("Anything"), newClientRequestId()));
    EXPECT_EQ(started.sessionId, "");
    EXPECT_EQ(started.sampleText, "Your text");
    EXPECT_TRUE(started.drafts.empty());
    EXPECT_EQ(started.maxTurns, 15);
    EXPECT_EQ(started.turnsUsed, 0);
    EXPECT_FALSE(designFailureOf(service.deleteSaved(QStringLiteral("abc"))).failed);
}

// ---- Failures

TEST(AiTextService, AnswersMapToTheFailureTable) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // One row of the table: the scripted answer and the message, code and retry flag it must
    // produce.
    struct Case {
        const char* name;
        Json rule;
        QString message, code;
        bool retryable;
    };
    const QString invalid = QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later.");
    // Where the server gives no retry flag of its own, these rows show 5xx answers as retryable
    // and 4xx ones as not; the 429 row shows the server's flag being used. A 404 that is not JSON
    // is singled out, as it means the backend lacks this feature. A body that is valid JSON but a
    // list counts as invalid, even with status 200.
    const std::vector<Case> cases{
        {"2xx list", designRawRule("POST", "/api/ai/layers/start", 200, "application/json", "[1, 2]"), invalid,
         "invalid_response", false},
        {"503 html", designRawRule("POST", "/api/ai/layers/start", 503, "text/html", "<html>down</html>"), invalid,
         "invalid_response", true},
        {"404 html", designRawRule("POST", "/api/ai/layers/start", 404, "text/html", "<html>no</html>"),
         QStringLiteral("AI Studio Text is not available on this backend yet. Update the backend or switch environments."),
         "backend_unavailable", false},
        {"422 code only", testkit::aiFaultRule("POST", "/api/ai/layers/start", 422, Json::parse(R"({"error": {"code": "bad_brief"}})")),
         QStringLiteral("Request failed (422)"), "bad_brief", false},
        {"500 no error object", testkit::aiFaultRule("POST", "/api/ai/layers/start", 500, Json::object()),
         QStringLiteral("Request failed (500)"), "internal_error", true},
        {"server error object",
         testkit::aiFaultRule("POST", "/api/ai/layers/start", 429,
                              Json::parse(R"({"error": {"message": "Slow down.", "code": "rate_limited", "retryable": true}})")),
         QStringLiteral("Slow down."), "rate_limited", true},
        {"empty 400", designRawRule("POST", "/api/ai/layers/start", 400, "application/json", "  "), invalid,
         "invalid_response", false},
    };
    for (const Case& c : cases) {
        // Replaces the rules of the previous row, so only this answer is in force.
        s.writeRules(Json::array({c.rule}));
        const DesignFailure f = designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()));
        EXPECT_EQ(f.message, c.message) << c.name;
        EXPECT_EQ(f.code, c.code) << c.name;
        EXPECT_EQ(f.retryable, c.retryable) << c.name;
    }
}

TEST(AiTextService, AWronglyTypedValueFailsTheReading) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // In turn: a number where a text belongs, a text where an object belongs, a text where a
    // number belongs, and an object where a list belongs.
    for (const char* body : {R"({"sessionId": 5})", R"({"drafts": [{"key": "a", "style": "bold"}]})",
                             R"({"refinementBudget": {"maxTurns": "15"}})", R"({"drafts": {}})"}) {
        s.writeRules(Json::array({designRawRule("POST", "/api/ai/layers/start", 200, "application/json", body)}));
        const DesignFailure f = designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()));
        // In the editor's words, never the JSON library's ("type must be string, but is number").
        EXPECT_EQ(f.message, "AI Studio Text received an invalid response from the backend. Try again later.") << body;
        // The body is a proper JSON object here and fails only while its fields are read, so the
        // code differs from the invalid_response given to a body that is no object at all.
        EXPECT_EQ(f.code, "internal_error") << body;
        EXPECT_FALSE(f.retryable) << body;
    }
    // Numbers of any kind are truncated.
    s.writeRules(Json::array({designRawRule("POST", "/api/ai/layers/start", 200, "application/json",
                                            R"({"aiSpecVersion": 2.7, "refinementBudget": {"turnsUsed": 4.2}, "drafts": [7, {"key": "b"}]})")}));
    const AiTextStartResult r = awaitTask(service.start(QStringLiteral("A brief"), newClientRequestId()));
    EXPECT_EQ(r.aiSpecVersion, 2);
    EXPECT_EQ(r.turnsUsed, 4);
    // An entry that is not an object is skipped, unlike a wrongly typed field inside an object,
    // which fails the whole answer. From [7, {"key": "b"}] only "b" remains.
    ASSERT_EQ(r.drafts.size(), 1u);
    EXPECT_EQ(r.drafts[0].key, "b");
}

// An error answer whose message or code is an empty text says what the fixed texts say, as one whose
// message or code is missing does.
TEST(AiTextService, AnEmptyErrorMessageOrCodeTakesTheFixedTexts) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // The message is a single space, not an empty text, so blank texts have to be treated as empty
    // too.
    s.writeRules(Json::array({designRawRule("POST", "/api/ai/layers/start", 422, "application/json",
                                            R"({"error":{"message":" ","code":"","retryable":true}})")}));
    const DesignFailure f = designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()));
    EXPECT_EQ(f.message, "Request failed (422)");
    EXPECT_EQ(f.code, "internal_error");
    // The flag is still taken from the answer even though its texts were replaced; a 422 without a
    // flag is not retryable.
    EXPECT_TRUE(f.retryable);
}

TEST(AiTextService, OfflineSignedOutAndSlowServersAreTold) {
    AiTestServer s;
    quint16 closedPort = 0;
    {
        // Lets the system pick a free port, then closes it at the end of the block, so that
        // nothing listens there and connecting is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    const QString offline = QStringLiteral("AI Studio is offline. Check your connection and try again.");
    // Runs once with a token and once with none to be had. Both must report the connection
    // problem: a missing token is not taken for a sign-out.
    for (const std::optional<QString>& token : {std::optional<QString>(QStringLiteral("token")), std::optional<QString>()}) {
        AiTextService closed([&] { return closedBase; }, [token] { return token; }, {});
        const DesignFailure f = designFailureOf(closed.listSaved());
        EXPECT_EQ(f.message, offline);
        EXPECT_EQ(f.code, "offline");
        EXPECT_TRUE(f.retryable);
    }

    const std::size_t before = s.requests("/").size();
    // A token that is present but empty does mean signed out, and the call ends before a request
    // is made.
    AiTextService signedOut([&] { return s.server.baseUrl(); }, [] { return std::optional<QString>(QString()); }, {});
    const DesignFailure out = designFailureOf(signedOut.start(QStringLiteral("A brief"), newClientRequestId()));
    EXPECT_EQ(out.message, "Sign in to use AI Studio Text.");
    EXPECT_EQ(out.code, "not_authenticated");
    EXPECT_FALSE(out.retryable);
    EXPECT_EQ(s.requests("/").size(), before);

    // The head limit ends the wait; a slow body after a prompt head is still read.
    AiTextService impatient = textServiceOf(s, {.connect = std::chrono::milliseconds(10000), .head = std::chrono::milliseconds(300)});
    // The whole answer, head included, is held for 3000 ms against a head limit of 300 ms.
    s.writeRules(Json::array({designRawRule("GET", "/api/ai/media", 200, "application/json", R"({"media": []})", 3000)}));
    const DesignFailure slow = designFailureOf(impatient.listSaved());
    EXPECT_EQ(slow.message, "AI Studio took too long to respond. Check your connection and try again.");
    EXPECT_EQ(slow.code, "offline");
    // The head and the first chunk go out at once, and the rest follows after 600 ms. That is
    // twice the head limit, so the call succeeds only if the limit stops applying once the head is
    // in.
    Json trickle = Json::object();
    trickle["method"] = "GET";
    trickle["path"] = "/api/ai/media";
    trickle["status"] = 200;
    trickle["headers"] = Json{{"content-type", "application/json"}};
    trickle["chunks"] = Json::array({Json{{"data", "{\"media\":"}, {"delayMs", 0}}, Json{{"data", "[]}"}, {"delayMs", 600}}});
    s.writeRules(Json::array({trickle}));
    EXPECT_FALSE(designFailureOf(impatient.listSaved()).failed);
}

// Answers nested 80,000 deep (an error's message or code, a refinement's warning, a whole body) would
// overflow the stack when copied or written into a message; none of their values reaches the user.
TEST(AiTextService, DeeplyNestedAnswersFailAsInvalidAnswers) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    // 80,000 opening brackets followed by as many closing ones: valid JSON of about 160 kB, so it
    // is the depth and not the size that has to be refused.
    const std::string deep = testkit::nestedJsonText(80'000);
    const QString invalid = QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later.");
    struct Case {
        const char* name;
        const char* path;
        int status;
        std::string body;
        QString message, code;
    };
    // The first four rows put the deep value in different places. Wherever it sits, the whole
    // answer is refused, so even the readable "bad" and "Busy" beside it are not used. In the last
    // two rows only the wrongly typed field is replaced and its neighbour is kept.
    const std::vector<Case> cases{
        {"message", "/api/ai/layers/start", 422, R"({"error":{"code":"bad","message":)" + deep + "}}", invalid, "invalid_response"},
        {"code", "/api/ai/layers/start", 503, R"({"error":{"message":"Busy","code":)" + deep + "}}", invalid, "invalid_response"},
        {"warning", "/api/ai/layers/refine", 200, R"({"reply":"ok","warnings":[)" + deep + "]}", invalid, "invalid_response"},
        {"whole body", "/api/ai/layers/start", 200, deep, invalid, "invalid_response"},
        // Shallow values of the wrong type are no message either: the fixed texts stand in.
        {"message of another type", "/api/ai/layers/start", 422, R"({"error":{"code":"bad","message":{"a":[1]}}})",
         QStringLiteral("Request failed (422)"), "bad"},
        {"code of another type", "/api/ai/layers/start", 409, R"({"error":{"message":"Busy","code":[7]}})",
         QStringLiteral("Busy"), "internal_error"},
    };
    for (const Case& c : cases) {
        s.writeRules(Json::array({designRawRule("POST", c.path, c.status, "application/json", c.body)}));
        // The rule matches a single path, so the call has to be the one that posts to it. The
        // refinement runs on a draft read from an empty object, since only the answer matters
        // here.
        const DesignFailure f =
            std::string(c.path) == "/api/ai/layers/start"
                ? designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()))
                : designFailureOf(service.refine(newClientRequestId(), AiTextDraft::fromJson(Json::object()), "a", {},
                                                 QStringLiteral("bigger"), QStringLiteral("s-1")));
        EXPECT_EQ(f.message, c.message) << c.name;
        EXPECT_EQ(f.code, c.code) << c.name;
        // Text here would mean that an exception of another type, such as the JSON library's,
        // reached the caller.
        EXPECT_TRUE(f.other.isEmpty()) << c.name << ": " << f.other.toStdString();
    }

    // A warning of another type still counts as one, without its value.
    s.writeRules(Json::array({designRawRule("POST", "/api/ai/layers/refine", 200, "application/json",
                                            R"({"reply":"ok","warnings":["Kept short.",{"a":1},7]})")}));
    const AiTextRefineResult refined = awaitTask(service.refine(newClientRequestId(), AiTextDraft::fromJson(Json::object()), "a",
                                                                {}, QStringLiteral("bigger"), QStringLiteral("s-1")));
    // All three entries are counted, so the number of warnings stays right although the last two
    // lose their content.
    ASSERT_EQ(refined.warnings.size(), 3);
    EXPECT_EQ(refined.warnings[0], "Kept short.");
    EXPECT_FALSE(refined.warnings[1].contains("{"));
    EXPECT_FALSE(refined.warnings[2].contains("7"));

    // A body that is not UTF-8 is an invalid answer, not the decoder's words.
    Json broken = designRawRule("POST", "/api/ai/layers/start", 200, "application/json", "");
    // The byte 0xFF cannot occur in UTF-8, so the JSON rule could not carry this body as text. It
    // goes in as base64 in place of the ordinary body.
    broken.erase("body");
    broken["bodyBase64"] = QByteArray("{\"treatment\": \"\xff\"}").toBase64().toStdString();
    s.writeRules(Json::array({broken}));
    const DesignFailure notUtf8 = designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()));
    EXPECT_EQ(notUtf8.message, invalid);
    EXPECT_EQ(notUtf8.code, "invalid_response");
}

// A server that trickles its body after a prompt head, sends without end or announces gigabytes is
// cut off by the whole exchange's limit and the answer cap, with a message, and never held whole.
TEST(AiTextService, TricklingAndEndlessAnswersAreCutOff) {
    using Mode = testkit::StallingHttpServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        QString message;
    };
    // The first row has to run into the time limit, the other two into the size cap, which is why
    // their messages differ.
    const Case cases[] = {
        {"a byte at a time", Mode::trickle, QStringLiteral("AI Studio took too long to respond. Check your connection and try again.")},
        {"endless", Mode::endless, QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later.")},
        {"announces 3 GiB", Mode::announcesHuge,
         QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later.")},
    };
    for (const Case& c : cases) {
        testkit::StallingHttpServer server(c.mode);
        const QString base = server.baseUrl();
        // The limit of 1.5 s covers the exchange from start to end, so bytes that keep arriving do
        // not extend it. The cap is 256 KiB, far below what the last two servers send or announce.
        AiTextService service([base] { return base; }, [] { return std::optional<QString>(QStringLiteral("token")); }, {},
                              {.whole = std::chrono::milliseconds(1500), .maxAnswerBytes = 256 * 1024});
        // The peak only ever grows, so the difference taken later is what this call added to the
        // highest use so far.
        const qint64 peakBefore = testkit::peakResidentBytes();
        const DesignFailure f = designFailureOf(service.start(QStringLiteral("A brief"), newClientRequestId()));
        EXPECT_EQ(f.message, c.message) << c.name;
        EXPECT_TRUE(f.other.isEmpty()) << c.name << ": " << f.other.toStdString();
        // The margin is 256 MiB, a thousand times the cap, which leaves room for ordinary
        // allocations yet would expose a buffer sized for the announced 3 GiB.
        EXPECT_LT(testkit::peakResidentBytes() - peakBefore, 256 * 1024 * 1024) << c.name;
    }
}

TEST(AiTextService, AnUnauthorisedAnswerRenewsOnceAndRepeatsTheSameBody) {
    AiTestServer s;
    AiTextService service = textServiceOf(s);
    s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/layers/start", 401, Json{{"error", Json{{"code", "expired"}}}}, 1)}));
    const AiTextStartResult started = awaitTask(service.start(QStringLiteral("Gold title"), newClientRequestId()));
    EXPECT_EQ(started.drafts.size(), 3u);
    const auto logged = s.requests("/api/ai/layers/start");
    ASSERT_EQ(logged.size(), 2u);
    // The repeat must carry the same id so that both attempts count as one request; only the token
    // in the header may change.
    EXPECT_EQ(sentBody(logged[0])["clientRequestId"], sentBody(logged[1])["clientRequestId"]);
    EXPECT_NE(logged[0]["headers"]["authorization"], logged[1]["headers"]["authorization"]);
    EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), 1u);

    // Two uses cover the first attempt and its repeat, so the second 401 is final and its code
    // reaches the caller.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 401, Json{{"error", Json{{"code", "expired"}}}}, 2)}));
    const DesignFailure twice = designFailureOf(service.listSaved());
    EXPECT_EQ(twice.message, "Request failed (401)");
    EXPECT_EQ(twice.code, "expired");
    // The log is cumulative: one renewal from the first half of the test plus one here.
    EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), 2u);  // one more renewal, not two
}

TEST(AiTextService, ConversionsToATitleDocument) {
    // A saved design becomes a title that remembers where it came from: its id is kept as the
    // source, and the sample text becomes the content.
    AiTextSavedMedia saved = AiTextSavedMedia::fromJson(Json::parse(
        R"({"id": "m1", "sampleText": "Ride", "aiSpecVersion": 3, "spec": {"inPhase": {"preset": "popIn"}}, "style": {"fontSizeFrac": 0.2}})"));
    const TextOverlayData placed = saved.toTextOverlay();
    EXPECT_EQ(placed.content, "Ride");
    EXPECT_EQ(placed.sourceAiMediaId, "m1");
    EXPECT_EQ(placed.aiSpecVersion, 3);
    // Both preset ids stay unset, since the look comes from the saved style and animation and not
    // from a preset.
    EXPECT_FALSE(placed.presetId.has_value());
    EXPECT_FALSE(placed.creationPresetId.has_value());
    // Has to stop the test when the animation is missing, because the next line dereferences it.
    ASSERT_TRUE(placed.aiAnim);
    EXPECT_EQ(*placed.aiAnim, saved.spec);
    EXPECT_EQ(placed.style, saved.style);

    // A draft with hardly any fields, so what follows shows the defaults: the spec version falls
    // back to 1.
    AiTextDraft draft = AiTextDraft::fromJson(Json::parse(R"({"key": "c", "builtInFallback": {}})"));
    const TextOverlayData shown = aiTextDraftOverlay(draft, QStringLiteral("Hello"));
    EXPECT_EQ(shown.content, "Hello");
    EXPECT_EQ(shown.aiSpecVersion, 1);
    // A draft has not been saved, so there is no media id to point back to.
    EXPECT_FALSE(shown.sourceAiMediaId.has_value());
    // The ordinary animations come from the draft's built-in fallback.
    EXPECT_EQ(shown.animations, draft.builtInFallback);
}

}  // namespace
}  // namespace kestrovan
