/*
 * Runs an AiTextState against a test server and a recording analytics sink, and checks the
 * session, drafts, chat, saved designs and retry behaviour it exposes. A typical test signs in
 * through the fixture, may install server rules that force a fault, a delay or a malformed answer,
 * runs a task to its end with awaitTask and then reads the state back. Refusals are proved by the
 * count of requests the server received, and reports by the recorded events. Rules stay in force
 * between steps, so a test replaces them or writes an empty list before it needs ordinary answers
 * again.
 */
#include "app/ai/ai_text_state.h"

#include "tests/ai/ai_test_server.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;

// Searches from the newest event backwards, so a name reported several times yields its latest
// properties. An absent name gives an empty map, which makes the caller's comparison fail instead
// of crashing.
QVariantMap lastEventNamed(const testkit::RecordingAnalytics& analytics, const QString& name) {
    for (auto it = analytics.events.crbegin(); it != analytics.events.crend(); ++it)
        if (it->name == name) return it->properties;
    return {};
}

AiTextSavedMedia savedDesign(const QString& id, std::optional<QString> sessionId, std::optional<QString> draftKey,
                             int turnsUsed = 0) {
    AiTextSavedMedia design;
    design.id = id;
    design.title = QStringLiteral("Gold rush");
    design.sampleText = QStringLiteral("Summit");
    // The blanks at both ends let the resume test see the trimming: the brief comes back as "gold
    // letters".
    design.prompt = QStringLiteral("  gold letters  ");
    design.sessionId = std::move(sessionId);
    design.draftKey = std::move(draftKey);
    design.refinementTurnsUsed = turnsUsed;
    return design;
}

// The member order matters: ai takes pointers into s, so s must be built first and destroyed last.
// The constructor body runs after both exist, which is why the event list starts empty for the
// test itself.
struct TextStateFixture {
    TextStateFixture() { s.analytics.events.clear(); }  // the sign-in's own events
    AiTestServer s;
    AiTextState ai{&s.analytics, s.account.get()};
    // A count that stays the same across a call shows that the call was refused before anything
    // was sent.
    std::size_t sent(const std::string& prefix) const { return s.requests(prefix).size(); }
};

// ---- Sessions

TEST(AiTextState, StartingASessionStoresItsDraftsAndReportsThem) {
    TextStateFixture f;
    // A brief of blanks alone is refused up front: no request goes out and no event is recorded.
    EXPECT_FALSE(awaitTask(f.ai.startSession(QStringLiteral("   "))));
    EXPECT_EQ(f.sent("/api/ai/layers/"), 0u);
    EXPECT_TRUE(f.s.analytics.events.isEmpty());

    // Created after the refused start, so the count below covers the successful one only.
    QSignalSpy changes(&f.ai, &AiTextState::changed);
    EXPECT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("  Neon \"Night Ride\" title  "))));
    EXPECT_EQ(changes.count(), 2);  // starting, done
    EXPECT_TRUE(f.ai.hasDrafts());
    EXPECT_FALSE(f.ai.isStartingSession());
    // The brief is trimmed at its ends but keeps its inner quotes; the quoted part, Night Ride,
    // becomes the sample text.
    EXPECT_EQ(f.ai.brief(), "Neon \"Night Ride\" title");
    EXPECT_EQ(f.ai.sampleText(), "Night Ride");
    EXPECT_EQ(f.ai.drafts().size(), 3u);
    EXPECT_EQ(f.ai.turnsLeft(), 15);
    EXPECT_TRUE(f.ai.isSessionUnsaved());
    EXPECT_EQ(f.s.analytics.names(), (QStringList{"ai_layer_session_started", "ai_layer_drafts_generated"}));
    // The whole map is compared, so adding any other property to this event, such as the brief's
    // text, fails the test.
    EXPECT_EQ(f.s.analytics.events[0].properties, (QVariantMap{{"capability_version", 2}}));
    const QVariantMap generated = lastEventNamed(f.s.analytics, "ai_layer_drafts_generated");
    EXPECT_EQ(generated["n_ok"].toInt(), 3);
    EXPECT_EQ(generated["n_failed"].toInt(), 0);
    EXPECT_EQ(generated["latency_bucket"], "under_5s");
    EXPECT_EQ(generated["models"].toStringList(), QStringList{"standin-text-1"});
    EXPECT_EQ(generated["capability_version"].toInt(), 2);
    EXPECT_EQ(generated["ai_spec_version"].toInt(), 1);
}

