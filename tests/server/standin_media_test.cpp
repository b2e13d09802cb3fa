// Contract tests of the stand-in's media answers: map tiles, AI text designs and AI music, with
// the roads a user takes through them. Requests are formed as the editor's clients form them.

#include "tests/support/fake_program.h"
#include "tests/support/standin_server.h"

#include "app/util/web_mercator.h"
#include "app/models/text_ai_anim.h"
#include "app/models/text_ai_preset_names.h"
#include "app/models/text_creation_presets.h"
#include "app/util/ffmpeg_resolver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <map>
#include <set>

namespace kestrovan::testkit {
namespace {

using Json = nlohmann::ordered_json;

// Dumps without indentation. Json is the ordered variant, so the bytes follow the order in which a
// body's keys were assigned.
QByteArray jsonBytes(const Json& value) { return QByteArray::fromStdString(value.dump()); }

// Json keeps its keys in document order, so comparing this list with an expected vector pins the
// order of an answer's fields as well as their names. An extra, missing or moved field fails the
// comparison.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// A running stand-in with one signed-in user.
class SignedIn : public ::testing::Test {
protected:
    // Virtual on purpose of use: StandinMusic overrides it to pass its own options to startWith,
    // and does not call this one, so the server is started once per test.
    void SetUp() override { startWith({}); }
    // The account is added before the server starts, and sign-in needs the running server, so the
    // three steps must keep this order. A fatal failure here only leaves this function, but
    // googletest then skips the test body, so tests may rely on a non-null session.
    void startWith(const StandinServer::Options& options) {
        password = server.addUser(email);
        ASSERT_TRUE(server.start(options));
        session = server.signIn(email, password);
        ASSERT_FALSE(session.is_null());
    }
    // Reads the token from session, so it may only be called after startWith has succeeded. The
    // accept header must stay the first entry: the brief stream test replaces it by index.
    QList<QPair<QByteArray, QByteArray>> auth(const QByteArray& accept = "application/json") const {
        return {{"accept", accept},
                {"authorization", "Bearer " + QByteArray::fromStdString(session["accessToken"].get<std::string>())}};
    }
    // Appends the content type behind the entries of auth(), which keeps accept at index 0.
    QList<QPair<QByteArray, QByteArray>> jsonAuth() const {
        auto headers = auth();
        headers.append({QByteArray("content-type"), QByteArray("application/json; charset=utf-8")});
        return headers;
    }
    HttpResult get(const QString& path) { return httpRequest("GET", server.baseUrl() + path, {}, auth()); }
    HttpResult post(const QString& path, const Json& body) {
        return httpRequest("POST", server.baseUrl() + path, jsonBytes(body), jsonAuth(), 120000);
    }

