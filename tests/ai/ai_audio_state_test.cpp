#include "app/ai/ai_audio_state.h"

#include "app/util/durable_files.h"
#include "tests/ai/ai_test_server.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;
using testkit::failureTextOf;

Json trackJson(const char* id, const char* title) { return Json{{"id", id}, {"model", kAiClipModel}, {"title", title}}; }

// Runs one generation to its end with fixed inputs. An empty result can mean that the server
// refused it or that another generation was running, so callers look at error(), contentRejected()
// and generating() to tell which.
std::optional<AiMedia> generateOne(AiAudioState& ai, const QString& title = QStringLiteral("Morning")) {
    return awaitTask(ai.generate(Json{{"mood", "calm"}}, false, QString::fromLatin1(kAiClipModel),
                                 QStringLiteral("calm piano"), title));
}

TEST(AiAudioState, FollowsTheAccountSignInAndSignOut) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    EXPECT_TRUE(ai.isSignedIn());
    EXPECT_TRUE(ai.library().empty());  // nothing loads before a refresh
    ASSERT_TRUE(generateOne(ai).has_value());
    awaitTask(ai.refresh());
    // A generation puts its track in the list by itself, as the next test sees without a refresh.
    // One item here therefore also shows that a refresh replaces the list and does not append to
    // it.
    ASSERT_EQ(ai.library().size(), 1u);
    // Attached only now, so the notifications of the generation and the refresh above are not in
    // the counts below.
    QSignalSpy changes(&ai, &AiAudioState::changed);

    // A renewed token keeps the user signed in: no refresh, no notification.
    const std::size_t lists = s.requests("/api/ai/media?").size();
    awaitTask(s.account->renewSession());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(s.requests("/api/ai/media?").size(), lists);

    awaitTask(s.account->signOut());
    EXPECT_TRUE(ai.library().empty());
    EXPECT_FALSE(ai.error().has_value());
    // Emptying the list and clearing the error are announced together, as one notification.
    EXPECT_EQ(changes.count(), 1);
    awaitTask(ai.refresh());  // signed out: nothing
    EXPECT_EQ(changes.count(), 1);

    ASSERT_TRUE(awaitTask(s.account->signIn(s.email, s.password)));
    // The state starts this refresh itself when it sees the sign-in, so there is no task to await
    // and the list has to be polled, for at most ten seconds.
    EXPECT_TRUE(testkit::waitUntil([&] { return ai.library().size() == 1; }, 10000));

    // A failed refresh keeps the list and leaves its text.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 500, Json{{"error", "Exception: Library offline"}})}));
    awaitTask(ai.refresh());
    EXPECT_EQ(ai.library().size(), 1u);
    // The server sent "Exception: Library offline"; the leading "Exception: " is removed before
    // the text is kept.
    EXPECT_EQ(ai.error(), QStringLiteral("Library offline"));
}

TEST(AiAudioState, GeneratesOneAtATimeAndKeepsTheRejection) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/generate", 422,
                                          Json{{"error", "Prompt refused"}, {"code", "content_rejected"}}, 1),
                              testkit::aiSlowRule("POST", "/api/ai/generate", 400)}));
    EXPECT_FALSE(generateOne(ai).has_value());
    EXPECT_TRUE(ai.contentRejected());
    EXPECT_EQ(ai.error(), QStringLiteral("Prompt refused"));

    // While one runs a second call answers nothing at once and leaves the state alone.
    auto first = ai.generate(Json::object(), true, QString::fromLatin1(kAiSongModel), QStringLiteral("anthem"), QStringLiteral("One"));
    // The task has not been awaited yet: the flag has to be up as soon as generate() returns, or a
    // second call could slip in before the first request is answered.
    EXPECT_TRUE(ai.generating());
    EXPECT_FALSE(ai.contentRejected());  // cleared when a generation starts
    EXPECT_FALSE(ai.error().has_value());
    EXPECT_FALSE(generateOne(ai, QStringLiteral("Two")).has_value());
    // The refused second call must not lower the flag on its way out, because the flag still
    // belongs to the first.
    EXPECT_TRUE(ai.generating());
    const std::optional<AiMedia> made = awaitTask(std::move(first));
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->title, "One");
    EXPECT_FALSE(ai.generating());
    ASSERT_EQ(ai.library().size(), 1u);

    // A rejection lasts until sign-out.
    s.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/generate", 422, Json{{"code", "content_rejected"}})}));
    EXPECT_FALSE(generateOne(ai).has_value());
    EXPECT_TRUE(ai.contentRejected());
    // The body has a code but no error text, so the message is built from the status, while the
    // rejection is recognised by the code alone.
    EXPECT_EQ(ai.error(), QStringLiteral("Request failed (422)"));
    awaitTask(s.account->signOut());
    EXPECT_FALSE(ai.contentRejected());
}