TEST(AiTextState, FailuresOfAStartKeepThePreviousSession) {
    TextStateFixture f;
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("first brief"))));
    // Held as a copy, since it is compared with the state after a later start has failed.
    const QString firstSession = *f.ai.sessionId();

    f.s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/layers/start", 500,
                                                     Json::parse(R"({"error": {"message": "Busy.", "code": "busy"}})"), 1)}));
    EXPECT_FALSE(awaitTask(f.ai.startSession(QStringLiteral("second brief"))));
    // After a failed start the session and drafts are still the first ones, while the brief is
    // already the second. The brief therefore doesn't tell which request the visible drafts came
    // from.
    EXPECT_EQ(f.ai.sessionId(), firstSession);
    EXPECT_EQ(f.ai.drafts().size(), 3u);
    EXPECT_EQ(f.ai.brief(), "second brief");
    EXPECT_EQ(f.ai.errorMessage(), "Busy.");
    EXPECT_EQ(f.ai.errorCode(), "busy");
    EXPECT_EQ(lastEventNamed(f.s.analytics, "ai_layer_failed"), (QVariantMap{{"stage", "start"}, {"reason", "busy"}}));

    // An answer that is not UTF-8: the client's own words, not the decoder's.
    Json broken = Json::object();
    broken["method"] = "POST";
    broken["path"] = "/api/ai/layers/start";
    broken["status"] = 200;
    broken["headers"] = Json{{"content-type", "application/json"}};
    // The byte 0xff can't occur in valid UTF-8, and a JSON string can't carry it, so the body goes
    // into the rule as base64.
    broken["bodyBase64"] = QByteArray("{\"treatment\": \"\xff\"}").toBase64().toStdString();
    f.s.writeRules(Json::array({broken}));
    EXPECT_FALSE(awaitTask(f.ai.startSession(QStringLiteral("third brief"))));
    EXPECT_EQ(f.ai.errorMessage(), "AI Studio Text received an invalid response from the backend. Try again later.");
    EXPECT_EQ(f.ai.errorCode(), "invalid_response");
    EXPECT_EQ(lastEventNamed(f.s.analytics, "ai_layer_failed")["reason"], "invalid_response");

    // Failures without drafts: the session is stored, but there is nothing to show.
    f.s.writeRules(Json::array({testkit::aiFaultRule(
        "POST", "/api/ai/layers/start", 200,
        Json::parse(R"({"sessionId": "s-9", "drafts": [], "failures": [{"code": "safety_refusal", "model": "gpt-5.5"}],
                        "refinementBudget": {"maxTurns": 15, "turnsUsed": 20}})"))}));
    // The start returns false despite status 200, because no draft came back. Unlike the two
    // failures above, it does replace the session and clears the earlier drafts.
    EXPECT_FALSE(awaitTask(f.ai.startSession(QStringLiteral("fourth brief"))));
    EXPECT_EQ(f.ai.sessionId(), "s-9");
    EXPECT_FALSE(f.ai.hasDrafts());
    ASSERT_EQ(f.ai.failures().size(), 1u);
    EXPECT_EQ(f.ai.failures()[0].model, "gpt-5.5");
    // 15 turns allowed and 20 used would leave -5; the result is held at 0.
    EXPECT_EQ(f.ai.turnsLeft(), 0);
}

// With AI Studio out of reach the offline notice does not wait for a click: the library is asked for
// again by itself, and once the server answers the notice goes and a design can be generated again.
TEST(AiTextState, AnOfflineStudioRecoversByItselfOnceTheServerAnswers) {
    TextStateFixture f;
    // Short delays let the retries happen well within the 5000 ms wait below.
    f.ai.setOfflineRetryDelays(std::chrono::milliseconds(200), std::chrono::milliseconds(400));
    Json gone = Json::object();
    gone["pathPrefix"] = "/api/ai/";
    gone["closeWithoutAnswer"] = true;
    gone["times"] = 2;  // the start, and the first time it asks again
    f.s.writeRules(Json::array({gone}));
    EXPECT_FALSE(awaitTask(f.ai.startSession(QStringLiteral("gold letters"))));
    EXPECT_TRUE(f.ai.isOffline());
    EXPECT_EQ(f.ai.errorMessage(), "AI Studio is offline. Check your connection and try again.");
    EXPECT_FALSE(f.ai.canGenerate());
    EXPECT_TRUE(f.ai.offlineRetryScheduled());
    // While it asks again the notice stays: it goes only once the server answered.
    bool noticeLeftEarly = false;
    // Checked on each change signal, because a notice that vanished only briefly during a retry
    // would be missed by looking at the end.
    QObject::connect(&f.ai, &AiTextState::changed, &f.ai, [&] {
        if (!f.ai.errorMessage() && f.ai.isLoading()) noticeLeftEarly = true;
    });
    // The start uses up one dropped connection and the first retry the other, so the next retry
    // gets an answer. Waiting for loading to end as well lets the state settle before the checks.
    ASSERT_TRUE(testkit::waitUntil([&] { return !f.ai.isOffline() && !f.ai.isLoading(); }, 5000));
    EXPECT_FALSE(noticeLeftEarly);
    EXPECT_FALSE(f.ai.errorMessage().has_value());
    EXPECT_TRUE(f.ai.canGenerate());
    EXPECT_FALSE(f.ai.offlineRetryScheduled());
    EXPECT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("gold letters"))));
}