    // One server per test: googletest builds a new fixture object for each TEST_F, so accounts,
    // sessions and media do not carry over from one test to the next.
    StandinServer server;
    QString email = QStringLiteral("rider@example.com");
    // Filled by startWith with the password that addUser returns; a test that signs in again would
    // use it together with email.
    QString password;
    // The sign-in answer, kept whole. The helpers above read only accessToken from it.
    Json session;
};

// ---------------------------------------------------------------------------------------------
// Map tiles

class StandinTiles : public SignedIn {
protected:
    // The query is appended as written, without encoding, so a test can pass malformed numbers or
    // percent escapes such as %2B1.
    HttpResult tile(const QString& query) { return get("/api/desktop/maptiler/tile?" + query); }
    // A wrong status is recorded without ending the test, and the body is still decoded. Bytes
    // that are not a PNG give a null image, whose size is 0 by 0, so the size checks fail as well.
    QImage image(const QString& query) {
        const HttpResult result = tile(query);
        EXPECT_EQ(result.status, 200) << query.toStdString();
        return QImage::fromData(result.body, "PNG");
    }
};

// Finds the background of a tile: lines and labels cover few pixels, so the most frequent colour
// is the land. The image must not be empty.
QRgb dominantColour(const QImage& image) {
    std::map<QRgb, int> counts;
    // Every third pixel in both directions is enough for a majority. A 256 pixel tile gives
    // columns 0, 3, ... 255, which is 86 per axis and 7396 samples.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) ++counts[image.pixel(x, y)];
    // On a tie the first maximum wins, and since the map is sorted by colour value that is the
    // smallest QRgb, so the result does not depend on the order of the pixels.
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The same tile is asked for at both scales: the side is 256 times the scale, so 512 and 256
// pixels for the same piece of map.
TEST_F(StandinTiles, TilesArePngsOfTheirScaleWithOneLandColourPerStyle) {
    const HttpResult result = tile("style=streets&z=15&x=5371&y=12400&scale=2");
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(result.header("content-type"), "image/png");
    EXPECT_EQ(result.header("cache-control"), "private, max-age=604800");
    EXPECT_EQ(QImage::fromData(result.body, "PNG").size(), QSize(512, 512));
    EXPECT_EQ(image("style=streets&z=15&x=5371&y=12400&scale=1").size(), QSize(256, 256));
    EXPECT_EQ(tile("style=streets&z=15&x=5371&y=12400&scale=2").body, result.body);  // identical bytes
    // A set collapses equal values, so nine entries at the end mean that no two of the nine styles
    // share a land colour.
    std::set<QRgb> colours;
    for (const char* style : {"streets", "satellite", "hybrid", "outdoor", "topo", "winter", "basic", "dark", "ocean"})
        colours.insert(dominantColour(image(QStringLiteral("style=%1&z=3&x=2&y=3&scale=1").arg(style))));
    EXPECT_EQ(colours.size(), 9u);
}

// Grid lines sit where the editor's projection puts round degrees (every 10 degrees at zoom 4), so
// they meet across tile edges.
TEST_F(StandinTiles, GridLinesFollowTheEditorsProjection) {
    // At zoom 4 the world is 16 tiles or 4096 pixels wide, so 10 degrees of longitude are about
    // 113.8 pixels. Tile x=8 begins at world pixel 2048, which is longitude 0.
    const int z = 4;
    const QImage left = image(QStringLiteral("style=winter&z=%1&x=8&y=5&scale=1").arg(z));
    // The right-hand neighbour in the same row, used to show that a parallel goes on across the
    // shared edge at the same height.
    const QImage right = image(QStringLiteral("style=winter&z=%1&x=9&y=5&scale=1").arg(z));
    // Anything that is not this colour counts as drawn. The right tile is compared with the left
    // tile's land colour too, since both have the same style.
    const QRgb land = dominantColour(left);
    // Looks at the 3 by 3 block around the point, so a line that was rounded to the next pixel is
    // still found. Clamping keeps the block inside the 256 pixel tile when the point lies on its
    // border.
    auto differs = [&](const QImage& img, int x, int y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const int px = std::clamp(x + dx, 0, 255), py = std::clamp(y + dy, 0, 255);
                if (img.pixel(px, py) != land) return true;
            }
        return false;
    };
    int meridians = 0, parallels = 0;
    for (double lon = -180; lon <= 180; lon += 10) {
        // World pixels minus the tile's origin give the column inside the tile. Longitude 10 gives
        // about 113.8 and 20 gives about 227.6; 0 falls on the edge and 30 lies beyond it.
        const double px = lonToWorldPixelX(z, lon) - 8 * 256;
        // Leaves out lines at or beyond the edge, where part of the 3 by 3 block would lie outside
        // the tile.
        if (px < 3 || px > 252) continue;
        ++meridians;
        // Row 200 is below the label and clear of the one parallel in this tile, near row 109, so
        // a hit there can only come from the meridian.
        EXPECT_TRUE(differs(left, int(std::lround(px)), 200)) << "meridian " << lon;
    }
    for (double lat = -80; lat <= 80; lat += 10) {
        // The same step for rows, with the projection's uneven spacing of latitudes: 50 degrees
        // lands near row 109 of this tile, while 60 and 40 degrees fall outside it.
        const double py = latToWorldPixelY(z, lat) - 5 * 256;
        if (py < 3 || py > 252 || py < 60) continue;  // the label sits at the top
        ++parallels;
        // Column 250 is clear of the left tile's meridians near 114 and 228, and column 5 of the
        // right tile is clear of its own, so both checks see the parallel and not a crossing line.
        EXPECT_TRUE(differs(left, 250, int(std::lround(py)))) << "parallel " << lat;
        EXPECT_TRUE(differs(right, 5, int(std::lround(py)))) << "parallel continues " << lat;
    }
    // Without these counts the test would pass when the loops skip every line. This tile holds two
    // meridians, 10 and 20, and one parallel, 50.
    EXPECT_GE(meridians, 2);
    EXPECT_GE(parallels, 1);
}

// Two kinds of refusal are kept apart: a value that cannot be read or is not offered gives 400,
// while a well-formed row outside the map gives 404. Columns have no such limit because they wrap
// around the globe.
TEST_F(StandinTiles, QueriesAreReadStrictlyAndXWraps) {
    struct Case {
        const char* query;
        int status;
    };
    // At zoom 1 the map has rows 0 and 1, so y=2 and y=-1 are readable but out of range. The
    // values 0.5, 1e0, 1x and %2B1, which decodes to +1, are not plain integers. Style names are
    // case sensitive, so Streets is refused.
    const std::vector<Case> cases{
        {"style=streets&z=0&x=0&y=0&scale=1", 200},   {"style=mars&z=1&x=0&y=0&scale=1", 400},
        {"style=streets&z=23&x=0&y=0&scale=1", 400},  {"style=streets&z=1&x=0&y=0&scale=3", 400},
        {"style=streets&z=1&x=0&y=0", 400},           {"style=streets&z=1&x=0.5&y=0&scale=1", 400},
        {"style=streets&z=1&x=1e0&y=0&scale=1", 400}, {"style=streets&z=1&x=%2B1&y=0&scale=1", 400},
        {"style=streets&z=1&x=1x&y=0&scale=1", 400},  {"style=streets&z=1&x=0&y=2&scale=1", 404},
        {"style=streets&z=1&x=0&y=-1&scale=1", 404},  {"style=Streets&z=1&x=0&y=0&scale=1", 400},
    };
    for (const Case& c : cases) {
        const HttpResult result = tile(QString::fromLatin1(c.query));
        EXPECT_EQ(result.status, c.status) << c.query;
        // The text for a missing tile is fixed, while for a 400 only the presence of a message is
        // required, so its wording may differ from case to case.
        if (c.status == 404) EXPECT_EQ(result.json()["error"], "Tile out of range.");
        if (c.status == 400) EXPECT_TRUE(result.json()["error"].is_string());
    }
    // Zoom 2 has four columns, so x=-1 means column 3 and x=9 means column 1. Equal bytes show
    // that the wrapped column is drawn, not merely accepted.
    EXPECT_EQ(tile("style=streets&z=2&x=-1&y=1&scale=1").body, tile("style=streets&z=2&x=3&y=1&scale=1").body);
    EXPECT_EQ(tile("style=streets&z=2&x=9&y=1&scale=1").body, tile("style=streets&z=2&x=1&y=1&scale=1").body);
    // Sent without the auth() headers: a query that is valid with a token is refused without one.
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/api/desktop/maptiler/tile?style=streets&z=0&x=0&y=0&scale=1").status,
              401);
}

// Sign up through the page, sign in, fetch, renew, fetch with the new token; the old one is
// refused once the grace has passed.
TEST(StandinRoads, SignUpSignInTileRefreshTile) {
    // Uses no fixture, because SignedIn adds a user before the start and this road needs a server
    // without accounts. The first start line checked below depends on that.
    StandinServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startLines().first().startsWith("no accounts yet: create one at "));
    // The form's token has to be taken from the page first, because the sign-up below posts it
    // back with the other fields.
    const HttpResult page = httpRequest("GET", server.baseUrl() + "/login?from=app");
    const QString token =
        QRegularExpression(QStringLiteral("name=\"token\" value=\"([^\"]+)\"")).match(QString::fromUtf8(page.body)).captured(1);
    const QString secret = StandinServer::makePassword();
    QUrlQuery form;
    form.addQueryItem("token", token);
    form.addQueryItem("email", "new.rider@example.com");
    form.addQueryItem("password", secret);
    form.addQueryItem("repeat", secret);
    // Sent the way a browser posts the form, with the server's own address as origin.
    const HttpResult created = httpRequest("POST", server.baseUrl() + "/signup", form.toString(QUrl::FullyEncoded).toUtf8(),
                                           {{"content-type", "application/x-www-form-urlencoded"},
                                            {"origin", server.baseUrl().toUtf8()}});
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const Json first = server.signIn("new.rider@example.com", secret);
    ASSERT_FALSE(first.is_null());
    // Returns only the status and changes nothing but the token between calls, so a different
    // result can only come from the session.
    auto tileWith = [&](const Json& session) {
        return httpRequest("GET", server.baseUrl() + "/api/desktop/maptiler/tile?style=outdoor&z=12&x=2200&y=1400&scale=2", {},
                           {{"authorization", "Bearer " + QByteArray::fromStdString(session["accessToken"].get<std::string>())}})
            .status;
    };
    EXPECT_EQ(tileWith(first), 200);
    Json body = Json::object();
    body["refreshToken"] = first["refreshToken"];
    const HttpResult renewed = httpRequest("POST", server.baseUrl() + "/api/desktop/auth/refresh", jsonBytes(body),
                                           {{"content-type", "application/json"}, {"accept", "application/json"}});
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(tileWith(renewed.json()), 200);
    // Waits out the grace during which the replaced token may still work. A shorter sleep could
    // find the old token still accepted and fail the next check.
    QThread::msleep(10500);
    EXPECT_EQ(tileWith(first), 401);
    // Shows that the 401 just before belongs to the old token and not to the tile or the server.
    EXPECT_EQ(tileWith(renewed.json()), 200);
}

