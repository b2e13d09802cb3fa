/*
 * Drives AiAudioService through HTTP exchanges and checks the requests it sends, the values it
 * returns and the failure texts it raises. Most tests script AiTestServer with writeRules before a
 * call and read its request log afterwards. A new rule list replaces the previous one and an empty
 * list brings back the server's own answers, while the log keeps growing within a test, so request
 * counts are running totals or are compared with a figure taken just before the call. Reply
 * streams go through streamRule, which scripts the chunks, and runStream, which collects the
 * pieces and the failure. Tests about closed, stalled or refused connections use sockets of their
 * own, since they depend on how a connection ends.
 */
#include "app/ai/ai_audio_service.h"

#include "app/util/ai_error_text.h"
#include "app/util/http_client.h"
#include "tests/ai/ai_test_server.h"
#include "tests/support/closed_port.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;
using testkit::failureTextOf;

// Chunk texts go out exactly as given, so a caller writes its own line ends and may split a line,
// or a CR LF pair, between two chunks. The same delay is put on each chunk. Tests that need
// another path, uneven delays or a whole body start from this rule and overwrite or erase its
// keys.
Json streamRule(std::vector<std::string> chunks, int delayMs = 0, int status = 200) {
    Json rule = Json::object();
    rule["method"] = "POST";
    rule["path"] = "/api/ai/brief/stream";
    rule["status"] = status;
    rule["headers"] = Json{{"content-type", "text/event-stream"}};
    Json list = Json::array();
    for (auto& c : chunks) list.push_back(Json{{"data", c}, {"delayMs", delayMs}});
    rule["chunks"] = std::move(list);
    return rule;
}

// The pieces are kept even when the stream fails, so a case can expect both: a delta "x" followed
// by an error event gives pieces {"x"} and the error's text. An empty failure means the stream
// ended without throwing, which includes a stream the callback stopped.
struct StreamOutcome {
    QStringList pieces;
    QString failure;
};

// The callback holds references to the local outcome and to onPiece, so the task has to be
// finished before this returns; failureTextOf sees to that by running it to its end and turning an
// exception into text.
StreamOutcome runStream(AiAudioService service, std::function<bool(const QString&)> onPiece = {}) {
    StreamOutcome out;
    auto task = service.streamBrief({{QStringLiteral("user"), QStringLiteral("Music for a ride.")}}, [&](const QString& piece) {
        out.pieces << piece;
        // Calling an empty std::function throws, so a missing callback is replaced by true, which
        // lets the stream go on. A callback that returns false ends it.
        return onPiece ? onPiece(piece) : true;
    });
    out.failure = failureTextOf(std::move(task));
    return out;
}

// ---- Requests as sent

TEST(AiAudioService, EveryOperationSendsItsMethodPathBodyAndHeaders) {
    // The calls form a chain: the finished brief feeds the generation, and the generation's media
    // id feeds the calls that follow. Their order is also the order of the expected table below,
    // so a call added or moved here needs the same change there.
    AiTestServer s;
    AiAudioService service = s.service();
    const std::vector<AiBriefMessage> messages{{QStringLiteral("user"), QStringLiteral("Calm piano, no vocals.")}};
    const AiBriefResult brief = awaitTask(service.finalizeBrief(messages));
    EXPECT_FALSE(brief.prompt.isEmpty());
    const AiAudioService::Generated generated =
        awaitTask(service.generate(brief.brief, false, QString::fromLatin1(kAiClipModel), brief.prompt, QStringLiteral("Calm")));
    const QString id = generated.media.id;
    // Fatal on purpose: the id becomes part of the later paths, and an empty one would make those
    // calls ask for something else and bury the real cause.
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(generated.jobId.startsWith(QStringLiteral("job_")));
    EXPECT_EQ(awaitTask(service.listMedia()).size(), 1u);
    EXPECT_TRUE(awaitTask(service.downloadUrl(id)).contains(QStringLiteral("/files/ai/") + id + QStringLiteral(".mp3")));
    EXPECT_EQ(awaitTask(service.updateMedia(id, QStringLiteral("Renamed"), true)).title, QStringLiteral("Renamed"));
    // Two absent options leave both keys out of the body, which is then "{}" and not a pair of
    // nulls. The title set by the call before therefore stays.
    EXPECT_EQ(awaitTask(service.updateMedia(id, std::nullopt, std::nullopt)).title, QStringLiteral("Renamed"));
    awaitTask(service.deleteMedia(id));  // 204 with an empty body

    const auto logged = s.requests("/api/ai/");
    // Seven calls give seven requests, so none was repeated. The check is fatal because the loop
    // below indexes the log by the position of the expected entry.
    ASSERT_EQ(logged.size(), 7u);
    struct Expected {
        std::string method, target, body;
    };
    const std::string mediaTarget = "/api/ai/media/" + id.toStdString();
    // An empty body here means "not compared". The generation's entry uses that because its body
    // carries the whole brief map, which is taken apart after the loop instead.
    const std::vector<Expected> expected{
        {"POST", "/api/ai/brief", R"({"messages":[{"role":"user","content":"Calm piano, no vocals."}],"finalize":true})"},
        {"POST", "/api/ai/generate", ""},
        {"GET", "/api/ai/media?limit=50", ""},
        {"GET", mediaTarget + "/download", ""},
        {"PATCH", mediaTarget, R"({"title":"Renamed","isPublic":true})"},
        {"PATCH", mediaTarget, "{}"},
        {"DELETE", mediaTarget, ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(logged[i]["method"], expected[i].method) << i;
        EXPECT_EQ(logged[i]["target"], expected[i].target) << i;
        EXPECT_EQ(logged[i]["headers"]["accept"], "application/json") << i;
        EXPECT_TRUE(logged[i]["headers"].contains("authorization")) << i;
        if (!expected[i].body.empty()) EXPECT_EQ(logged[i]["body"], expected[i].body) << i;
    }
    // The generation's keys in their order, the brief map carried unchanged.
    const Json sent = Json::parse(logged[1]["body"].get<std::string>());
    // Json is the ordered variant of the library, so items() yields the keys as they stood in the
    // sent text. The default variant sorts keys, and the comparison would then say nothing about
    // their order.
    std::vector<std::string> keys;
    for (const auto& item : sent.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "prompt", "title", "hasVocals", "brief"}));
    EXPECT_EQ(sent["brief"], brief.brief);
}