// An answer that stops after its head ends at the idle limit, not the whole one.
TEST(AiTextState, AnAnswerThatGoesSilentEndsAtTheIdleLimit) {
    testkit::AiTestServer s;
    // Built without the fixture because the idle limit has to be passed in at construction.
    AiTextState ai{&s.analytics, s.account.get(), nullptr, AiTextServiceLimits{.idle = std::chrono::milliseconds(1000)}};
    Json rule = Json::object();
    rule["method"] = "POST";
    rule["path"] = "/api/ai/layers/start";
    rule["headers"] = Json{{"content-type", "application/json"}};
    // The first piece of the body arrives at once and the second only after 60 seconds, so the
    // connection stays open but silent in between.
    rule["chunks"] = Json::array({Json{{"data", "{\"sessionId\":"}, {"delayMs", 0}}, Json{{"data", "\"s\"}"}, {"delayMs", 60'000}}});
    s.writeRules(Json::array({rule}));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(awaitTask(ai.startSession(QStringLiteral("gold letters"))));
    // The 1000 ms idle limit plus 2000 ms of slack, far below the 60 seconds the rest of the
    // answer would take.
    EXPECT_LT(clock.elapsed(), 1000 + 2000);
    EXPECT_EQ(ai.errorMessage(), "AI Studio took too long to respond. Check your connection and try again.");
}

// ---- Refinement

TEST(AiTextState, RefiningReplacesTheDraftInPlaceAndKeepsTheChat) {
    TextStateFixture f;
    EXPECT_FALSE(awaitTask(f.ai.refineDraft(QStringLiteral("bigger"))));  // no session
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("calm title"))));
    EXPECT_FALSE(awaitTask(f.ai.refineDraft(QStringLiteral("bigger"))));  // nothing selected
    // With both a and b marked as saved, the checks after the refinement can show that only the
    // refined draft loses its mark.
    ASSERT_TRUE(awaitTask(f.ai.saveDraft(QStringLiteral("a"))).has_value());
    ASSERT_TRUE(awaitTask(f.ai.saveDraft(QStringLiteral("b"))).has_value());
    f.ai.selectDraft(QStringLiteral("b"));
    EXPECT_FALSE(awaitTask(f.ai.refineDraft(QStringLiteral("   "))));
    // Covers all three refusals above: no session, no selected draft, and a blank message.
    EXPECT_EQ(f.sent("/api/ai/layers/refine"), 0u);

    // This must be a copy: the refinement overwrites this slot, and a reference would compare the
    // new draft with itself.
    const AiTextDraft before = f.ai.drafts()[1];
    ASSERT_TRUE(awaitTask(f.ai.refineDraft(QStringLiteral("  make it bigger and red "))));
    ASSERT_EQ(f.ai.drafts().size(), 3u);
    EXPECT_EQ(f.ai.drafts()[1].key, "b");
    // A refined draft keeps its key, position and art direction, while its style changes.
    EXPECT_EQ(f.ai.drafts()[1].artDirection, before.artDirection);
    EXPECT_NE(f.ai.drafts()[1].style, before.style);
    EXPECT_TRUE(f.ai.isDraftSaved("a"));
    EXPECT_FALSE(f.ai.isDraftSaved("b"));
    ASSERT_EQ(f.ai.history().size(), 2u);
    EXPECT_EQ(f.ai.history()[0], (AiTextHistoryItem{"user", "make it bigger and red"}));
    EXPECT_EQ(f.ai.history()[1].role, "assistant");
    EXPECT_FALSE(f.ai.history()[1].content.isEmpty());
    EXPECT_EQ(f.ai.turnsUsed(), 1);
    EXPECT_EQ(lastEventNamed(f.s.analytics, "ai_layer_refine"),
              (QVariantMap{{"turn_bucket", "1"}, {"capability_version", 2}, {"warnings_count", 0}}));

    // The second turn sends the first as history; choosing another draft starts its chat afresh.
    ASSERT_TRUE(awaitTask(f.ai.refineDraft(QStringLiteral("slower"))));
    // The two history items are the first turn's message and its reply; the new message "slower"
    // is not among them.
    const Json second = Json::parse(f.s.requests("/api/ai/layers/refine").back()["body"].get<std::string>());
    EXPECT_EQ(second["history"].size(), 2u);
    f.ai.selectDraft(QStringLiteral("c"));
    EXPECT_TRUE(f.ai.history().empty());
}

TEST(AiTextState, TurnBucketsAndTheExhaustedBudget) {
    // Zero and negative counts share "none", and counts above 15 stay in the top bucket, so 30
    // gives "8_15".
    const std::vector<std::pair<int, const char*>> buckets{{-1, "none"}, {0, "none"}, {1, "1"},   {2, "2_3"},
                                                           {3, "2_3"},  {4, "4_7"},  {7, "4_7"}, {8, "8_15"}, {30, "8_15"}};
    for (const auto& [turns, bucket] : buckets) EXPECT_EQ(aiTextTurnBucket(turns), bucket) << turns;
    // Each limit belongs to the bucket above it: 4999 ms is still "under_5s", 5000 ms is already
    // "5_10s".
    EXPECT_EQ(aiTextLatencyBucket(4999), "under_5s");
    EXPECT_EQ(aiTextLatencyBucket(5000), "5_10s");
    EXPECT_EQ(aiTextLatencyBucket(19999), "10_20s");
    EXPECT_EQ(aiTextLatencyBucket(59999), "20_60s");
    EXPECT_EQ(aiTextLatencyBucket(60000), "60s_plus");

    TextStateFixture f;
    // Resuming with all 15 turns used leaves none, so the refinement is refused without a request.
    ASSERT_TRUE(f.ai.resumeSaved(savedDesign("m1", QStringLiteral("lys_x"), QStringLiteral("a"), 15)));
    EXPECT_EQ(f.ai.turnsLeft(), 0);
    EXPECT_FALSE(awaitTask(f.ai.refineDraft(QStringLiteral("bigger"))));
    EXPECT_EQ(f.sent("/api/ai/layers/refine"), 0u);
}

// ---- Saving, resuming, deleting

TEST(AiTextState, SavingPutsTheDesignFirstOnce) {
    TextStateFixture f;
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("sparkle title"))));
    // Both saves get the same media id back. The library is keyed by that id, so the second save
    // takes the place of the first entry, while the saved marks go by draft key and cover both
    // drafts.
    f.s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/layers/save", 200,
                                                     Json::parse(R"({"media": {"id": "same", "kind": "layer", "title": "Same"}})"))}));
    ASSERT_TRUE(awaitTask(f.ai.saveDraft(QStringLiteral("a"))).has_value());
    ASSERT_TRUE(awaitTask(f.ai.saveDraft(QStringLiteral("b"))).has_value());
    ASSERT_EQ(f.ai.saved().size(), 1u);
    EXPECT_EQ(f.ai.saved()[0].id, "same");
    EXPECT_TRUE(f.ai.isDraftSaved("a") && f.ai.isDraftSaved("b"));
    const QVariantMap event = lastEventNamed(f.s.analytics, "ai_layer_saved");
    EXPECT_EQ(event["model"], "standin-text-1");
    EXPECT_EQ(event["refinement_turn_bucket"], "none");
    // Index 1 is draft b, the one saved last, which is the save the newest event describes.
    EXPECT_EQ(event["primitives"].toStringList(), aiTextPrimitives(f.ai.drafts()[1]));
    f.s.writeRules(Json::array());

    // A blank sample text refuses; changing it marks every draft unsaved.
    f.ai.setSampleText(QStringLiteral("  "));
    EXPECT_TRUE(f.ai.savedKeys().isEmpty());
    // Taken after the two successful saves, so an unchanged count means neither refused call
    // reached the server.
    const std::size_t saves = f.sent("/api/ai/layers/save");
    EXPECT_FALSE(awaitTask(f.ai.saveDraft(QStringLiteral("a"))).has_value());
    EXPECT_FALSE(awaitTask(f.ai.saveDraft(QStringLiteral("zz"))).has_value());
    EXPECT_EQ(f.sent("/api/ai/layers/save"), saves);
}