// ---------------------------------------------------------------------------------------------
// AI text designs

Json startBody(const QString& brief) {
    // Each call makes a new request id, so two bodies with the same brief are two separate
    // requests and not a retry of one. The id is written without braces.
    Json body = Json::object();
    body["brief"] = brief.toStdString();
    body["capabilityVersion"] = 2;
    body["clientRequestId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return body;
}

Json refineBody(const Json& started, const Json& draft, const QString& message) {
    // The client carries the design: the current style and spec go with each turn, and only the
    // session id comes from the start answer. To refine further, the caller must put the last
    // answer's style and spec into the draft first.
    Json body = Json::object();
    body["sessionId"] = started["sessionId"];
    body["draftKey"] = draft["key"];
    body["style"] = draft["style"];
    body["spec"] = draft["spec"];
    body["message"] = message.toStdString();
    body["history"] = Json::array();
    body["capabilityVersion"] = 2;
    body["clientRequestId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return body;
}

Json saveBody(const Json& started, const Json& draft) {
    // The request id is made here, so a retry means posting the same body again. Calling this
    // function a second time would describe a new save.
    Json body = Json::object();
    body["sessionId"] = started["sessionId"];
    body["draftKey"] = draft["key"];
    body["title"] = "";
    body["sampleText"] = started["sampleText"];
    body["style"] = draft["style"];
    body["spec"] = draft["spec"];
    body["builtInFallback"] = draft["builtInFallback"];
    body["artDirection"] = draft["artDirection"];
    body["capabilityVersion"] = 2;
    body["clientRequestId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    return body;
}

// The type is checked first because get<std::string>() throws on a null or missing preset; this
// way such a preset simply makes the expectation fail.
bool isEntrance(const Json& name) { return name.is_string() && isTextAiEntranceName(QString::fromStdString(name.get<std::string>())); }
bool isExit(const Json& name) { return name.is_string() && isTextAiExitName(QString::fromStdString(name.get<std::string>())); }

using StandinDesigns = SignedIn;

TEST_F(StandinDesigns, ABriefGivesThreeDraftsFromItsKeywordsThroughTheProjectsRecords) {
    // Each part of the brief is looked for in the answer: the words in curly quotes become the
    // sample text, red the fill colour, and bold turns up in the first draft's art direction.
    const QString brief = QStringLiteral("A bold red drone flight over the place, titled \u201CAlpine Run\u201D");
    const HttpResult result = post("/api/ai/layers/start", startBody(brief));
    ASSERT_EQ(result.status, 200) << result.body.toStdString();
    const Json answer = result.json();
    EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"sessionId", "treatment", "sampleText", "aiSpecVersion",
                                                       "capabilityVersionUsed", "drafts", "failures", "refinementBudget"}));
    // The session id is the prefix lys_ followed by exactly 32 lowercase hex digits. The refusal
    // test builds an unknown session in the same form.
    EXPECT_TRUE(QRegularExpression("^lys_[0-9a-f]{32}$").match(QString::fromStdString(answer["sessionId"].get<std::string>())).hasMatch());
    EXPECT_EQ(answer["sampleText"], "Alpine Run");
    EXPECT_EQ(answer["capabilityVersionUsed"], 2);
    EXPECT_EQ(answer["refinementBudget"], Json::parse(R"({"maxTurns":15,"turnsUsed":0})"));
    ASSERT_EQ(answer["drafts"].size(), 3u);
    std::set<std::string> labels;
    for (const Json& draft : answer["drafts"]) {
        EXPECT_EQ(keysOf(draft), (std::vector<std::string>{"key", "artDirection", "style", "spec", "builtInFallback", "model"}));
        labels.insert(draft["artDirection"].get<std::string>());
        // Read and written back through the records, the spec is the same text.
        EXPECT_EQ(TextAiAnim::fromJson(draft["spec"]).toJson().dump(), draft["spec"].dump());
        EXPECT_EQ(TextOverlayStyle::fromJson(draft["style"]).toJson().dump(), draft["style"].dump());
        EXPECT_TRUE(isEntrance(draft["spec"]["in"]["preset"])) << draft["spec"]["in"].dump();
        EXPECT_TRUE(isExit(draft["spec"]["out"]["preset"])) << draft["spec"]["out"].dump();
        EXPECT_EQ(TextOverlayStyle::fromJson(draft["style"]).fillColor, 0xFFE53935);  // red
    }
    // The labels went into a set, so three entries mean that no two drafts share an art direction.
    EXPECT_EQ(labels.size(), 3u);
    // The order of the drafts is part of the contract here: the checks name the first and the
    // second draft by position.
    EXPECT_TRUE(answer["drafts"][0]["artDirection"].get<std::string>().starts_with("Location Tag"));
    EXPECT_TRUE(answer["drafts"][1]["artDirection"].get<std::string>().starts_with("Flight Path"));
    EXPECT_NE(answer["drafts"][0]["artDirection"].get<std::string>().find("bold"), std::string::npos);
    // The same brief gives the same answer but for the session.
    Json again = post("/api/ai/layers/start", startBody(brief)).json();
    EXPECT_NE(again["sessionId"], answer["sessionId"]);
    // Copying the one field that must differ lets a single comparison cover everything else.
    again["sessionId"] = answer["sessionId"];
    EXPECT_EQ(again, answer);
}