// A base address with a path of its own, such as "/app/", contributes only its origin: the request
// goes to "/api/ai/media?limit=50" and not to "/app/api/ai/media?limit=50".
TEST(AiAudioService, ResolvesAgainstTheOriginAndRefusesWithoutAToken) {
    AiTestServer s;
    AiAudioService pathBase([&] { return s.server.baseUrl() + QStringLiteral("/app/"); }, s.account->accessTokenFunction(), {});
    EXPECT_TRUE(awaitTask(pathBase.listMedia()).empty());
    EXPECT_EQ(s.requests("/api/ai/media").back()["target"], "/api/ai/media?limit=50");

    // The prefix "/" matches any path, so this counts whatever the server has received so far,
    // token requests included.
    const std::size_t before = s.requests("/").size();
    // There are two ways to have no token, an absent value and a present but empty string. Both
    // must stop the call before anything is sent, for a plain request as well as for a stream.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        AiAudioService signedOut([&] { return s.server.baseUrl(); }, [token] { return token; }, {});
        EXPECT_EQ(failureTextOf(signedOut.listMedia()), "Not signed in.");
        EXPECT_EQ(failureTextOf(signedOut.streamBrief({}, [](const QString&) { return true; })), "Not signed in.");
    }
    EXPECT_EQ(s.requests("/").size(), before);  // nothing was sent
}

// The characters that would end or split a path segment are percent-encoded: "/" becomes %2F, "?"
// becomes %3F and "#" becomes %23. The id "a/../x?y#z" so stays a single segment and cannot turn
// into a query, a fragment or another path.
TEST(AiAudioService, TrackIdsTravelAsOneEncodedSegment) {
    AiTestServer s;
    AiAudioService service = s.service();
    EXPECT_EQ(failureTextOf(service.updateMedia(QStringLiteral("a/../x?y#z"), QStringLiteral("T"), std::nullopt)), "No such track.");
    EXPECT_EQ(s.requests("/api/ai/media/").back()["target"], "/api/ai/media/a%2F..%2Fx%3Fy%23z");
    // Encoding does not help with "." and "..": dots are left as they are, and URL resolution
    // reads such a segment as a step within the path. These ids have to fail before sending, which
    // the unchanged request count shows.
    const std::size_t before = s.requests("/").size();
    for (const char* id : {".", ".."}) EXPECT_FALSE(failureTextOf(service.deleteMedia(QString::fromLatin1(id))).isEmpty()) << id;
    EXPECT_EQ(s.requests("/").size(), before);
}

// ---- Renewal