TEST(AiAudioState, AnswersArrivingAfterASignOutAreDropped) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    // Both answers are held back for 500 ms so that the sign-out can overtake them.
    s.writeRules(Json::array({testkit::aiSlowRule("POST", "/api/ai/generate", 500), testkit::aiSlowRule("GET", "/api/ai/media", 500)}));
    auto generating = ai.generate(Json::object(), false, QString::fromLatin1(kAiClipModel), QStringLiteral("p"), QStringLiteral("Old account"));
    auto refreshing = ai.refresh();
    awaitTask(s.account->signOut());
    // The overtaken tasks still finish and do not throw; the generation just yields nothing, and
    // its track must not appear in the emptied list.
    EXPECT_FALSE(awaitTask(std::move(generating)).has_value());
    awaitTask(std::move(refreshing));
    EXPECT_TRUE(ai.library().empty());
    EXPECT_FALSE(ai.generating());
}

TEST(AiAudioState, RenameShareAndDeleteReplaceTheList) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    // Id "a" is listed twice to show what happens to duplicates, and the PATCH for "b" answers
    // with the id "zzz", which the list does not hold.
    s.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200,
                                          Json{{"media", Json::array({trackJson("a", "A"), trackJson("b", "B"), trackJson("a", "A again")})}}),
                              testkit::aiFaultRule("PATCH", "/api/ai/media/a", 200, Json{{"media", trackJson("a", "Renamed")}}),
                              testkit::aiFaultRule("PATCH", "/api/ai/media/b", 200, Json{{"media", trackJson("zzz", "Elsewhere")}}),
                              testkit::aiFaultRule("DELETE", "/api/ai/media/a", 204, "")}));
    awaitTask(ai.refresh());
    ASSERT_EQ(ai.library().size(), 3u);
    QSignalSpy changes(&ai, &AiAudioState::changed);
    awaitTask(ai.rename(QStringLiteral("a"), QStringLiteral("Renamed")));
    // The answer replaces every entry with its id, so both the first and the third item take the
    // new title.
    EXPECT_EQ(ai.library()[0].title, "Renamed");
    EXPECT_EQ(ai.library()[2].title, "Renamed");
    EXPECT_EQ(ai.library()[1].title, "B");
    // An answer for an id not in the list changes nothing, but still notifies.
    awaitTask(ai.setShared(QStringLiteral("b"), true));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(ai.library()[1].title, "B");
    awaitTask(ai.deleteMedia(QStringLiteral("a")));
    // Both entries with id "a" go at once, which takes the list from three items to one.
    ASSERT_EQ(ai.library().size(), 1u);
    EXPECT_EQ(ai.library()[0].id, "b");
    // A failure leaves the list as it was.
    EXPECT_EQ(failureTextOf(ai.deleteMedia(QStringLiteral("b"))), "No such item.");
    EXPECT_EQ(ai.library().size(), 1u);
}

TEST(AiAudioState, ShareAddressesFollowTheBaseUrl) {
    testkit::ScopedSupportDir support;
    // No server runs and nobody signs in: building a share address needs only the account's base
    // URL.
    BillingState account(nullptr, BillingState::Services{.store = std::make_shared<testkit::MemoryCredentialStore>(),
                                                         .supportDirectory = support.path(),
                                                         .serverBaseUrl = QStringLiteral("https://x.test//")});
    AiAudioState ai(&account);
    struct Case {
        bool isPublic;
        std::optional<QString> slug;
        std::optional<QString> url;
    };
    // The base ends in two slashes, and both are dropped before "/s/" and the slug are added. A
    // private track has no address even with a slug. A missing slug gives none either, while an
    // empty one still gives the bare "/s/".
    const std::vector<Case> cases{{true, QStringLiteral("abc"), QStringLiteral("https://x.test/s/abc")},
                                  {false, QStringLiteral("abc"), std::nullopt},
                                  {true, std::nullopt, std::nullopt},
                                  {true, QString(), QStringLiteral("https://x.test/s/")}};
    for (const Case& c : cases) {
        AiMedia media;
        media.isPublic = c.isPublic;
        media.shareSlug = c.slug;
        EXPECT_EQ(ai.shareUrlFor(media), c.url);
    }
}