// Start, refine fifteen times, the sixteenth is refused, save, list, delete.
TEST_F(StandinDesigns, TheRefinementBudgetAndTheSavedDesignRoad) {
    // The whole road runs on one session and one draft, because the turns are counted for the
    // session and the save has to report how many were used.
    const Json started = post("/api/ai/layers/start", startBody("Chapter one of the ride")).json();
    // A copy that changes with each turn; its key stays the same while style and spec are
    // replaced.
    Json draft = started["drafts"][1];
    // Ten messages serve fifteen turns: turn 10 uses the last, and turns 11 to 15 repeat the first
    // five. Sparkle comes right before no particles, so the emptiness check on turn 9 has
    // particles to lose.
    const std::vector<QString> messages{"slower please", "bigger", "make it blue", "bold", "add a glow", "shadow",
                                        "loop it", "sparkle", "no particles", "something else"};
    for (int turn = 1; turn <= 15; ++turn) {
        const QString message = messages[size_t(turn - 1) % messages.size()];
        const HttpResult result = post("/api/ai/layers/refine", refineBody(started, draft, message));
        ASSERT_EQ(result.status, 200) << turn << result.body.toStdString();
        const Json answer = result.json();
        EXPECT_EQ(keysOf(answer), (std::vector<std::string>{"turnIndex", "reply", "style", "spec", "builtInFallback",
                                                           "aiSpecVersion", "capabilityVersionUsed", "warnings"}));
        EXPECT_EQ(answer["turnIndex"], turn);
        EXPECT_FALSE(answer["reply"].get<std::string>().empty());
        EXPECT_EQ(TextAiAnim::fromJson(answer["spec"]).toJson().dump(), answer["spec"].dump());
        EXPECT_TRUE(isEntrance(answer["spec"]["in"]["preset"]));
        // The answer is compared with the draft that was sent: the entrance becomes one and a half
        // times as long, rounded to whole milliseconds, so 600 becomes 900 and 501 becomes 752.
        // Turn 11 asks again and checks the growth from the already longer value.
        if (message == "slower please")
            EXPECT_EQ(answer["spec"]["in"]["durationMs"], int(std::lround(draft["spec"]["in"]["durationMs"].get<int>() * 1.5)));
        if (message == "make it blue") EXPECT_EQ(TextOverlayStyle::fromJson(answer["style"]).fillColor, 0xFF1E88E5);
        if (message == "sparkle") EXPECT_FALSE(answer["spec"]["particles"].empty());
        if (message == "no particles") EXPECT_TRUE(answer["spec"]["particles"].empty());
        // An unrecognised wish must still change something visible, here the entrance preset.
        if (message == "something else") EXPECT_NE(answer["spec"]["in"]["preset"], draft["spec"]["in"]["preset"]);
        // Only now may the draft take over the answer. Done before the checks above, the
        // comparisons with the previous duration and preset would compare the answer with itself.
        draft["style"] = answer["style"];
        draft["spec"] = answer["spec"];
    }
    // The message was accepted on an earlier turn, so the refusal comes from the used-up budget of
    // fifteen and not from the request.
    const HttpResult refused = post("/api/ai/layers/refine", refineBody(started, draft, "bigger"));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json()["error"]["code"], "refinement_budget_exhausted");
    EXPECT_EQ(keysOf(refused.json()["error"]), (std::vector<std::string>{"message", "code", "retryable"}));

    // Built once and posted twice below, so that both posts carry the same request id.
    const Json body = saveBody(started, draft);
    const HttpResult saved = post("/api/ai/layers/save", body);
    ASSERT_EQ(saved.status, 200) << saved.body.toStdString();
    const Json design = saved.json()["media"];
    EXPECT_EQ(keysOf(design), (std::vector<std::string>{"id", "kind", "title", "prompt", "sampleText", "style", "spec",
                                                       "aiSpecVersion", "builtInFallback", "model", "sessionId", "draftKey",
                                                       "artDirection", "refinementTurnsUsed", "createdAt"}));
    EXPECT_EQ(design["kind"], "layer");
    // The prompt is the brief from the start request. The save body does not contain it, so it has
    // to come from the stored session.
    EXPECT_EQ(design["prompt"], "Chapter one of the ride");
    EXPECT_EQ(design["refinementTurnsUsed"], 15);
    EXPECT_EQ(design["spec"], draft["spec"]);
    // The retry after a renewal carries the same request id: no second design.
    EXPECT_EQ(post("/api/ai/layers/save", body).json(), saved.json());
    const Json listed = get("/api/ai/media?kind=layer&limit=100").json();
    ASSERT_EQ(listed["media"].size(), 1u);
    EXPECT_EQ(listed["media"][0]["id"], design["id"]);
    EXPECT_TRUE(get("/api/ai/media?limit=50").json()["media"].empty());  // tracks only without a kind
    const QString id = QString::fromStdString(design["id"].get<std::string>());
    const HttpResult removed = httpRequest("DELETE", server.baseUrl() + "/api/ai/media/" + id, {}, auth());
    EXPECT_EQ(removed.status, 204);
    EXPECT_TRUE(removed.body.isEmpty());
    EXPECT_TRUE(get("/api/ai/media?kind=layer&limit=100").json()["media"].empty());
}