// The in preset gives popIn, the empty out preset is dropped, and behavior 1 repeats popIn and is
// dropped too. That leaves 20 names, popIn, b0 and b2 to b19, of which the first 16 are kept,
// ending at b15.
TEST(AiTextState, PrimitivesDropEmptiesAndRepeatsAndStopAtSixteen) {
    AiTextDraft draft;
    draft.spec.inPhase.preset = QStringLiteral("popIn");
    draft.spec.outPhase.preset = QString();
    for (int i = 0; i < 20; ++i) {
        TextAiBehavior behavior;
        behavior.name = i == 1 ? QStringLiteral("popIn") : QStringLiteral("b%1").arg(i);
        draft.spec.behaviors.push_back(behavior);
    }
    const QStringList primitives = aiTextPrimitives(draft);
    ASSERT_EQ(primitives.size(), 16);
    EXPECT_EQ(primitives[0], "popIn");
    EXPECT_EQ(primitives[1], "b0");
    EXPECT_EQ(primitives[2], "b2");
}

TEST(AiTextState, ResumingASavedDesign) {
    TextStateFixture f;
    // A session id made of blanks counts as missing, so the resume is refused and no draft
    // appears.
    EXPECT_FALSE(f.ai.resumeSaved(savedDesign("m0", QStringLiteral("  "), QStringLiteral("c"))));
    EXPECT_FALSE(f.ai.hasDrafts());

    struct Case {
        const char* stored;
        const char* key;
        int turns;
        int expectedTurns;
    };
    // The unknown key x falls back to a, 40 used turns are cut to the limit of 15, and -3 is
    // raised to 0. Each case resumes over the previous one, so leftovers from an earlier resume
    // would show up here.
    for (const Case& c : {Case{"c", "c", 2, 2}, Case{"x", "a", 40, 15}, Case{"b", "b", -3, 0}}) {
        ASSERT_TRUE(f.ai.resumeSaved(savedDesign("m1", QStringLiteral(" lys_1 "), QString::fromLatin1(c.stored), c.turns)));
        ASSERT_EQ(f.ai.drafts().size(), 1u) << c.stored;
        EXPECT_EQ(f.ai.drafts()[0].key, c.key);
        // The saved title serves as the single draft's art direction.
        EXPECT_EQ(f.ai.drafts()[0].artDirection, "Gold rush");
        EXPECT_EQ(f.ai.selectedDraftKey(), c.key);
        EXPECT_TRUE(f.ai.isDraftSaved(c.key));
        EXPECT_EQ(f.ai.turnsUsed(), c.expectedTurns);
        EXPECT_EQ(f.ai.sessionId(), "lys_1");
        EXPECT_EQ(f.ai.brief(), "gold letters");
        EXPECT_EQ(f.ai.resumedMediaId(), "m1");
        EXPECT_EQ(f.ai.treatment(), "Continue refining this saved AI Studio Text design.");
    }
    // Reflects the last case, whose used turns were raised from -3 to 0.
    EXPECT_EQ(f.ai.turnsLeft(), 15);
}