TEST(AiAudioService, AnUnauthorisedAnswerRenewsOnceAndRepeatsTheRequest) {
    AiTestServer s;
    AiAudioService service = s.service();
    // Kept to show later that the token itself changed, and not just that a refresh request was
    // made.
    const QString firstToken = *s.account->accessToken();
    // The last argument is how many requests the rule answers before it is used up. With 1, the
    // first listing gets the 401 and its repeat reaches the server's normal answer.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 401, Json{{"error", "expired"}}, 1)}));
    EXPECT_TRUE(awaitTask(service.listMedia()).empty());
    EXPECT_NE(*s.account->accessToken(), firstToken);
    const auto listed = s.requests("/api/ai/media");
    // The first attempt and its repeat share a target but differ in their authorization header, so
    // the repeat was built with the renewed token and not resent as it was.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["target"], listed[1]["target"]);
    EXPECT_NE(listed[0]["headers"]["authorization"], listed[1]["headers"]["authorization"]);
    EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), 1u);

    // A second 401 is an ordinary failure.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 401, Json{{"error", "Still expired"}}, 2)}));
    // With the rule good for two answers, the repeat meets a 401 as well. Its error text becomes
    // the failure and no further renewal follows: the total goes from 1 to 2, not to 3.
    EXPECT_EQ(failureTextOf(service.listMedia()), "Still expired");
    EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), 2u);

    // Two requests meeting a 401 together share one renewal. The stand-in holds both answers back a
    // moment, so on a busy machine the second request still meets its 401 before the first one has
    // renewed and repeated.
    Json together = testkit::aiFaultRule("GET", "/api/ai/media", 401, Json{{"error", "expired"}}, 2);
    together["delayMs"] = 250;
    s.writeRules(Json::array({together}));
    // Both calls are started before either is awaited, so they overlap. Their first attempts use
    // up the two faults, and both repeats then get the empty listing.
    auto a = service.listMedia();
    auto b = service.listMedia();
    EXPECT_TRUE(awaitTask(std::move(a)).empty());
    EXPECT_TRUE(awaitTask(std::move(b)).empty());
    EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), 3u);

    // A renewal that fails signs out: the repeat finds no token.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 401, Json{{"error", "expired"}}, 1),
                              testkit::aiFaultRule("POST", "/api/desktop/auth/refresh", 401, Json{{"error", "Refresh token revoked"}})}));
    // The failure is neither "expired" nor the refresh answer's text: the refused refresh clears
    // the session, so the repeat stops at the missing token before it is sent.
    EXPECT_EQ(failureTextOf(service.listMedia()), "Not signed in.");
    EXPECT_FALSE(s.account->session().has_value());
}

// ---- Failure table

TEST(AiAudioService, FailedAnswersBecomeTheClientsFailures) {
    AiTestServer s;
    AiAudioService service = s.service();
    // The fields message and rejected are checked separately because they come from different
    // members of the answer: the text from "error", the flag from "code".
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string contentType;
        QString message;
        bool rejected;
    };
    const QString unreadable = QStringLiteral("The music service sent an answer that could not be read. Try again later.");
    // An answer that parses supplies its "error" string, or "Request failed (status)" when there
    // is none; one that does not parse gives the fixed unreadable text whatever its status. The
    // rejected flag needs "code" to be exactly the string "content_rejected", so a 500 without
    // text still sets it and an array holding that string does not. In the malformed case the byte
    // C3 opens a two-byte UTF-8 sequence, and 28 is not a valid second byte.
    const std::vector<Case> cases{
        {"refused prompt", 422, R"({"error":"Prompt refused","code":"content_rejected"})", "application/json", "Prompt refused", true},
        {"code without text", 500, R"({"code":"content_rejected"})", "application/json", "Request failed (500)", true},
        {"plain error", 409, R"({"error":"Busy","code":"busy"})", "application/json", "Busy", false},
        {"array body", 503, R"([1,2])", "application/json", "Request failed (503)", false},
        {"html page", 502, "<html><body>Bad gateway</body></html>", "text/html", unreadable, false},
        {"not json unauthorised", 401, "nope", "text/plain", unreadable, false},
        {"malformed utf-8", 200, "{\"media\":[], \"x\":\"\xC3\x28\"}", "application/json", unreadable, false},
        // A member of another type is no message: the fixed text stands in, and its value is not written out.
        {"error of another type", 500, R"({"error":{"detail":"x"},"code":"content_rejected"})", "application/json",
         "Request failed (500)", true},
        {"code of another type", 409, R"({"error":"Busy","code":["content_rejected"]})", "application/json", "Busy", false},
    };
    for (const Case& c : cases) {
        Json rule = testkit::aiFaultRule("GET", "/api/ai/media", c.status, nullptr);
        // The rule is itself JSON, whose strings must be valid UTF-8, so the malformed case could
        // not travel in "body". Sending each case as base64 keeps one path for the whole table.
        rule.erase("body");
        rule["bodyBase64"] = QByteArray::fromStdString(c.body).toBase64().toStdString();  // raw bytes, bad UTF-8 included
        rule["headers"] = Json{{"content-type", c.contentType}};
        s.writeRules(Json::array({rule}));
        const std::size_t refreshes = s.requests("/api/desktop/auth/refresh").size();
        // AiAudioException has its own handler because contentRejected() is read from it. A
        // failure of another type, or no failure at all, is reported under the case's name and the
        // loop goes on.
        try {
            awaitTask(service.listMedia());
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const AiAudioException& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_EQ(e.contentRejected(), c.rejected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        // This matters most for the 401 case: its body "nope" cannot be read, so it fails at once,
        // whereas the JSON 401 answers in the renewal test lead to a refresh.
        EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), refreshes) << c.name;
    }
}