// Design refusals wrap message and code in an error object, unlike the music answers, which put
// error and code side by side at the top level.
TEST_F(StandinDesigns, RefusalsComeInTheDesignForm) {
    const Json started = post("/api/ai/layers/start", startBody("Thanks for watching")).json();
    struct Case {
        const char* name;
        // The request is kept as a function and sent only in the loop, so each case produces its
        // own answer there. The lambdas capture by reference, so the bodies they use must live
        // until the loop ends.
        std::function<HttpResult()> request;
        int status;
        const char* code;
    };
    Json foreign = refineBody(started, started["drafts"][0], "bigger");
    // Well formed but never handed out, so the answer is session_not_found rather than a complaint
    // about the form of the id.
    foreign["sessionId"] = "lys_" + std::string(32, '0');
    // Spaces only, which must count as an empty brief.
    Json blank = startBody("   ");
    Json badId = startBody("x");
    badId["clientRequestId"] = "not-a-uuid";
    // The largest brief is 600 * 1024 = 614400 characters, refused with 413 and not as an invalid
    // request. The first case builds its request by hand because post() always sends a token.
    const std::vector<Case> cases{
        {"no token", [&] { return httpRequest("POST", server.baseUrl() + "/api/ai/layers/start", jsonBytes(startBody("x")),
                                              {{"content-type", "application/json"}}); },
         401, "not_authenticated"},
        {"unknown session", [&] { return post("/api/ai/layers/refine", foreign); }, 404, "session_not_found"},
        {"empty brief", [&] { return post("/api/ai/layers/start", blank); }, 400, "invalid_request"},
        {"bad request id", [&] { return post("/api/ai/layers/start", badId); }, 400, "invalid_request"},
        {"too large", [&] { return post("/api/ai/layers/start", startBody(QString(600 * 1024, 'a'))); }, 413, "payload_too_large"},
    };
    for (const Case& c : cases) {
        const HttpResult result = c.request();
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.json()["error"]["code"], c.code) << c.name;
        EXPECT_TRUE(result.json()["error"]["message"].is_string()) << c.name;
    }
    // Another user cannot refine this session.
    StandinServer& same = server;
    const QString otherPassword = StandinServer::makePassword();
    ASSERT_EQ(same.stop(), 0);
    ASSERT_EQ(same.runCommand({"--add-user", "other@example.com"}, otherPassword.toUtf8() + "\n"), 0);
    StandinServer again;
    ASSERT_TRUE(again.start({.dataDir = same.dataDir()}));
    const Json other = again.signIn("other@example.com", otherPassword);
    // The headers are written out because jsonAuth() would send the first user's token.
    const HttpResult stolen = httpRequest(
        "POST", again.baseUrl() + "/api/ai/layers/refine", jsonBytes(refineBody(started, started["drafts"][0], "bigger")),
        {{"content-type", "application/json"},
         {"authorization", "Bearer " + QByteArray::fromStdString(other["accessToken"].get<std::string>())}});
    EXPECT_EQ(stolen.status, 404);
    // The same answer as for a session that does not exist, so the second user does not learn that
    // the id belongs to someone else.
    EXPECT_EQ(stolen.json()["error"]["code"], "session_not_found");
}

// ---------------------------------------------------------------------------------------------
// AI music

Json messages(std::initializer_list<std::pair<const char*, const char*>> turns) {
    // Builds the conversation in the order given. Roles are not checked here, so a test can send
    // one that the server must refuse.
    Json list = Json::array();
    for (const auto& [role, content] : turns) {
        Json message = Json::object();
        message["role"] = role;
        message["content"] = content;
        list.push_back(message);
    }
    return list;
}

Json generateBody(const Json& result) {
    // Hands the finalised brief on to generation, as the five fields of the result. The settings
    // of the track are therefore the ones the brief settled on.
    Json body = Json::object();
    body["model"] = result["model"];
    body["prompt"] = result["prompt"];
    body["title"] = result["title"];
    body["hasVocals"] = result["hasVocals"];
    body["brief"] = result["brief"];
    return body;
}

// Gives no value when the file cannot be written, when no stream is MP3, or when no numeric
// duration is printed, so the caller checks for a value before comparing.
std::optional<double> probeDurationMs(const QByteArray& mp3, const QString& folder) {
    const QString path = folder + "/probe.mp3";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
    file.write(mp3);
    // Closing writes out buffered data; ffprobe is a separate process and has to find the complete
    // file.
    file.close();
    QProcess probe;
    // Uses the editor's resolver first and otherwise leaves it to the system to find ffprobe by
    // name.
    probe.start(FfmpegResolver::resolveFfprobe().value_or("ffprobe"),
                {"-v", "error", "-show_entries", "format=duration:stream=codec_name", "-of", "default=nw=1", path});
    probe.waitForFinished(30000);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    if (!out.contains("codec_name=mp3")) return std::nullopt;
    // ffprobe prints seconds, so duration=30.000000 becomes 30000 ms. A line such as duration=N/A
    // does not match and yields no value.
    const QRegularExpressionMatch match = QRegularExpression("duration=([0-9.]+)").match(out);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble() * 1000) : std::nullopt;
}