TEST(AiTextState, DeletingIsRefusedWhileTheListLoads) {
    TextStateFixture f;
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("brief"))));
    const std::optional<AiTextSavedMedia> saved = awaitTask(f.ai.saveDraft(QStringLiteral("a")));
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(f.ai.resumeSaved(*saved));

    f.s.writeRules(Json::array({testkit::aiSlowRule("GET", "/api/ai/media", 800)}));
    // The task starts running when called and is held unawaited, so the delete below is tried
    // while the slow list request is still open.
    QCoro::Task<void> loading = f.ai.refresh();
    EXPECT_TRUE(f.ai.isLoading());
    EXPECT_FALSE(awaitTask(f.ai.deleteSaved(saved->id)));
    // The trailing slash keeps the list request, which is under way, out of this count.
    EXPECT_EQ(f.sent("/api/ai/media/"), 0u);
    awaitTask(std::move(loading));
    ASSERT_EQ(f.ai.saved().size(), 1u);

    EXPECT_TRUE(awaitTask(f.ai.deleteSaved(saved->id)));
    EXPECT_TRUE(f.ai.saved().empty());
    // Deleting the design the composer was resumed from also clears that link.
    EXPECT_FALSE(f.ai.resumedMediaId().has_value());
    EXPECT_FALSE(f.ai.errorMessage().has_value());

    // A failing delete keeps nothing it should not and shows the failure.
    EXPECT_FALSE(awaitTask(f.ai.deleteSaved(QStringLiteral("0123456789abcdef0123456789abcdef"))));
    EXPECT_TRUE(f.ai.errorMessage().has_value());
}