// Absent or null members fall back to defaults, while members of a wrong type fail the whole
// answer. The first part covers the defaults and the number conversion, the table covers the wrong
// types.
TEST(AiAudioService, AnswersAreCheckedForTheirTypes) {
    AiTestServer s;
    AiAudioService service = s.service();
    // The null title and the missing format and prompt show three fallbacks: "Untitled track",
    // "mp3" and no value. The fraction in 30000.9 is cut off, not rounded, which gives 30000.
    const Json track = Json{{"id", "t1"}, {"model", "m"}, {"title", nullptr}, {"durationMs", 30000.9}, {"hasVocals", true}};
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200, Json{{"media", Json::array({track})}})}));
    const std::vector<AiMedia> media = awaitTask(service.listMedia());
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].title, "Untitled track");
    EXPECT_EQ(media[0].format, "mp3");
    EXPECT_EQ(media[0].durationMs, 30000);
    EXPECT_TRUE(media[0].hasVocals);
    EXPECT_FALSE(media[0].prompt.has_value());
    // A length far past any track saturates instead of overflowing the conversion.
    for (const auto& [duration, expected] : {std::pair{1e300, std::numeric_limits<int64_t>::max()},
                                             std::pair{-1e308, std::numeric_limits<int64_t>::min()}}) {
        // Converting a double outside the range of int64_t is undefined in C++, so the value has
        // to be clamped first. The largest int64_t is about 9.2e18, far below 1e300.
        Json far = track;
        far["durationMs"] = duration;
        EXPECT_EQ(AiMedia::fromJson(far).durationMs, expected) << duration;
    }

    // Method and path select the answer to be replaced, and the path also decides which operation
    // the loop calls, so a new path needs a branch there.
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        Json body;
    };
    Json numericKind = track;
    numericKind["kind"] = 3;
    Json textVocals = track;
    textVocals["hasVocals"] = "yes";
    // In the first case the broken entry is the second of two, which shows that one bad track
    // fails the whole listing and is not dropped from it.
    const std::vector<Case> broken{
        {"numeric kind fails the listing", "GET", "/api/ai/media", Json{{"media", Json::array({Json{{"id", "ok"}}, numericKind})}}},
        {"text flag", "GET", "/api/ai/media", Json{{"media", Json::array({textVocals})}}},
        {"media not a list", "GET", "/api/ai/media", Json{{"media", "x"}}},
        {"generation without media", "POST", "/api/ai/generate", Json{{"jobId", "j"}}},
        {"brief result not an object", "POST", "/api/ai/brief", Json{{"result", "x"}}},
    };
    for (const Case& c : broken) {
        s.writeRules(Json::array({testkit::aiFaultRule(c.method, c.path, 200, c.body)}));
        QString failure;
        // The path is wrapped in a std::string because comparing two const char pointers would
        // compare addresses, not text.
        if (std::string(c.path) == "/api/ai/media") failure = failureTextOf(service.listMedia());
        else if (std::string(c.path) == "/api/ai/generate") failure = failureTextOf(service.generate(Json::object(), false, "m", "p", "t"));
        else failure = failureTextOf(service.finalizeBrief({{QStringLiteral("user"), QStringLiteral("x")}}));
        // In the editor's words, never the JSON library's ("type must be string, but is number").
        EXPECT_EQ(failure, "The music service sent an answer that could not be read. Try again later.") << c.name;
    }

    // An empty object is a valid brief result. The brief defaults to an empty object and not to
    // null, and the prompt to an empty string.
    const AiBriefResult defaults = AiBriefResult::fromJson(Json::object());
    EXPECT_EQ(defaults.title, "Untitled track");
    EXPECT_EQ(defaults.model, "lyria-3-clip-preview");
    EXPECT_FALSE(defaults.hasVocals);
    EXPECT_EQ(defaults.brief, Json::object());
    EXPECT_EQ(defaults.prompt, "");
}

// ---- The reply stream