TEST(AiAudioState, DownloadsTracksIntoTheCacheOnce) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    const std::optional<AiMedia> track = generateOne(ai);
    ASSERT_TRUE(track.has_value());
    const QString path = awaitTask(ai.localFileFor(*track));
    // The file name is the track's id plus its format, so the same track maps to the same path on
    // each call.
    EXPECT_EQ(path, AiAudioState::audioLibraryDirectory() + "/" + track->id + ".mp3");
    EXPECT_TRUE(AiAudioState::audioLibraryDirectory().startsWith(s.support.path()));
    EXPECT_TRUE(AiAudioState::audioLibraryDirectory().endsWith("/ai_library/audio"));
    const QByteArray audio = readWholeFile(path);
    EXPECT_GT(audio.size(), 1000);
    const auto files = s.requests("/files/ai/");
    ASSERT_EQ(files.size(), 1u);
    // The file request goes out without the account's token, unlike the calls to the API.
    EXPECT_FALSE(files[0]["headers"].contains("authorization"));

    // Present: no request. One byte counts as present, an empty file does not.
    EXPECT_EQ(awaitTask(ai.localFileFor(*track)), path);
    writeFileDurably(path, "x");
    EXPECT_EQ(awaitTask(ai.localFileFor(*track)), path);
    EXPECT_EQ(s.requests("/files/ai/").size(), 1u);
    writeFileDurably(path, "");
    awaitTask(ai.localFileFor(*track));
    EXPECT_EQ(s.requests("/files/ai/").size(), 2u);
    EXPECT_EQ(readWholeFile(path), audio);

    // Names that would leave the folder fail before any request.
    const std::size_t before = s.requests("/").size();
    AiMedia escaping = *track;
    escaping.id = QStringLiteral("../x");
    EXPECT_FALSE(failureTextOf(ai.localFileFor(escaping)).isEmpty());
    escaping = *track;
    // Id and format both become part of the file name, so both are checked. This one would give
    // "<id>.mp3/../../y", which climbs out of the audio folder.
    escaping.format = QStringLiteral("mp3/../../y");
    EXPECT_FALSE(failureTextOf(ai.localFileFor(escaping)).isEmpty());
    EXPECT_EQ(s.requests("/").size(), before);
}

TEST(AiAudioState, AFailedOrCutDownloadLeavesNoCachedFile) {
    AiTestServer s;
    AiAudioState ai(s.account.get());
    const std::optional<AiMedia> track = generateOne(ai);
    ASSERT_TRUE(track.has_value());
    const QString path = AiAudioState::audioLibraryDirectory() + "/" + track->id + ".mp3";
    // Looks for files of any name, so a partial download left under a temporary name would be
    // noticed too.
    const auto noFiles = [&] { return QDir(AiAudioState::audioLibraryDirectory()).entryList(QDir::Files).isEmpty(); };

    // The helper writes an exact path, but a file's address depends on the generated track, so the
    // rule is switched to match by prefix.
    Json notFound = testkit::aiFaultRule("GET", "", 404, "gone");
    notFound.erase("path");
    notFound["pathPrefix"] = "/files/ai/";
    s.writeRules(Json::array({notFound}));
    EXPECT_EQ(failureTextOf(ai.localFileFor(*track)), "Download failed (404)");
    EXPECT_TRUE(noFiles());

    Json cut = testkit::aiSlowRule("GET", "", 0);
    cut.erase("path");
    cut["pathPrefix"] = "/files/ai/";
    cut["cutAfterBytes"] = 2000;
    s.writeRules(Json::array({cut}));
    EXPECT_FALSE(failureTextOf(ai.localFileFor(*track)).isEmpty());
    EXPECT_TRUE(noFiles());

    // The next call downloads the whole track.
    s.writeRules(Json::array());
    EXPECT_EQ(awaitTask(ai.localFileFor(*track)), path);
    // More than the 2000 bytes at which the earlier download was cut, so this is not the broken
    // part kept from before.
    EXPECT_GT(QFileInfo(path).size(), 2000);

    // A gzip-encoded body is stored as it was before encoding.
    QFile::remove(path);
    Json gzip = testkit::aiFaultRule("GET", "", 200, "plain audio bytes");
    gzip.erase("path");
    gzip["pathPrefix"] = "/files/ai/";
    gzip["headers"] = Json{{"content-type", "audio/mpeg"}};
    gzip["gzip"] = true;
    s.writeRules(Json::array({gzip}));
    awaitTask(ai.localFileFor(*track));
    EXPECT_EQ(readWholeFile(path), "plain audio bytes");
}

}  // namespace
}  // namespace kestrovan