class StandinMusic : public SignedIn {
protected:
    // Replaces the base SetUp and sets the delay of the stream to 1 ms, so the brief that comes
    // word by word does not slow the tests.
    void SetUp() override { startWith({.arguments = {"--stream-delay-ms", "1"}}); }
};

TEST_F(StandinMusic, TheBriefStreamsWordByWordAndSettlesOnKeywords) {
    Json body = Json::object();
    body["messages"] = messages({{"user", "Epic cinematic music for a drone flight, with vocals"}});
    const HttpResult stream = httpRequest("POST", server.baseUrl() + "/api/ai/brief/stream", jsonBytes(body),
                                          [&] {
                                              auto h = jsonAuth();
                                              // Relies on accept being the first header from
                                              // auth(). If that order changed, this would
                                              // overwrite the authorization instead.
                                              h[0].second = "text/event-stream";
                                              return h;
                                          }());
    ASSERT_EQ(stream.status, 200);
    EXPECT_EQ(stream.header("content-type"), "text/event-stream");
    // The answer is sent piece by piece, so its length is not announced in advance.
    EXPECT_TRUE(stream.header("content-length").isEmpty());
    // Each event is a data line followed by an empty line. Splitting therefore gives two entries
    // per event and one empty entry at the end: three events give seven entries.
    const QList<QByteArray> lines = stream.body.split('\n');
    QString text;
    int deltas = 0;
    // Steps from data line to data line. The bound leaves out the single empty entry behind the
    // last separator.
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_TRUE(lines[i + 1].isEmpty());
        ASSERT_TRUE(lines[i].startsWith("data: ")) << lines[i].toStdString();
        // Cuts off the six characters of the prefix checked just above and leaves the JSON.
        const Json event = Json::parse(lines[i].mid(6).toStdString());
        if (event["type"] == "done") {
            // Nothing may follow the done event. With three events it sits at index 4, and 4 + 3
            // is the size of seven.
            EXPECT_EQ(i + 3, lines.size());  // the last event
            break;
        }
        EXPECT_EQ(keysOf(event), (std::vector<std::string>{"type", "text"}));
        text += QString::fromStdString(event["text"].get<std::string>());
        ++deltas;
    }
    // More than five pieces show that the text really came in parts and not as one block.
    EXPECT_GT(deltas, 5);
    EXPECT_TRUE(text.contains("epic")) << text.toStdString();
    EXPECT_TRUE(text.contains("with vocals"));

    // The same conversation goes to the plain endpoint with finalize set, which returns the
    // settled result instead of streamed text.
    body["finalize"] = true;
    const Json result = post("/api/ai/brief", body).json()["result"];
    EXPECT_EQ(keysOf(result), (std::vector<std::string>{"title", "model", "hasVocals", "brief", "prompt"}));
    EXPECT_EQ(result["model"], "lyria-3-clip-preview");
    EXPECT_EQ(result["hasVocals"], true);
    EXPECT_EQ(result["brief"]["mood"], "epic");
    EXPECT_TRUE(result["brief"]["tempoBpm"].is_number_integer());
    // The assistant speaks last here, so the keywords have to be found in the earlier user turn.
    // Full song leads to the other model, and instrumental switches the vocals off.
    body["messages"] = messages({{"user", "a calm full song, instrumental"}, {"assistant", "Sure"}});
    const Json song = post("/api/ai/brief", body).json()["result"];
    EXPECT_EQ(song["model"], "lyria-3-pro-preview");
    EXPECT_EQ(song["hasVocals"], false);
    EXPECT_EQ(song["brief"]["mood"], "calm");
    // The result depends on the request alone: asking twice gives the same answer.
    EXPECT_EQ(post("/api/ai/brief", body).json(), post("/api/ai/brief", body).json());
    body["messages"] = messages({{"robot", "x"}});
    const HttpResult bad = post("/api/ai/brief", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(keysOf(bad.json()), (std::vector<std::string>{"error", "code"}));
    EXPECT_EQ(bad.json()["code"], "invalid_request");
}