TEST(AiAudioService, TheReplyStreamEmitsDataLinesUntilDone) {
    AiTestServer s;
    // Pieces are compared for failing cases too: text that arrived before the error has already
    // been handed to the callback and is not taken back.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        QStringList pieces;
        QString failure;
    };
    // The space after "data:" is optional, and a delta that follows "done" is dropped. In the
    // second case a chunk ends in CR and the next begins with LF, which must count as one line
    // end, and "del" plus "ta" must be joined before parsing. A delta without a string text still
    // gives a piece, an empty one. Other fields, comments and the unknown type "ping" are passed
    // over, and a final "done" counts even without a line end.
    const std::vector<Case> cases{
        {"five lines",
         {"data: {\"type\":\"delta\",\"text\":\"Hel\"}\n", "\n", "data:{\"type\":\"delta\",\"text\":\"lo\"}\n",
          "data: {\"type\":\"done\"}\n", "data: {\"type\":\"delta\",\"text\":\"late\"}\n"},
         {"Hel", "lo"},
         ""},
        {"CR and CR LF endings, split across pieces",
         {"data: {\"type\":\"delta\",\"text\":\"a\"}\r", "\ndata: {\"type\":\"del", "ta\",\"text\":\"b\"}\rdata: {\"type\":\"delta\"}\r\n",
          "data: {\"type\":\"done\"}\r\n"},
         {"a", "b", ""},
         ""},
        {"other fields and comments",
         {"event: delta\nid: 7\n: keep-alive\n\ndata: {\"type\":\"ping\"}\ndata: {\"type\":\"delta\",\"text\":\"x\"}\n",
          "data: {\"type\":\"done\"}"},
         {"x"},
         ""},
        {"error event", {"data: {\"type\":\"delta\",\"text\":\"x\"}\n", "data: {\"type\":\"error\",\"error\":\"Model overloaded\"}\n"}, {"x"}, "Model overloaded"},
        {"error event without text", {"data: {\"type\":\"error\"}\n"}, {}, "stream error"},
        {"data that is not an object", {"data: [1]\n"}, {}, "The music service sent an answer that could not be read. Try again later."},
        {"data that is not json", {"data: {oops\n"}, {}, "The music service sent an answer that could not be read. Try again later."},
        {"error of another type", {"data: {\"type\":\"error\",\"error\":{\"a\":[1]}}\n"}, {}, "stream error"},
        {"delta text of another type", {"data: {\"type\":\"delta\",\"text\":[\"x\"]}\n", "data: {\"type\":\"done\"}\n"}, {""}, ""},
        // The body ended before its closing event: what came is not the whole reply.
        {"no closing event", {"data: {\"type\":\"delta\",\"text\":\"tropical house track at\"}\n"}, {"tropical house track at"},
         "The reply was cut off. Try again."},
        {"nothing at all", {}, {}, "The reply was cut off. Try again."},
    };
    for (const Case& c : cases) {
        // Five milliseconds sit on each chunk, not on the stream as a whole, so a case with five
        // chunks takes about 25 ms.
        s.writeRules(Json::array({streamRule(c.chunks, 5)}));
        const StreamOutcome out = runStream(s.service());
        EXPECT_EQ(out.pieces, c.pieces) << c.name;
        if (c.failure == "*") EXPECT_FALSE(out.failure.isEmpty()) << c.name;
        else EXPECT_EQ(out.failure, c.failure) << c.name;
    }
    // A stream asks for an event stream, while the other operations ask for application/json.
    EXPECT_EQ(s.requests("/api/ai/brief/stream").back()["headers"]["accept"], "text/event-stream");

    // A failed answer fails the stream without a renewal.
    for (int status : {401, 503}) {
        s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/brief/stream", status, Json{{"error", "no"}})}));
        const std::size_t refreshes = s.requests("/api/desktop/auth/refresh").size();
        // Unlike the other operations, the stream does not use the answer's own error text: the
        // body says "no", yet the failure names only the status.
        EXPECT_EQ(runStream(s.service()).failure, QStringLiteral("Brief stream failed (%1)").arg(status));
        EXPECT_EQ(s.requests("/api/desktop/auth/refresh").size(), refreshes);
    }

    // The stand-in's own stream.
    s.writeRules(Json::array());
    // With the rule list emptied, the server sends a reply of its own, which must run through to
    // its closing event and bring at least one piece.
    const StreamOutcome real = runStream(s.service());
    EXPECT_EQ(real.failure, "");
    EXPECT_FALSE(real.pieces.isEmpty());
}

TEST(AiAudioService, CancellingAStreamClosesItsConnection) {
    // A server of our own that holds the stream open after its first piece and notes when the
    // client goes.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // A QPointer turns null when its socket is destroyed, so the wait further down can test it
    // before asking for the state. Both streams of this test use this one variable, and it holds
    // the newest connection.
    QPointer<QTcpSocket> connection;
    bool closed = false;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        connection = listener.nextPendingConnection();
        QObject::connect(connection, &QTcpSocket::readyRead, connection, [&] {
            connection->readAll();
            connection->write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n");
            const QByteArray line = "data: {\"type\":\"delta\",\"text\":\"first\"}\n";
            // A chunk is its size in hexadecimal, CR LF, the data and CR LF. This line has 38
            // bytes, so the size is written as 26. No zero-size chunk follows, so the body stays
            // unfinished and the client keeps waiting for more.
            connection->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
        });
        QObject::connect(connection, &QTcpSocket::disconnected, [&] { closed = true; });
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    AiAudioService service([base] { return base; }, [] { return std::optional<QString>(QStringLiteral("t")); }, {});
    // Returning false after the first piece stops the stream. That is the caller's wish and not an
    // error, so the failure stays empty although no "done" arrived.
    const StreamOutcome out = runStream(service, [](const QString&) { return false; });
    EXPECT_EQ(out.pieces, QStringList{"first"});
    EXPECT_EQ(out.failure, "");
    // The call's return alone does not show that the socket was closed. The server's side has to
    // see the disconnect, which needs the event loop to run a little longer.
    EXPECT_TRUE(testkit::waitUntil([&] { return closed; }, 5000));

    // The same when the listener goes while the stream waits.
    closed = false;
    // Passed as the stream's last argument: destroying this object must end the stream, though the
    // callback always returns true.
    auto lifetime = std::make_unique<QObject>();
    bool finished = false;
    // The coroutine reads its captures through the lambda, which must outlive it.
    const auto body = [&]() -> QCoro::Task<void> {
        // An exception from the stream would skip the next line, so finished also shows that
        // losing the listener ends the call quietly.
        co_await service.streamBrief({}, [](const QString&) { return true; }, lifetime.get());
        finished = true;
    };
    auto task = body();
    // The variable may still point at the first socket, so its state is checked as well: only a
    // live connection means that the second stream has arrived.
    ASSERT_TRUE(testkit::waitUntil([&] { return connection && connection->state() == QAbstractSocket::ConnectedState && !closed; }, 5000));
    // The object is destroyed from the event loop while the stream is waiting for more data, not
    // before the call has got under way.
    QTimer::singleShot(100, [&] { lifetime.reset(); });
    EXPECT_TRUE(testkit::waitUntil([&] { return finished && closed; }, 5000));
}