// ---- The account

TEST(AiTextState, FollowsTheAccountAndLoadsOncePerSignIn) {
    TextStateFixture f;
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("brief"))));
    ASSERT_TRUE(awaitTask(f.ai.saveDraft(QStringLiteral("a"))).has_value());
    f.ai.setCollection(AiTextCollection::aiStudio);
    awaitTask(f.s.account->signOut());
    EXPECT_FALSE(f.ai.isSignedIn());
    EXPECT_TRUE(f.ai.saved().empty());
    EXPECT_FALSE(f.ai.sessionId().has_value());
    EXPECT_FALSE(f.ai.canGenerate());
    // Signing out clears the session and the library, but the chosen collection stays.
    EXPECT_EQ(f.ai.collection(), AiTextCollection::aiStudio);

    const std::size_t lists = f.sent("/api/ai/media?");
    ASSERT_TRUE(awaitTask(f.s.account->signIn(f.s.email, f.s.password)));
    // Nothing here calls refresh: the sign-in itself triggers the load that brings the saved
    // design back.
    ASSERT_TRUE(testkit::waitUntil([&] { return !f.ai.isLoading() && f.ai.saved().size() == 1u; }));
    awaitTask(f.s.account->renewSession());
    emit f.s.account->changed();
    // One list request for the sign-in; neither the renewed session nor the extra change signal
    // may add another.
    EXPECT_EQ(f.sent("/api/ai/media?"), lists + 1);
}

TEST(AiTextState, ResultsArrivingAfterASignOutOrAResetAreDropped) {
    TextStateFixture f;
    f.s.writeRules(Json::array({testkit::aiSlowRule("POST", "/api/ai/layers/start", 800)}));
    QCoro::Task<bool> starting = f.ai.startSession(QStringLiteral("the first user's brief"));
    EXPECT_TRUE(f.ai.isStartingSession());
    awaitTask(f.s.account->signOut());
    // The task still runs to its end after the sign-out, but reports false, stores no session or
    // drafts and records no generated event.
    EXPECT_FALSE(awaitTask(std::move(starting)));
    EXPECT_FALSE(f.ai.isStartingSession());
    EXPECT_FALSE(f.ai.sessionId().has_value());
    EXPECT_TRUE(f.ai.drafts().empty());
    EXPECT_EQ(f.s.analytics.names().count("ai_layer_drafts_generated"), 0);

    // A save that ends after the composer was reset does not fill the library.
    ASSERT_TRUE(awaitTask(f.s.account->signIn(f.s.email, f.s.password)));
    // Lets the load started by the sign-in finish first, so it can't overlap the save and library
    // checks below.
    ASSERT_TRUE(testkit::waitUntil([&] { return !f.ai.isLoading(); }));
    // Removes the slow start rule, so the next start is answered normally.
    f.s.writeRules(Json::array());
    ASSERT_TRUE(awaitTask(f.ai.startSession(QStringLiteral("a brief"))));
    f.s.writeRules(Json::array({testkit::aiSlowRule("POST", "/api/ai/layers/save", 800)}));
    QCoro::Task<std::optional<AiTextSavedMedia>> saving = f.ai.saveDraft(QStringLiteral("a"));
    EXPECT_TRUE(f.ai.isSaving());
    // Resets while the save is still waiting for its answer; the late result must then add neither
    // a library entry nor a saved mark.
    f.ai.resetComposer();
    EXPECT_FALSE(awaitTask(std::move(saving)).has_value());
    EXPECT_FALSE(f.ai.isSaving());
    EXPECT_TRUE(f.ai.saved().empty());
    EXPECT_TRUE(f.ai.savedKeys().isEmpty());
}

}  // namespace
}  // namespace kestrovan