// Generate, download, and ffprobe reads an MP3 as long as the track says.
TEST_F(StandinMusic, GenerateDownloadShareAndDelete) {
    // The settings come from a finalised brief, so the test follows the same road as a user:
    // brief, generate, download, share, delete.
    Json brief = Json::object();
    brief["messages"] = messages({{"user", "fast bike race"}});
    brief["finalize"] = true;
    const Json result = post("/api/ai/brief", brief).json()["result"];
    const HttpResult generated = post("/api/ai/generate", generateBody(result));
    ASSERT_EQ(generated.status, 200) << generated.body.toStdString();
    EXPECT_TRUE(QRegularExpression("^job_[0-9a-f]{32}$")
                    .match(QString::fromStdString(generated.json()["jobId"].get<std::string>()))
                    .hasMatch());
    const Json track = generated.json()["media"];
    EXPECT_EQ(keysOf(track), (std::vector<std::string>{"id", "kind", "model", "title", "prompt", "format", "durationMs",
                                                      "hasVocals", "isPublic", "shareSlug", "sizeBytes", "createdAt"}));
    // The clip model chosen by the brief gives 30 seconds, and the decoded file is measured
    // against the same figure further down.
    EXPECT_EQ(track["durationMs"], 30000);
    EXPECT_TRUE(track["shareSlug"].is_null());
    const QString id = QString::fromStdString(track["id"].get<std::string>());

    // The link is fetched with the token, but the link itself works without one: its expiry and
    // signature stand in for the sign-in.
    const Json link = get("/api/ai/media/" + id + "/download").json();
    const QString url = QString::fromStdString(link["url"].get<std::string>());
    EXPECT_TRUE(url.startsWith(server.baseUrl() + "/files/ai/" + id + ".mp3?exp="));
    const HttpResult file = httpRequest("GET", url);  // no token, as the music state sends it
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-type"), "audio/mpeg");
    EXPECT_EQ(file.header("content-length"), QByteArray::number(file.body.size()));
    // The size stored with the track must be the size of the file that is delivered.
    EXPECT_EQ(file.body.size(), track["sizeBytes"].get<qint64>());
    const std::optional<double> duration = probeDurationMs(file.body, server.dataDir());
    ASSERT_TRUE(duration);
    // MP3 audio comes in whole frames, so the length may miss 30000 ms slightly; 50 ms are
    // allowed.
    EXPECT_NEAR(*duration, 30000, 50);
    // A signature with its first two characters changed (a signature that already starts "00" gets "11").
    const QString forged = QString(url).replace(QRegularExpression("sig=00"), "sig=11") == url
                               ? QString(url).replace(QRegularExpression("sig=.."), "sig=00")
                               : QString(url).replace(QRegularExpression("sig=00"), "sig=11");
    ASSERT_NE(forged, url);
    EXPECT_EQ(httpRequest("GET", forged).status, 403);
    // Only the expiry is moved, and the signature stays. The refusal shows that the signature
    // covers the expiry, so a link cannot be extended by editing it.
    EXPECT_EQ(httpRequest("GET", QString(url).replace(QRegularExpression("exp=[0-9]+"), "exp=99999999999")).status, 403);

    // The same three values give the same bytes.
    const Json second = post("/api/ai/generate", generateBody(result)).json()["media"];
    const QString secondUrl = QString::fromStdString(
        get("/api/ai/media/" + QString::fromStdString(second["id"].get<std::string>()) + "/download").json()["url"].get<std::string>());
    EXPECT_EQ(httpRequest("GET", secondUrl).body, file.body);
    const Json listed = get("/api/ai/media?limit=50").json();
    ASSERT_EQ(listed["media"].size(), 2u);
    EXPECT_EQ(listed["media"][0]["id"], second["id"]);  // newest first

    // Rename and share; the share page plays it while public.
    Json patch = Json::object();
    // The spaces around the title are there to be removed: the answer must hold Race day without
    // them.
    patch["title"] = "  Race day  ";
    patch["isPublic"] = true;
    const HttpResult shared = httpRequest("PATCH", server.baseUrl() + "/api/ai/media/" + id, jsonBytes(patch), jsonAuth());
    ASSERT_EQ(shared.status, 200);
    const Json sharedTrack = shared.json()["media"];
    EXPECT_EQ(sharedTrack["title"], "Race day");
    const QString slug = QString::fromStdString(sharedTrack["shareSlug"].get<std::string>());
    EXPECT_TRUE(QRegularExpression("^[a-z0-9]{24}$").match(slug).hasMatch());
    // Sent without a token, since anyone who has the slug may open the page while the track is
    // public.
    const HttpResult sharePage = httpRequest("GET", server.baseUrl() + "/s/" + slug);
    EXPECT_EQ(sharePage.status, 200);
    EXPECT_TRUE(sharePage.body.contains("Race day"));
    EXPECT_TRUE(sharePage.body.contains("<audio"));
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/s/" + slug + "/audio.mp3").body, file.body);
    // An empty patch is valid and changes nothing, so the answer equals the track from the patch
    // before.
    EXPECT_EQ(httpRequest("PATCH", server.baseUrl() + "/api/ai/media/" + id, "{}", jsonAuth()).json()["media"], sharedTrack);
    // Starts from an empty object so that only the sharing flag is sent. The title is left out and
    // must not be touched.
    patch = Json::object();
    patch["isPublic"] = false;
    EXPECT_TRUE(httpRequest("PATCH", server.baseUrl() + "/api/ai/media/" + id, jsonBytes(patch), jsonAuth())
                    .json()["media"]["shareSlug"]
                    .is_null());
    // The old address stops working as soon as the track is private, although the slug is
    // remembered for later.
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/s/" + slug).status, 404);
    // The patch still holds nothing but the flag. Sharing again must bring back the same slug, so
    // links given out earlier work again.
    patch["isPublic"] = true;
    EXPECT_EQ(httpRequest("PATCH", server.baseUrl() + "/api/ai/media/" + id, jsonBytes(patch), jsonAuth())
                  .json()["media"]["shareSlug"],
              slug.toStdString());  // the slug is kept
    patch = Json::object();
    // Once trimmed nothing is left, and an empty title is refused instead of being stored.
    patch["title"] = "   ";
    EXPECT_EQ(httpRequest("PATCH", server.baseUrl() + "/api/ai/media/" + id, jsonBytes(patch), jsonAuth()).status, 400);

    const HttpResult removed = httpRequest("DELETE", server.baseUrl() + "/api/ai/media/" + id, {}, auth());
    EXPECT_EQ(removed.status, 204);
    // The link's signature and expiry have not changed, so the answer is 404 for the missing track
    // and not 403. The share page goes with it, although the track was public when it was deleted.
    EXPECT_EQ(httpRequest("GET", url).status, 404);
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/s/" + slug).status, 404);
    // The audio file must go too, not only the entry in the list.
    EXPECT_FALSE(QFile::exists(server.dataDir() + "/media/" + id + ".mp3"));
}