// Answers nested 80,000 deep would overflow the stack when their value is copied or written into a
// message: an error answer, a listing, one streamed line. Each fails in the editor's words.
TEST(AiAudioService, DeeplyNestedAnswersFailInTheEditorsWords) {
    AiTestServer s;
    AiAudioService service = s.service();
    const std::string deep = testkit::nestedJsonText(80'000);
    const QString unreadable = QStringLiteral("The music service sent an answer that could not be read. Try again later.");
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // A "code" nested this deep spoils the whole answer: the readable "No" beside it is not used,
    // unlike in the failure table, where a code of a wrong type still leaves "Busy" as the
    // message.
    const Case cases[] = {
        {"error", 500, R"({"error":)" + deep + R"(,"code":"busy"})"},
        {"code", 422, R"({"error":"No","code":)" + deep + "}"},
        {"listing", 200, R"({"media":)" + deep + "}"},
    };
    for (const Case& c : cases) {
        Json rule = testkit::aiFaultRule("GET", "/api/ai/media", c.status, nullptr);
        // The body is stored as a string. Stored as a JSON value it would make the rule itself
        // 80,000 levels deep, and writing the rule would meet the very problem under test.
        rule["body"] = c.body;
        s.writeRules(Json::array({rule}));
        EXPECT_EQ(failureTextOf(service.listMedia()), unreadable) << c.name;
    }
    // The harmless first line must still be delivered. The second would give "stream error" if its
    // error were merely of the wrong type, but at this depth the line counts as unreadable.
    s.writeRules(Json::array({streamRule({"data: {\"type\":\"delta\",\"text\":\"Hi\"}\n",
                                          "data: {\"type\":\"error\",\"error\":" + deep + "}\n"})}));
    const StreamOutcome streamed = runStream(s.service());
    EXPECT_EQ(streamed.pieces, QStringList{"Hi"});
    EXPECT_EQ(streamed.failure, unreadable);
}

// Every music exchange has a whole-exchange limit and a cap that fits its answer: a trickle ends,
// and an endless or huge answer (or one endless streamed line, or an endless track) ends at the cap,
// never held whole.
TEST(AiAudioService, StalledAndEndlessAnswersAreCutOff) {
    using Mode = testkit::StallingHttpServer::Mode;
    // The caps are small so that an endless answer reaches them well within the 1.5 seconds. The
    // line cap of 64 KiB lies below the stream cap of 1 MiB, which decides which of the two an
    // endless line meets first. The idle limit is not set here and keeps its default.
    const AiAudioServiceLimits limits{.request = std::chrono::milliseconds(1500),
                                      .generate = std::chrono::milliseconds(1500),
                                      .stream = std::chrono::milliseconds(1500),
                                      .download = std::chrono::milliseconds(1500),
                                      .maxAnswerBytes = 256 * 1024,
                                      .maxStreamBytes = 1024 * 1024,
                                      .maxStreamLineBytes = 64 * 1024,
                                      .maxTrackBytes = 2 * 1024 * 1024};
    const QString tooSlow = QStringLiteral("The music service took too long to answer. Check your connection and try again.");
    const QString tooLarge = QStringLiteral("The music service sent an answer that is far too large. Try again later.");
    const QString unreadable = QStringLiteral("The music service sent an answer that could not be read. Try again later.");
    const QString trackTooSlow = QStringLiteral("The track download took too long. Check your connection and try again.");
    const QString trackTooLarge = QStringLiteral("The track download is larger than it should be. Try again later.");
    struct Case {
        const char* name;
        Mode mode;
        QString listing, generation, stream, download;
    };
    // Only the stream column tells the last two rows apart. An endless line passes 64 KiB long
    // before 1 MiB and is unreadable, while an announced length of 3 GiB is above the stream cap
    // and is called too large.
    const Case cases[] = {
        {"silent", Mode::silent, tooSlow, tooSlow, tooSlow, trackTooSlow},
        {"a byte at a time", Mode::trickle, tooSlow, tooSlow, tooSlow, trackTooSlow},
        // Spaces without a line end: one endless line of the stream.
        {"endless", Mode::endless, tooLarge, tooLarge, unreadable, trackTooLarge},
        {"announces 3 GiB", Mode::announcesHuge, tooLarge, tooLarge, tooLarge, trackTooLarge},
    };
    for (const Case& c : cases) {
        testkit::StallingHttpServer server(c.mode);
        const QString base = server.baseUrl();
        AiAudioService service([base] { return base; }, [] { return std::optional<QString>(QStringLiteral("t")); }, {}, limits);
        // A peak can only rise, so the difference taken after the four calls bounds the growth
        // caused by any of them. An answer held whole would show up as gigabytes against the 256
        // MiB allowed.
        const qint64 peakBefore = testkit::peakResidentBytes();
        EXPECT_EQ(failureTextOf(service.listMedia()), c.listing) << c.name;
        EXPECT_EQ(failureTextOf(service.generate(Json::object(), false, "m", "p", "t")), c.generation) << c.name;
        EXPECT_EQ(runStream(service).failure, c.stream) << c.name;
        testkit::ScopedSupportDir folder;
        const QString track = folder.filePath("track.mp3");
        EXPECT_EQ(failureTextOf(service.downloadTrack(QUrl(base + "/files/ai/t.mp3"), track)), c.download) << c.name;
        // QFileInfo reports size 0 for a file that does not exist, so this holds whether the
        // partial track was removed or left behind, as long as it stayed within the cap.
        EXPECT_LE(QFileInfo(track).size(), limits.maxTrackBytes) << c.name;
        EXPECT_LT(testkit::peakResidentBytes() - peakBefore, 256 * 1024 * 1024) << c.name;
    }
}

// A server that goes quiet (right after the head, or between two pieces) ends the exchange at the
// idle limit, long before its whole limit: a stream as a reply cut off, a listing and a track
// download as answers that took too long.
TEST(AiAudioService, SilentServersEndAtTheIdleLimit) {
    AiTestServer s;
    const auto idle = std::chrono::milliseconds(1000);
    // Only the idle limit is shortened. The others keep their defaults, so an early end can be put
    // down to the silence.
    AiAudioService service(s.account->baseUrlFunction(), s.account->accessTokenFunction(), s.account->refreshFunction(),
                           AiAudioServiceLimits{.idle = idle});
    const std::string delta = "data: {\"type\":\"delta\",\"text\":\"Hi\"}\n";
    const QString tooSlow = QStringLiteral("The music service took too long to answer. Check your connection and try again.");
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        Json chunks;
        QString failure;
        QStringList pieces;
    };
    // The delay comes before the chunk it belongs to: a first chunk held for 60 seconds leaves the
    // client with the head alone, and a second one held back leaves it with one delta. Either
    // silence is sixty times the idle limit.
    const Json quietAfterHead = Json::array({Json{{"data", delta}, {"delayMs", 60'000}}});
    const Json quietMidway = Json::array({Json{{"data", delta}, {"delayMs", 0}}, Json{{"data", delta}, {"delayMs", 60'000}}});
    const Case cases[] = {
        {"stream silent after the head", "POST", "/api/ai/brief/stream", quietAfterHead, aiBriefCutOffText(), {}},
        {"stream silent mid-stream", "POST", "/api/ai/brief/stream", quietMidway, aiBriefCutOffText(), {"Hi"}},
        {"listing silent mid-answer", "GET", "/api/ai/media",
         Json::array({Json{{"data", "{\"media\":"}, {"delayMs", 0}}, Json{{"data", "[]}"}, {"delayMs", 60'000}}}), tooSlow, {}},
        {"track silent after the head", "GET", "/files/ai/t.mp3", Json::array({Json{{"data", "ID3"}, {"delayMs", 60'000}}}),
         QStringLiteral("The track download took too long. Check your connection and try again."), {}},
    };
    for (const Case& c : cases) {
        // Serves as a template for the listing and the track too: status and headers stay as
        // streamRule set them, while method, path and chunks come from the case.
        Json rule = streamRule({});
        rule["method"] = c.method;
        rule["path"] = c.path;
        rule["chunks"] = c.chunks;
        s.writeRules(Json::array({rule}));
        QElapsedTimer clock;
        clock.start();
        // Made anew for each case, so the listing and the download, which give no pieces, compare
        // an empty list with an empty list.
        StreamOutcome out;
        if (QByteArray(c.path) == "/api/ai/brief/stream") {
            out = runStream(service);
        } else if (QByteArray(c.path) == "/api/ai/media") {
            out.failure = failureTextOf(service.listMedia());
        } else {
            testkit::ScopedSupportDir folder;
            out.failure = failureTextOf(service.downloadTrack(QUrl(s.server.baseUrl() + c.path), folder.filePath("t.mp3")));
        }
        EXPECT_EQ(out.failure, c.failure) << c.name;
        EXPECT_EQ(out.pieces, c.pieces) << c.name;
        // At most 1,000 + 2,000 = 3,000 ms may pass. The next chunk is due only after 60,000 ms,
        // so the exchange cannot have ended because the server went on.
        EXPECT_LT(clock.elapsed(), idle.count() + 2000) << c.name;
    }
}

// A server nobody answers for is said in the editor's words (never the socket's), as a failure the
// callers retry on their own; once a server answers on that address the same call works.
TEST(AiAudioService, ARefusedServerIsSaidInWordsAndTheNextCallWorksOnceItAnswers) {
    const QString base = testkit::closedLoopbackUrl();
    AiAudioService service([base] { return base; }, [] { return std::optional<QString>(QStringLiteral("t")); }, {});
    // Generic because the three calls return tasks of different types. The flag is true only for a
    // transport failure of the socket kind, so an equal text from another exception type would not
    // match. A call that succeeds gives an empty text and false, which cannot equal the expected
    // pair either.
    const auto kindOf = [](auto task) {
        try {
            awaitTask(std::move(task));
        } catch (const HttpTransportFailure& failure) {
            return std::pair{QString::fromUtf8(failure.what()), failure.kind() == HttpTransportFailure::Kind::socket};
        } catch (const std::exception& failure) {
            return std::pair{QString::fromUtf8(failure.what()), false};
        }
        return std::pair{QString(), false};
    };
    const auto unreachable = std::pair{serverUnreachableText(), true};
    EXPECT_EQ(kindOf(service.listMedia()), unreachable);
    EXPECT_EQ(kindOf(service.streamBrief({}, [](const QString&) { return true; })), unreachable);
    testkit::ScopedSupportDir folder;
    EXPECT_EQ(kindOf(service.downloadTrack(QUrl(base + "/files/ai/t.mp3"), folder.filePath("t.mp3"))), unreachable);

    // The server comes back on that address.
    QTcpServer listener;
    // The listener must take the very port that refused before, since the service still points at
    // it. The check is fatal because another process may have claimed the port in the meantime.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, quint16(QUrl(base).port())));
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        QTcpSocket* connection = listener.nextPendingConnection();
        QObject::connect(connection, &QTcpSocket::readyRead, connection, [connection] {
            connection->readAll();
            const QByteArray body = "data: {\"type\":\"delta\",\"text\":\"Back\"}\n\ndata: {\"type\":\"done\"}\n\n";
            // The content length lets the client see the end of the body without relying on the
            // close. disconnectFromHost sends what is still buffered before it closes, so the
            // reply is not cut short.
            connection->write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\ncontent-length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
            connection->disconnectFromHost();
        });
    });
    // The same service object as in the refused calls is used, which shows that an earlier refusal
    // leaves nothing behind that blocks a later call.
    const StreamOutcome out = runStream(service);
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.pieces, QStringList{"Back"});
}

// A track that cannot be written says why in the system's words, never its own text or number.
TEST(AiAudioService, ATrackThatCannotBeStoredSaysWhy) {
    // /dev/full is a Linux device that can be opened but fails each write as if the disk had no
    // space left. Systems without it cannot bring about this failure here, so the test is skipped.
    if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    AiTestServer s;
    Json rule = testkit::aiFaultRule("GET", "/files/ai/t.mp3", 200, nullptr);
    rule["headers"] = Json{{"content-type", "audio/mpeg"}};
    rule["body"] = std::string(256 * 1024, 'a');
    s.writeRules(Json::array({rule}));
    // The download itself succeeds with status 200, so the failure can only come from writing the
    // file.
    EXPECT_EQ(failureTextOf(s.service().downloadTrack(QUrl(s.server.baseUrl() + "/files/ai/t.mp3"), "/dev/full")),
              "Could not store the track. The disk is full.");
}

// A compressed reply stream cannot be read piece by piece: it ends at its head as an answer the
// editor cannot read, not at the stream's whole limit.
TEST(AiAudioService, ACompressedReplyStreamEndsAtOnce) {
    AiTestServer s;
    Json rule = streamRule({});
    // The chunks are replaced by one whole body, which the server compresses and sends in chunked
    // form. Unpacked, it would be a complete reply with one delta and a "done".
    rule.erase("chunks");
    rule["body"] = "data: {\"type\":\"delta\",\"text\":\"Hi\"}\n\ndata: {\"type\":\"done\"}\n\n";
    rule["gzip"] = true;
    rule["chunked"] = true;
    s.writeRules(Json::array({rule}));
    QElapsedTimer clock;
    clock.start();
    const StreamOutcome out = runStream(s.service());
    // Asked for plain, a server that compresses all the same is refused.
    EXPECT_EQ(out.failure, "The music service sent an answer that could not be read. Try again later.");
    // No "Hi" may appear: the answer is refused because of its head, before any of its body is
    // decoded.
    EXPECT_TRUE(out.pieces.isEmpty());
    EXPECT_LT(clock.elapsed(), 5000);
}

// The first "Exception: " is removed wherever it stands, not only at the start, and a later one
// stays: "Bad: Exception: a Exception: b" becomes "Bad: a Exception: b". Given an exception
// pointer, the function returns the message that the exception carries.
TEST(AiErrorText, RemovesOnlyTheFirstExceptionPrefix) {
    EXPECT_EQ(aiErrorText(QStringLiteral("Exception: Not signed in.")), "Not signed in.");
    EXPECT_EQ(aiErrorText(QStringLiteral("Bad: Exception: a Exception: b")), "Bad: a Exception: b");
    EXPECT_EQ(aiErrorText(std::make_exception_ptr(AiAudioException(QStringLiteral("Prompt refused"), true))), "Prompt refused");
}

}  // namespace
}  // namespace kestrovan