// Ids go into paths: only their exact forms are looked up.
TEST_F(StandinMusic, IdsAreLookedUpOnlyInTheirExactForms) {
    // Each id misses the form in one way: upper case with the right length, one character too
    // many, or 32 characters with a letter that is not hex. The escaped ones decode to a/../x and
    // to two dots.
    const QString upper(32, QLatin1Char('A'));
    for (const QString& id : {QString("a%2F..%2Fx"), QString("%2e%2e"), upper, QString(33, '1'), QString(32, 'g')}) {
        EXPECT_EQ(httpRequest("DELETE", server.baseUrl() + "/api/ai/media/" + id, {}, auth()).status, 404) << id.toStdString();
        EXPECT_EQ(get("/api/ai/media/" + id + "/download").status, 404) << id.toStdString();
    }
    // Sent as raw bytes, so that no client tidies up the dots in the path before the server sees
    // them. Any 4xx answer is accepted, since the request also carries no token.
    const QByteArray raw = rawExchange(server.port(), "DELETE /api/ai/media/a/../x HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                          QByteArray::number(server.port()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 4")) << raw.left(40).toStdString();
    // Well formed but unknown, so this checks the lookup itself and the code it answers with.
    const HttpResult missing = get("/api/ai/media/" + QString(32, '0') + "/download");
    EXPECT_EQ(missing.json()["code"], "not_found");
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/api/ai/media?limit=50").json(),
              Json::parse(R"({"error":"Not signed in.","code":"unauthorized"})"));
    // Zero and 101 lie just outside the accepted limits; 100 is used successfully in the design
    // test.
    EXPECT_EQ(get("/api/ai/media?limit=0").status, 400);
    EXPECT_EQ(get("/api/ai/media?limit=101").status, 400);
}

TEST(StandinMusicFailures, AFailingEncoderLeavesNothingBehind) {
    StandinServer server;
    const QString password = server.addUser("rider@example.com");
    QTemporaryDir tools;
    const QString fake = writeFakeProgram(tools.filePath("ffmpeg"), "cat > /dev/null\necho 'encoder broke' >&2\nexit 3\n");
    // The environment has to be given at the start, which is why this test does without the
    // fixture that starts the server in SetUp.
    ASSERT_TRUE(server.start({.environment = {{"FFMPEG_BINARY_PATH", fake}}}));
    const Json session = server.signIn("rider@example.com", password);
    Json body = Json::object();
    body["model"] = "lyria-3-clip-preview";
    body["prompt"] = "calm";
    body["title"] = "Calm";
    body["hasVocals"] = false;
    body["brief"] = Json::object();
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"content-type", "application/json"},
        {"authorization", "Bearer " + QByteArray::fromStdString(session["accessToken"].get<std::string>())}};
    const HttpResult failed = httpRequest("POST", server.baseUrl() + "/api/ai/generate", jsonBytes(body), headers, 60000);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["code"], "generation_failed");
    // Neither a finished nor a partial file may be left in the media directory after the error.
    EXPECT_TRUE(QDir(server.dataDir() + "/media").entryList(QDir::Files).isEmpty());
    // The encoder would still fail, so a 400 instead of a 500 shows that the model name is refused
    // before any encoding.
    body["model"] = "some-other-model";
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/api/ai/generate", jsonBytes(body), headers).status, 400);
}

// One generation per user at a time; a SIGTERM while ffmpeg runs kills it, leaves no half file and
// still exits 0.
TEST(StandinMusicFailures, OneGenerationPerUserAndAQuitKillsTheEncoder) {
    StandinServer server;
    const QString password = server.addUser("rider@example.com");
    QTemporaryDir tools;
    // The fake encoder creates this file as its first step. It tells the test that a generation is
    // really running, which no answer could tell while the request is still open.
    const QString marker = tools.filePath("encoder-started");
    // After reading its input it sleeps for 30 seconds, long enough for the second request and the
    // stop to fall into the running generation.
    const QString fake = writeFakeProgram(tools.filePath("ffmpeg"),
                                          QStringLiteral("touch '%1'\ncat > /dev/null\nsleep 30\n").arg(marker));
    ASSERT_TRUE(server.start({.environment = {{"FFMPEG_BINARY_PATH", fake}}}));
    const Json session = server.signIn("rider@example.com", password);
    Json body = Json::object();
    body["model"] = "lyria-3-clip-preview";
    body["prompt"] = "calm";
    body["title"] = "Calm";
    body["hasVocals"] = false;
    body["brief"] = Json::object();
    const QByteArray bytes = jsonBytes(body);
    const QByteArray token = QByteArray::fromStdString(session["accessToken"].get<std::string>());
    // A plain socket, because httpRequest returns only with an answer and this request must stay
    // open while the test goes on.
    QTcpSocket first;
    first.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(first.waitForConnected(3000));
    // The request is written by hand, so Content-Length must be the exact size of the body;
    // otherwise the server would wait for more or cut it short.
    first.write("POST /api/ai/generate HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes);
    // No event loop runs in this test, so the bytes must be pushed out before the sleeping loop
    // below; otherwise they could stay in the socket's buffer.
    first.flush();
    // Waits up to 100 * 50 ms = 5 seconds and goes on as soon as the marker exists. Without this
    // wait the second request could arrive before the first one has begun.
    for (int i = 0; i < 100 && !QFile::exists(marker); ++i) QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(marker));
    // The same user and the same body, so the only reason for the refusal is the generation
    // already running.
    const HttpResult busy = httpRequest("POST", server.baseUrl() + "/api/ai/generate", bytes,
                                        {{"content-type", "application/json"}, {"authorization", "Bearer " + token}});
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.json()["code"], "busy");
    QElapsedTimer timer;
    timer.start();
    // Stops the server while the fake encoder is still asleep; the result must be the exit code of
    // a normal end.
    EXPECT_EQ(server.stop(), 0);
    // Eight seconds are far less than the encoder's sleep of 30, so the server cannot have waited
    // for it to finish by itself.
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_TRUE(QDir(server.dataDir() + "/media").entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kestrovan::testkit
