/*
 * Runs the AI audio panel in an offscreen-sized window against a local test server and checks
 * chat, brief, generation, preview, drag, library and account behaviour through the widgets a user
 * would touch. PanelRig wires the server, the account-backed AI state, a project and a fake player
 * together; tests queue server rules, act on the panel, then wait on the event loop until its
 * state settles. Rules passed to writeRules steer what the server answers next, so they must be
 * written before the action that triggers the request. The last two tests leave the panel out and
 * run the libmpv player itself on real audio files.
 */
#include "app/widgets/inspector/ai_audio_panel.h"

#include "app/util/background_task.h"
#include "app/ai/ai_audio_drag_payload.h"
#include "app/ai/ai_audio_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/player/media_player_layer.h"
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/inspector/ai_segmented_tabs.h"
#include "app/widgets/common/message_bar.h"
#include "tests/ai/ai_test_server.h"
#include "tests/support/fake_audio_probe.h"
#include "tests/support/fake_program.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;
using testkit::waitUntil;

// A preview player that records what it was asked and reports what the test tells it to.
class FakeAiPlayer final : public AiPreviewPlayer {
public:
    // Kept in a shared pointer apart from the player, so a test can still read disposed after the
    // panel has destroyed the player.
    struct Log {
        QStringList opened;
        int pauses = 0;
        std::vector<int64_t> seeks;
        bool disposed = false;
    };
    explicit FakeAiPlayer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    QCoro::Task<void> openAndPlay(QString path) override {
        // Finishes at once and reports no position or length. The panel therefore counts the track
        // as playing while its time stays unknown until the test emits something.
        log_->opened << path;
        co_return;
    }
    void pause() override { ++log_->pauses; }
    void seek(int64_t ms) override { log_->seeks.push_back(ms); }
    void dispose() override { log_->disposed = true; }
    // Sends the length before the position, so the label can be read right after the call:
    // report(12000, 30000) gives "0:12 / 0:30". To imitate a player that does not know the length
    // yet, emit positionChanged alone.
    void report(int64_t positionMs, int64_t durationMs) {
        emit durationChanged(durationMs);
        emit positionChanged(positionMs);
    }

private:
    std::shared_ptr<Log> log_;
};

// The images are for people to look at; nothing compares them, and a folder or file that cannot be
// written does not fail the test.
void savePanelShot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/ai_audio_panel";
    QDir().mkpath(dir);
    widget.grab().save(dir + "/" + name + ".png");
}

// Everything one panel test needs, built in dependency order: the AI state takes the server's
// account, and the panel takes the AI state, the project and the window. The default arguments
// make the server record request bodies, which the rename check reads, and pause 5 ms while
// streaming.
struct PanelRig {
    explicit PanelRig(QStringList arguments = {QStringLiteral("--record-bodies"), QStringLiteral("--stream-delay-ms"), QStringLiteral("5")})
        : server(std::move(arguments)) {
        // Replaces the project's audio probe before anything can be imported, so a track's length
        // comes from what a test passed to probe.give and not from decoding the file.
        project.state.audioProbe = probe.function();
        project.loadClips({});
        ai = std::make_unique<AiAudioState>(server.account.get());
        window = std::make_unique<QWidget>();
        window->resize(AiAudioPanel::panelWidth + 40, 900);
        open();
        window->show();
        // An EXPECT because a constructor cannot use ASSERT, which returns from the function it
        // stands in.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The drag runner is static and a test's lambda captures its locals by reference. Clearing it
    // here keeps the next test from calling into a stack frame that is gone.
    ~PanelRig() { AiAudioPanel::setDragRunner({}); }

    // Builds the panel as a child of the window, which then owns it. The factory runs only when
    // the panel asks for a player, so the player pointer stays null until then.
    void open() {
        AiAudioPanel::Services services;
        services.makePlayer = [this] {
            auto made = std::make_unique<FakeAiPlayer>(playerLog);
            // The raw pointer is taken before ownership moves to the panel. It lets the test emit
            // the player's signals, and it must not be used once the panel is deleted.
            player = made.get();
            return std::unique_ptr<AiPreviewPlayer>(std::move(made));
        };
        panel = new AiAudioPanel(studio, *ai, &project.state, &analytics, window.get(), services);
        panel->setGeometry(0, 0, AiAudioPanel::panelWidth, 900);
        panel->show();
    }

    QStringList events() const { return analytics.names(); }
    // Returns an empty string when no bar is up, so comparing with "" is how a test shows that
    // nothing was announced.
    QString message() const {
        MessageBar* bar = MessageBar::current(window.get());
        return bar ? bar->text() : QString();
    }
    bool failureShown() const {
        MessageBar* bar = MessageBar::current(window.get());
        return bar && bar->isFailure();
    }
    // The dialog of that name shown now (a closed one may linger until its deferred delete).
    QDialog* shownDialog(const QString& name) const {
        for (QDialog* dialog : window->findChildren<QDialog*>(name))
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }
    // Looks up a descendant by object name and gives null when none of type T matches. Pass the
    // card as the second argument for names such as ai-card-play, since each card carries its own
    // button of that name.
    template <typename T = QAbstractButton>
    T* control(const QString& name, QWidget* in = nullptr) const {
        return (in ? in : static_cast<QWidget*>(panel))->findChild<T*>(name);
    }
    void click(const QString& name, QWidget* in = nullptr) {
        // Guarded because the wait below runs the event loop, where a rebuilt card can delete its
        // button. The wait also ends on a null pointer, so the second assertion can name the
        // button instead of the click hitting freed memory. A failed ASSERT here leaves only
        // click(), not the calling test.
        QPointer<QAbstractButton> button = control(name, in);
        ASSERT_NE(button, nullptr) << name.toStdString();
        // A card made by the last announcement is laid out at the event loop's next turn; until then its
        // buttons have no size and a click at their middle misses them, as it would a user's.
        ASSERT_TRUE(waitUntil([&] { return !button || (button->isVisible() && !button->rect().isEmpty()); }, 5000));
        ASSERT_NE(button, nullptr) << name.toStdString() << " went away before it was shown";
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Two messages are the user's and the assistant's, so this suits the first exchange of a
    // conversation. With an older exchange on screen it is satisfied as soon as streaming stops,
    // and after a failed first reply it runs into its 15 second limit.
    bool waitForReply() {
        return waitUntil([&] { return !panel->streaming() && panel->messages().size() >= 2; }, 15000);
    }
    // Waits only for the stream to end and says nothing about how it ended, which is why the tests
    // for failing replies can use it too. It relies on sendBrief having set streaming before it
    // first suspends; otherwise the wait would pass at once.
    void sendAndSettle(const QString& text) {
        runInBackground(panel->sendBrief(text), "Sending the brief");
        EXPECT_TRUE(waitUntil([&] { return !panel->streaming(); }, 15000));
    }

    // Members are destroyed in reverse order, so the window and the panel in it go before the AI
    // state, the project and the server they point to. Keep window below those when adding
    // members.
    AiTestServer server;
    testkit::RecordingAnalytics analytics;
    StudioState studio{nullptr};
    testkit::ProjectStateHarness project;
    testkit::FakeAudioProbe probe;
    std::unique_ptr<AiAudioState> ai;
    std::unique_ptr<QWidget> window;
    // Becomes null by itself when a test deletes the panel, so the window's later teardown and
    // checks such as isNull() stay valid.
    QPointer<AiAudioPanel> panel;
    // Destroyed before the window, but the fake player holds its own share, so a dispose() during
    // the panel's teardown still has a log to write to.
    std::shared_ptr<FakeAiPlayer::Log> playerLog = std::make_shared<FakeAiPlayer::Log>();
    FakeAiPlayer* player = nullptr;
};

// Answers the reply stream with the given text word for word. Each event is a "data: {...}" line
// followed by a blank line, and the caller picks the ending: a done event, an error event, or
// nothing at all for a reply that is cut off.
Json panelStreamRule(const std::string& text) {
    Json rule = Json::object();
    rule["method"] = "POST";
    rule["path"] = "/api/ai/brief/stream";
    rule["headers"] = Json{{"content-type", "text/event-stream"}};
    rule["body"] = text;
    return rule;
}

// ---- The whole flow against the stand-in

TEST(AiAudioPanel, ChatsGeneratesPlaysAndDragsATrack) {
    // One long run on purpose: the track made in the first half is the one that is played, dragged
    // and imported later, so the steps depend on their order.
    PanelRig r;
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::chat);
    EXPECT_EQ(r.panel->tabs()->selectedIndex(), 1);
    EXPECT_EQ(r.panel->tabs()->segment(0)->label(), "Library");
    EXPECT_EQ(r.panel->composerHint(), "Describe your track…");
    EXPECT_EQ(r.events().value(0), "ai_audio_panel_opened");
    EXPECT_TRUE(waitUntil([&] { return !r.server.requests("/api/ai/media?").empty(); }, 10000));  // refreshed after the first frame

    // A seed chip sends its text; the reply streams into a bubble.
    r.click("ai-seed-1");
    ASSERT_FALSE(r.panel->messages().empty());
    EXPECT_EQ(r.panel->messages()[0].content, "Music for a travel montage.");
    // No wait is needed here, since the click runs the send up to its first suspension. The input
    // is already locked and the button busy before the event loop turns again.
    EXPECT_TRUE(r.panel->streaming());
    EXPECT_FALSE(r.panel->composer()->isEnabled());
    EXPECT_TRUE(r.panel->sendButton()->busy());
    ASSERT_TRUE(r.waitForReply());
    EXPECT_EQ(r.panel->messages()[1].role, "assistant");
    EXPECT_FALSE(r.panel->messages()[1].content.isEmpty());
    EXPECT_TRUE(r.panel->composer()->isEnabled());
    EXPECT_EQ(r.events().count("ai_brief_started"), 1);
    // The brief comes after the reply has ended, so a finished reply does not mean there is a card
    // yet.
    ASSERT_TRUE(waitUntil([&] { return r.panel->briefResult().has_value(); }, 10000));
    ASSERT_NE(r.panel->briefCard(), nullptr);
    EXPECT_EQ(r.panel->composerHint(), "Add a detail to tweak it…");
    QStringList chips;
    for (QLabel* chip : r.panel->briefCard()->findChildren<QLabel*>("ai-brief-chip")) chips << chip->text();
    EXPECT_GE(chips.size(), 2);
    // Either word passes, since the brief decides about vocals. What is pinned is that this chip
    // comes last.
    EXPECT_TRUE(chips.last() == "Vocals" || chips.last() == "Instrumental");
    EXPECT_NE(r.panel->briefCard()->findChild<AiGradientButton*>("ai-generate"), nullptr);
    savePanelShot(*r.panel, "chat_with_brief_card");

    // Generate: the progress view, then the generated-track card.
    r.click("ai-generate", r.panel->briefCard());
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::progress);
    EXPECT_EQ(r.panel->progressLabel()->text(), "Composing your track…");
    ASSERT_TRUE(waitUntil([&] { return r.panel->generatedTrack().has_value(); }, 30000));
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::chat);
    // A copy, not a reference: the second generation below replaces the panel's track, and this
    // one is still needed to tell the two apart.
    const AiMedia made = *r.panel->generatedTrack();
    ASSERT_NE(r.panel->generatedCard(), nullptr);
    EXPECT_EQ(r.panel->generatedCard()->labelLine(), aiModelCardLabel(made.model) + " · " + (made.hasVocals ? "Vocals" : "Instrumental"));
    ASSERT_FALSE(r.analytics.events.isEmpty());
    const auto generated = r.analytics.events.last();
    EXPECT_EQ(generated.name, "ai_music_generated");
    EXPECT_EQ(generated.properties.value("model").toString(), r.panel->selectedModel());
    EXPECT_TRUE(generated.properties.contains("has_vocals"));
    savePanelShot(*r.panel, "generated_track_card");

    // Play: downloaded, opened in the player, shown as playing.
    AiTrackCard* card = r.panel->generatedCard();
    r.click("ai-card-play", card);
    ASSERT_TRUE(waitUntil([&] { return r.panel->playingId() == made.id; }, 15000));
    ASSERT_EQ(r.playerLog->opened.size(), 1);
    // The file must be complete on disk before the player is given its path.
    EXPECT_TRUE(QFileInfo(r.playerLog->opened[0]).size() > 0);
    EXPECT_TRUE(card->showsPause());
    r.player->report(12000, 30000);
    EXPECT_EQ(card->timeLabel(), QStringLiteral("0:12 / 0:30"));
    EXPECT_TRUE(card->showsSlider());
    // The slider works in fractions and the player in whole milliseconds. 15000.4 becomes 15000
    // whether it is rounded or cut, so this does not pin which of the two happens.
    r.panel->seek(15000.4);
    EXPECT_EQ(r.playerLog->seeks.back(), 15000);
    // Pause, then play again: it starts over from 0:00.
    r.click("ai-card-play", card);
    // Pausing gives up the playing id altogether. The next click is therefore a second openAndPlay
    // and not a resume, which is why two opens are expected below.
    EXPECT_FALSE(r.panel->playingId().has_value());
    EXPECT_EQ(r.playerLog->pauses, 1);
    EXPECT_FALSE(card->showsSlider());
    r.click("ai-card-play", card);
    ASSERT_TRUE(waitUntil([&] { return r.panel->playingId() == made.id; }, 5000));
    EXPECT_EQ(r.playerLog->opened.size(), 2);
    // Neither the reported 12000 nor the seek to 15000 may carry over into the new playback.
    EXPECT_EQ(r.panel->positionMs(), 0);
    EXPECT_EQ(r.server.requests("/files/ai/").size(), 1u);  // downloaded once
    emit r.player->completed(true);
    EXPECT_FALSE(r.panel->playingId().has_value());
    // "Generate another take" reads a fresh brief first.
    {
        // Holding the task without awaiting it leaves the generation at its first suspension,
        // where the early progress text can be read. Awaiting it then runs the rest. The first
        // take above started from a brief that was already there and so showed the composing text
        // at once.
        auto again = r.panel->generate();
        EXPECT_EQ(r.panel->progressLabel()->text(), "Reading your brief…");
        EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::progress);
        awaitTask(std::move(again));
        ASSERT_TRUE(r.panel->generatedTrack().has_value());
        EXPECT_NE(r.panel->generatedTrack()->id, made.id);
    }

    // The library holds the new track; a card drags it with its payload.
    r.panel->tabs()->segment(0)->click();
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::library);
    // The count is the two takes generated above.
    EXPECT_EQ(r.panel->tabs()->segment(0)->label(), "Library · 2");
    AiTrackCard* libraryCard = r.panel->libraryCard(made.id);
    ASSERT_NE(libraryCard, nullptr);
    // Filled in while the drag is running, because the card's opacity goes back to 1 as soon as
    // the runner returns.
    std::optional<AiAudioDragPayload> dragged;
    double opacityDuringDrag = 1;
    bool pillShown = false;
    // Stands in for running the drag for real, which would sit in a nested event loop until
    // something was dropped.
    AiAudioPanel::setDragRunner([&](QDrag& drag) {
        dragged = AiAudioDragPayload::fromMimeData(*drag.mimeData());
        opacityDuringDrag = libraryCard->cardOpacity();
        pillShown = !drag.pixmap().isNull() && drag.hotSpot() == QPoint(0, 0);
    });
    const QPoint start(40, 20);
    // The pointer moves 30 + 4 = 34 pixels with the button down, well past Qt's default drag
    // distance of 10, so the gesture counts as a drag and not as a click on the card.
    QTest::mousePress(libraryCard, Qt::LeftButton, {}, start);
    QTest::mouseMove(libraryCard, start + QPoint(30, 4));
    QTest::mouseRelease(libraryCard, Qt::LeftButton, {}, start + QPoint(30, 4));
    ASSERT_TRUE(dragged.has_value());
    EXPECT_EQ(dragged->media, made);
    EXPECT_DOUBLE_EQ(opacityDuringDrag, AiTrackCard::draggedOpacity);
    EXPECT_TRUE(pillShown);
    EXPECT_DOUBLE_EQ(libraryCard->cardOpacity(), 1.0);
    savePanelShot(*r.panel, "library");

    // "Add to timeline" imports the cached file as generated music.
    r.probe.give(AiAudioState::audioLibraryDirectory() + "/" + made.id + "." + made.format, 30000);
    // The fake probe was given the exact cache path, directory/id.format, before this click. The
    // import goes through the probe, so the path has to match and be known by now.
    r.click("ai-card-add", libraryCard);
    ASSERT_TRUE(waitUntil([&] { return !r.project.state.timeline().audioClips.empty(); }, 10000));
    const AudioAsset* asset = r.project.state.audioAssetById(r.project.state.timeline().audioClips[0].assetId);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->kind, AudioAssetKind::generatedAi);
    EXPECT_EQ(asset->aiMediaId, made.id);
    EXPECT_EQ(asset->aiModel, made.model);
    EXPECT_EQ(asset->aiPrompt, made.prompt);
    EXPECT_EQ(r.message(), QStringLiteral("Added \"%1\" to the timeline.").arg(made.title));

    // Closing disposes of the player.
    delete r.panel;
    // Only the log may be read here; the player it describes went with the panel.
    EXPECT_TRUE(r.playerLog->disposed);
}

// ---- Chat rules

TEST(AiAudioPanel, ChatSendsOnlyRealMessagesAndStartsOver) {
    PanelRig r;
    // Blank text is turned down before anything is added to the chat, so the result can be checked
    // without waiting.
    runInBackground(r.panel->sendBrief(QStringLiteral("   ")), "Sending the brief");
    EXPECT_TRUE(r.panel->messages().empty());
    // Enter in the composer sends.
    r.panel->composer()->setFocus();
    QTest::keyClicks(r.panel->composer(), QStringLiteral("Upbeat synths"));
    QTest::keyClick(r.panel->composer(), Qt::Key_Return);
    ASSERT_EQ(r.panel->messages().size(), 1u);
    EXPECT_TRUE(r.panel->composer()->text().isEmpty());
    runInBackground(r.panel->sendBrief(QStringLiteral("while streaming")), "Sending the brief");  // refused
    EXPECT_EQ(r.panel->messages().size(), 1u);
    ASSERT_TRUE(r.waitForReply());
    r.sendAndSettle(QStringLiteral("Make it faster"));
    // Two exchanges of a user message and a reply each. The refused one left nothing behind.
    EXPECT_EQ(r.panel->messages().size(), 4u);
    // Counts conversations, not messages: two sends give 1 here, and the first send after starting
    // over makes it 2.
    EXPECT_EQ(r.events().count("ai_brief_started"), 1);

    // A user's model choice survives a brief that suggests another; "Start over" lets it go.
    ASSERT_TRUE(waitUntil([&] { return r.panel->briefResult().has_value(); }, 10000));
    r.click("ai-model-song", r.panel->briefCard());
    EXPECT_EQ(r.panel->selectedModel(), kAiSongModel);
    // Sending clears the previous brief, so the wait that follows can only be met by the new one.
    r.sendAndSettle(QStringLiteral("A 30 second clip"));
    ASSERT_TRUE(waitUntil([&] { return r.panel->briefResult().has_value(); }, 10000));
    EXPECT_EQ(r.panel->selectedModel(), kAiSongModel);
    r.panel->startOver();
    EXPECT_TRUE(r.panel->messages().empty());
    EXPECT_FALSE(r.panel->briefResult().has_value());
    EXPECT_EQ(r.panel->selectedModel(), kAiSongModel);  // kept
    EXPECT_EQ(r.panel->composerHint(), "Describe your track…");
    r.sendAndSettle(QStringLiteral("A 30 second clip"));
    EXPECT_EQ(r.events().count("ai_brief_started"), 2);
    ASSERT_TRUE(waitUntil([&] { return r.panel->briefResult().has_value(); }, 10000));
    // Starting over kept the song model on display but let go of the user's hold on it. The same
    // words as before now bring a brief whose model wins.
    EXPECT_EQ(r.panel->selectedModel(), r.panel->briefResult()->model);

    // "Generate" with nothing said only asks.
    r.panel->startOver();
    awaitTask(r.panel->generate());
    // The single message is the panel's own question; no user message is made up for the click.
    ASSERT_EQ(r.panel->messages().size(), 1u);
    EXPECT_EQ(r.panel->messages()[0].content, "Tell me what kind of music you want, then I can generate it.");
}

// Covers two streams that end without a usable reply. A blank one counts as finished and still
// leads to a brief, while one with an error event becomes a failure shown in the chat.
TEST(AiAudioPanel, RepliesThatFailOrSayNothing) {
    PanelRig r;
    // White space only: no assistant message, but the brief is still asked for.
    r.server.writeRules(Json::array({panelStreamRule("data: {\"type\":\"delta\",\"text\":\"   \"}\n\ndata: {\"type\":\"done\"}\n\n")}));
    r.sendAndSettle(QStringLiteral("Something calm"));
    EXPECT_EQ(r.panel->messages().size(), 1u);
    // The stream's path begins with the same text, so the target is compared in full to be sure
    // the last request was for the brief itself.
    EXPECT_TRUE(waitUntil([&] { return !r.server.requests("/api/ai/brief").empty() &&
                                       r.server.requests("/api/ai/brief").back()["target"] == "/api/ai/brief"; }, 10000));
    // The third wording of the hint, for a chat that has messages but no brief: an empty chat asks
    // for a description and a finished brief asks for a detail.
    EXPECT_EQ(r.panel->composerHint(), "Reply…");

    // A failing stream: said in the chat under the user's message, which is kept; the partial reply dropped.
    r.server.writeRules(Json::array({panelStreamRule("data: {\"type\":\"delta\",\"text\":\"Half a \"}\n\ndata: {\"type\":\"error\",\"error\":\"Exception: Model overloaded\"}\n\n")}));
    r.sendAndSettle(QStringLiteral("Try again"));
    // Both are user messages, "Something calm" and "Try again"; neither stream added a reply.
    EXPECT_EQ(r.panel->messages().size(), 2u);
    EXPECT_EQ(r.panel->messages().back().content, "Try again");
    EXPECT_TRUE(r.panel->streamingReply().isEmpty());
    // The leading "Exception: " is taken off before the text is shown.
    EXPECT_EQ(r.panel->replyFailure(), "Model overloaded");
    EXPECT_TRUE(r.control(QStringLiteral("ai-reply-retry"))->isVisible());
    // An error the server itself reports waits for the user's click. Only a server that cannot be
    // reached is asked again automatically, as a later test shows.
    EXPECT_FALSE(r.panel->replyRetryScheduled());
    EXPECT_TRUE(r.panel->composer()->isEnabled());
}

// A reply cut off before its closing event is shown as such, with a retry and no Generate offer; the
// retry asks again and the reply then comes whole. A reply on its way can be cancelled, whatever the
// server does.
TEST(AiAudioPanel, ACutOffReplyOffersARetryAndAPendingOneACancel) {
    PanelRig r;
    // One delta and then the end of the body. The missing done event is all that marks the reply
    // as cut off.
    r.server.writeRules(Json::array({panelStreamRule("data: {\"type\":\"delta\",\"text\":\"A tropical house track at\"}\n\n")}));
    r.sendAndSettle(QStringLiteral("Beach vibes"));
    EXPECT_EQ(r.panel->replyFailure(), "The reply was cut off. Try again.");
    ASSERT_EQ(r.panel->messages().size(), 1u);
    EXPECT_FALSE(r.panel->briefCardShown());
    EXPECT_EQ(r.panel->briefCard(), nullptr);
    EXPECT_FALSE(r.panel->findChild<QWidget*>(QStringLiteral("ai-generate")));
    savePanelShot(*r.window, "cut-off-reply");

    // An empty rule list takes the fault away, so the retry gets the server's normal answer.
    r.server.writeRules(Json::array());
    r.click(QStringLiteral("ai-reply-retry"));
    ASSERT_TRUE(r.waitForReply());
    EXPECT_FALSE(r.panel->replyFailure().has_value());
    EXPECT_EQ(r.panel->messages().front().content, "Beach vibes");
    EXPECT_EQ(r.panel->messages().back().role, "assistant");
    EXPECT_TRUE(waitUntil([&] { return r.panel->briefCardShown(); }, 10000));

    // A server that holds the reply: Cancel shows while it waits and ends it at once.
    r.panel->startOver();
    // No byte ever arrives for this request, so only the cancel can end the stream within the
    // limit below.
    Json held = Json::object();
    held["method"] = "POST";
    held["path"] = "/api/ai/brief/stream";
    held["noAnswer"] = true;
    r.server.writeRules(Json::array({held}));
    runInBackground(r.panel->sendBrief(QStringLiteral("Held up")), "Sending the brief");
    ASSERT_TRUE(waitUntil([&] { return r.control(QStringLiteral("ai-reply-cancel"))->isVisible(); }, 5000));
    // Started before the click, so any time the click spends waiting for the button to be ready
    // counts as well.
    QElapsedTimer clock;
    clock.start();
    r.click(QStringLiteral("ai-reply-cancel"));
    ASSERT_TRUE(waitUntil([&] { return !r.panel->streaming(); }, 3000));
    EXPECT_LT(clock.elapsed(), 3000);
    // Cancelling takes the message back out of the chat and returns its text to the composer,
    // ready to edit and send. A failed reply differs: there the message stays in the chat.
    EXPECT_TRUE(r.panel->messages().empty());
    EXPECT_EQ(r.panel->composer()->text(), "Held up");
    EXPECT_FALSE(r.panel->replyFailure().has_value());
    EXPECT_FALSE(r.control(QStringLiteral("ai-reply-cancel"))->isVisible());
}

// With the server out of reach the chat says so in words where the reply would be, and asks again by
// itself: once the server answers, the reply comes without a click.
TEST(AiAudioPanel, AnUnreachableServerIsSaidInTheChatAndTheReplyComesOnceItIsBack) {
    PanelRig r;
    // The rig has already opened a panel with the usual retry delays, and services are handed over
    // at construction, so the panel is replaced by one with short delays.
    delete r.panel;
    // No player factory is set here, so this panel would not use the fake player; the test plays
    // nothing.
    AiAudioPanel::Services services;
    services.firstRetryDelay = std::chrono::milliseconds(300);
    services.maxRetryDelay = std::chrono::milliseconds(600);
    r.panel = new AiAudioPanel(r.studio, *r.ai, &r.project.state, &r.analytics, r.window.get(), services);
    r.panel->setGeometry(0, 0, AiAudioPanel::panelWidth, 900);
    r.panel->show();
    Json gone = Json::object();
    gone["method"] = "POST";
    gone["path"] = "/api/ai/brief/stream";
    gone["closeWithoutAnswer"] = true;
    // The rule is used up after two requests and the third reaches the normal answer. With delays
    // starting at 300 ms and capped at 600 ms, the retries fit easily into the 15 seconds of
    // waitForReply.
    gone["times"] = 2;
    r.server.writeRules(Json::array({gone}));
    runInBackground(r.panel->sendBrief(QStringLiteral("Mountain ride")), "Sending the brief");
    ASSERT_TRUE(waitUntil([&] { return r.panel->replyFailure().has_value(); }, 5000));
    EXPECT_EQ(r.panel->replyFailure(), "Kestrovan can't reach its server. Check your connection; it will retry.");
    EXPECT_TRUE(r.panel->replyRetryScheduled());
    EXPECT_EQ(r.message(), "");  // said in the chat, not in a passing toast
    savePanelShot(*r.window, "unreachable-server");
    // Twice refused, then answered: the reply arrives with nobody clicking.
    ASSERT_TRUE(r.waitForReply());
    EXPECT_FALSE(r.panel->replyFailure().has_value());
    // Retries resend the one message already in the chat; a copy for each attempt would make the
    // count grow.
    EXPECT_EQ(r.panel->messages().size(), 2u);
    // Two refused requests plus the one that was answered.
    EXPECT_GE(r.server.requests("/api/ai/brief/stream").size(), 3u);
}

// A failed generation ends as a chat message and an analytics event with a reason. A 422 counts as
// rejected and shows the server's own text, or the status code when there is none; a 500 counts as
// an error and gets a fixed apology, so "boom" never reaches the user.
TEST(AiAudioPanel, FailedGenerationsExplainThemselves) {
    PanelRig r;
    r.sendAndSettle(QStringLiteral("Epic orchestral trailer"));
    ASSERT_TRUE(waitUntil([&] { return r.panel->briefResult().has_value(); }, 10000));
    struct Case {
        const char* name;
        Json rule;
        QString message;
        QString reason;
    };
    // The order matters: the first three cases reuse the brief obtained above, which a failed
    // generation leaves in place. The last one clears it and so has to stay at the end.
    const std::vector<Case> cases{
        {"refused with a text", testkit::aiFaultRule("POST", "/api/ai/generate", 422, Json{{"error", "No artist names, please."}, {"code", "content_rejected"}}),
         "No artist names, please.", "rejected"},
        {"refused without a text", testkit::aiFaultRule("POST", "/api/ai/generate", 422, Json{{"code", "content_rejected"}}),
         "Request failed (422)", "rejected"},
        {"server failure", testkit::aiFaultRule("POST", "/api/ai/generate", 500, Json{{"error", "boom"}}),
         "I couldn't generate that one — something went wrong on our end. Want to try again?", "error"},
        {"brief fails", testkit::aiFaultRule("POST", "/api/ai/brief", 500, Json{{"error", "no brief"}}),
         "I couldn't generate that one — something went wrong. Want to try again?", "error"},
    };
    for (const Case& c : cases) {
        // Replaces the rule of the case before, so just one fault is active at a time.
        r.server.writeRules(Json::array({c.rule}));
        if (std::string(c.name) == "brief fails") {
            r.sendAndSettle(QStringLiteral("Darker"));  // clears the brief: the generation fetches it
            // Gives the brief request that follows the reply time to go out and fail, so that
            // generate() has no brief to use and must ask for one itself.
            QTest::qWait(200);
        }
        awaitTask(r.panel->generate());
        EXPECT_EQ(r.panel->messages().back().content, c.message) << c.name;
        EXPECT_EQ(r.analytics.events.last().name, "ai_music_generation_failed") << c.name;
        EXPECT_EQ(r.analytics.events.last().properties.value("reason").toString(), c.reason) << c.name;
        // Every failure path has to leave the preparing state, or the panel would stay on its
        // progress view with no way back to the chat.
        EXPECT_FALSE(r.panel->preparing()) << c.name;
        EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::chat) << c.name;
    }
}

// ---- Cards

TEST(AiAudioPanel, LibraryCardsReadTheirTrackAndShareRenameDelete) {
    PanelRig r;
    // Track c leaves out its length, vocals flag and format and names a model without a label of
    // its own, so it shows what a card falls back to.
    const Json tracks = Json::array({
        Json{{"id", "a"}, {"model", kAiClipModel}, {"title", "Sunrise"}, {"durationMs", 65000}, {"hasVocals", false}},
        Json{{"id", "b"}, {"model", kAiSongModel}, {"title", "Anthem"}, {"durationMs", 3725000}, {"hasVocals", true}},
        Json{{"id", "c"}, {"model", "other-model"}, {"title", "No length"}},
    });
    // The fault helper also serves for ordinary answers here: with status 200 it fixes exactly
    // what the list and the share request return.
    r.server.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200, Json{{"media", tracks}}),
                                     testkit::aiFaultRule("PATCH", "/api/ai/media/a", 200,
                                               Json{{"media", Json{{"id", "a"}, {"model", kAiClipModel}, {"title", "Sunrise"},
                                                                   {"durationMs", 65000}, {"isPublic", true}, {"shareSlug", "xyz"}}}}),
                                     testkit::aiFaultRule("DELETE", "/api/ai/media/b", 204, "")}));
    awaitTask(r.ai->refresh());
    r.panel->setShowLibrary(true);
    EXPECT_EQ(r.panel->tabs()->segment(0)->label(), "Library · 3");
    struct Expect {
        const char* id;
        QString labels;
        std::optional<QString> time;
    };
    // Minutes are not folded into hours: 65000 ms is 65 s, or 1:05, and 3725000 ms is 3725 s = 62
    // × 60 + 5, or 62:05. An unknown model is shown by its raw name, a missing vocals flag reads
    // as Instrumental, and a missing length leaves the time out altogether.
    for (const Expect& e : std::vector<Expect>{{"a", "Clip · Instrumental · 1:05", QStringLiteral("1:05")},
                                               {"b", "Full song · Vocals · 62:05", QStringLiteral("62:05")},
                                               {"c", "other-model · Instrumental", std::nullopt}}) {
        AiTrackCard* card = r.panel->libraryCard(e.id);
        ASSERT_NE(card, nullptr) << e.id;
        EXPECT_EQ(card->labelLine(), e.labels) << e.id;
        EXPECT_EQ(card->timeLabel(), e.time) << e.id;
        EXPECT_EQ(r.control<QToolButton>("ai-card-share", card)->text(), "Share") << e.id;
        EXPECT_EQ(r.control<QLabel>("ai-card-link", card), nullptr) << e.id;
    }
    // A track without a length plays before the player knows it: "0:12 / --:--" and no slider.
    const QString cached = AiAudioState::audioLibraryDirectory() + "/c.mp3";
    // Putting a file at the cache path spares the download. The name ends in .mp3 because that is
    // the format assumed for a track that gives none, and three bytes are enough since the fake
    // player never decodes them.
    QDir().mkpath(AiAudioState::audioLibraryDirectory());
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID3");
    file.close();
    r.click("ai-card-play", r.panel->libraryCard("c"));
    ASSERT_TRUE(waitUntil([&] { return r.panel->playingId() == QStringLiteral("c"); }, 5000));
    // Position only. Using report() would supply a length too and hide the case being tested.
    emit r.player->positionChanged(12000);
    EXPECT_EQ(r.panel->libraryCard("c")->timeLabel(), QStringLiteral("0:12 / --:--"));
    EXPECT_FALSE(r.panel->libraryCard("c")->showsSlider());

    // Sharing switches on: "Shared", the link row without "https://", and the copy.
    r.click("ai-card-share", r.panel->libraryCard("a"));
    ASSERT_TRUE(waitUntil([&] { return r.ai->library()[0].isPublic; }, 10000));
    // Looked up again after the change, because an update to the library can rebuild its cards and
    // leave older pointers dangling.
    AiTrackCard* shared = r.panel->libraryCard("a");
    EXPECT_EQ(r.control<QToolButton>("ai-card-share", shared)->text(), "Shared");
    QLabel* link = r.control<QLabel>("ai-card-link", shared);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), r.server.server.baseUrl() + "/s/xyz");  // only a leading "https://" is dropped
    EXPECT_EQ(r.analytics.events.last().name, "ai_media_shared");
    EXPECT_EQ(r.analytics.events.last().properties.value("shared").toBool(), true);
    r.click("ai-card-copy", shared);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), r.server.server.baseUrl() + "/s/xyz");
    EXPECT_EQ(r.message(), "Share link copied.");

    // Rename through its dialog; an unchanged or empty title sends nothing.
    auto renaming = r.panel->rename(r.ai->library()[1]);
    // rename() opens its dialog before it first suspends, so it is already visible here. The task
    // finishes only once the dialog is answered, which is why the click comes before the await.
    QDialog* dialog = r.shownDialog("ai-rename-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("ai-rename-field");
    EXPECT_EQ(field->text(), "Anthem");
    field->setText(QStringLiteral("  Anthem II "));
    dialog->findChild<QPushButton*>("ai-dialog-confirm")->click();
    awaitTask(std::move(renaming));
    // The spaces around the title are trimmed before it is sent. Comparing the raw body also shows
    // that the title is the only field in the request.
    EXPECT_EQ(r.server.requests("/api/ai/media/b").back()["body"], R"({"title":"Anthem II"})");

    // Delete asks first, with the title.
    auto deleting = r.panel->confirmDelete(r.ai->library()[1]);
    dialog = r.shownDialog("ai-delete-dialog");
    ASSERT_NE(dialog, nullptr);
    bool quoted = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        quoted |= label->text().contains("? This removes it from all your devices.");
    EXPECT_TRUE(quoted);
    dialog->findChild<QPushButton*>("ai-dialog-confirm")->click();
    awaitTask(std::move(deleting));
    // Tracks a and c are left, so index 1 below now means c, the track whose deletion is set to
    // fail.
    EXPECT_EQ(r.ai->library().size(), 2u);
    EXPECT_EQ(r.analytics.events.last().name, "ai_media_deleted");

    // A failure shows a red bar and changes nothing.
    r.server.writeRules(Json::array({testkit::aiFaultRule("DELETE", "/api/ai/media/c", 500, Json{{"error", "Cannot delete now"}})}));
    auto failing = r.panel->confirmDelete(r.ai->library()[1]);
    r.shownDialog("ai-delete-dialog")->findChild<QPushButton*>("ai-dialog-confirm")->click();
    awaitTask(std::move(failing));
    EXPECT_EQ(r.message(), "Cannot delete now");
    EXPECT_TRUE(r.failureShown());
    EXPECT_EQ(r.ai->library().size(), 2u);
}

// Follows one title through the places that show it. The second half checks that a rename reaches
// a clip placed before it as well as one added after it.
TEST(AiAudioPanel, ARenamedTrackShowsItsNewTitleOnItsCardItsClipsAndTheMessage) {
    PanelRig r;
    r.sendAndSettle(QStringLiteral("Music for a ridge ride."));
    awaitTask(r.panel->generate());
    ASSERT_TRUE(r.panel->generatedTrack().has_value());
    // Keeps the title as first generated. Code that needs the current one asks latest(made), which
    // finds the up-to-date track for this copy.
    const AiMedia made = *r.panel->generatedTrack();
    ASSERT_FALSE(made.title.isEmpty());
    r.probe.give(AiAudioState::audioLibraryDirectory() + "/" + made.id + "." + made.format, 30000);
    // Reads the timeline afresh on each call. A clip without a name becomes an empty string and
    // not a gap, so it would show up in the comparison.
    auto clipNames = [&] {
        QStringList names;
        for (const AudioClip& c : r.project.state.timeline().audioClips) names << c.name.value_or(QString());
        return names;
    };

    // Added from the AI Studio card: the clip is named by the title, not by the file.
    r.click("ai-card-add", r.panel->generatedCard());
    ASSERT_TRUE(waitUntil([&] { return r.project.state.timeline().audioClips.size() == 1; }, 10000));
    EXPECT_EQ(clipNames(), QStringList({made.title}));
    // Checked in the JSON as well, so the name is part of what the timeline writes out and not
    // just of the clip in memory.
    EXPECT_EQ(r.project.state.timeline().toJson()["audioClips"][0]["name"], made.title.toStdString());

    // Renamed in the library: the AI Studio card, the clip on the timeline and the next message follow.
    auto renaming = r.panel->rename(r.ai->latest(made));
    QDialog* dialog = r.shownDialog("ai-rename-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("ai-rename-field")->setText(QStringLiteral("Ridge Line"));
    dialog->findChild<QPushButton*>("ai-dialog-confirm")->click();
    awaitTask(std::move(renaming));
    ASSERT_EQ(r.ai->latest(made).title, "Ridge Line");
    ASSERT_NE(r.panel->generatedCard(), nullptr);
    EXPECT_EQ(r.panel->generatedCard()->track().title, "Ridge Line");
    EXPECT_EQ(r.control<QLabel>("ai-card-title", r.panel->generatedCard())->text(), "Ridge Line");
    // This clip was added before the rename, so its name was updated in place.
    EXPECT_EQ(clipNames(), QStringList({"Ridge Line"}));
    r.click("ai-card-add", r.panel->generatedCard());
    ASSERT_TRUE(waitUntil([&] { return r.project.state.timeline().audioClips.size() == 2; }, 10000));
    EXPECT_EQ(r.message(), "Added \"Ridge Line\" to the timeline.");
    EXPECT_EQ(clipNames(), QStringList({"Ridge Line", "Ridge Line"}));
}

// ---- Account and lifetime

TEST(AiAudioPanel, SigningOutShowsThePromptAndKeepsTheConversation) {
    PanelRig r;
    r.sendAndSettle(QStringLiteral("Chill beats"));
    awaitTask(r.server.account->signOut());
    // The panel follows the account by itself; the test never tells it to switch, neither here nor
    // after signing in again.
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::signIn);
    savePanelShot(*r.panel, "sign_in_prompt");
    r.click("ai-sign-in");
    EXPECT_EQ(r.studio.rightPanel(), QStringLiteral("account"));
    ASSERT_TRUE(awaitTask(r.server.account->signIn(r.server.email, r.server.password)));
    EXPECT_EQ(r.panel->body(), AiAudioPanel::Body::chat);
    // The user's message and the reply: the sign-in prompt covers the chat but does not clear it.
    EXPECT_EQ(r.panel->messages().size(), 2u);
}

// Deletes the panel in the middle of a reply, while its coroutine is suspended on the stream, and
// then lets time pass so that a late resume would show itself.
TEST(AiAudioPanel, AClosedPanelIsNotTouchedByWorkStillRunning) {
    // A 200 ms delay keeps the stream running long enough to be interrupted. These arguments
    // replace the rig's defaults, so request bodies are not asked for here.
    PanelRig r({QStringLiteral("--stream-delay-ms"), QStringLiteral("200")});
    runInBackground(r.panel->sendBrief(QStringLiteral("Slow reply please")), "Sending the brief");
    // The first partial text proves that the stream is under way. Deleting any earlier might only
    // test a request that had not been answered yet.
    ASSERT_TRUE(waitUntil([&] { return !r.panel->streamingReply().isEmpty(); }, 10000));
    delete r.panel;
    // The stream is cancelled with the panel; nothing else happens.
    QTest::qWait(500);
    EXPECT_TRUE(r.panel.isNull());
}

// The player accepts the file and fails afterwards, so the panel has to undo a playing state it
// has already shown.
TEST(AiAudioPanel, APreviewThatCannotPlayTurnsBackAndSaysWhy) {
    PanelRig r;
    const Json tracks = Json::array({Json{{"id", "c"}, {"model", kAiClipModel}, {"title", "Tone"}, {"durationMs", 3000}}});
    r.server.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200, Json{{"media", tracks}})}));
    awaitTask(r.ai->refresh());
    r.panel->setShowLibrary(true);
    QDir().mkpath(AiAudioState::audioLibraryDirectory());
    QFile file(AiAudioState::audioLibraryDirectory() + "/c.mp3");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID3");
    file.close();
    r.click("ai-card-play", r.panel->libraryCard("c"));
    ASSERT_TRUE(waitUntil([&] { return r.panel->playingId() == QStringLiteral("c"); }, 5000));
    emit r.player->playbackFailed(QStringLiteral("No audio output is available to play the preview."));
    EXPECT_FALSE(r.panel->playingId().has_value()) << "the button shows play again";
    EXPECT_TRUE(r.failureShown());
    EXPECT_EQ(r.message(), "No audio output is available to play the preview.");
    // The card goes back to the track's own length, 3000 ms as 0:03, without the "position /
    // length" form used while playing.
    EXPECT_EQ(r.panel->libraryCard("c")->timeLabel(), QStringLiteral("0:03"));
}

// ---- The libmpv player

TEST(AiPreviewPlayer, PlaysAGeneratedTrackWithoutAudioOutput) {
    // libmpv has to be set up before a player is made. These tests do not use PanelRig, so each
    // one does this itself.
    ASSERT_TRUE(initializeMediaPlayerLayer());
    AiTestServer s;
    AiAudioState ai(s.account.get());
    const std::optional<AiMedia> made = awaitTask(ai.generate(Json::object(), false, QString::fromLatin1(kAiClipModel),
                                                              QStringLiteral("test tone"), QStringLiteral("Tone")));
    ASSERT_TRUE(made.has_value());
    const QString path = awaitTask(ai.localFileFor(*made));
    // mpv's null output drops the sound but still keeps time, so the position moves forward on a
    // machine without a sound device.
    MpvAiPreviewPlayer player({{QStringLiteral("ao"), QStringLiteral("null")}});
    int64_t duration = 0, position = 0;
    QObject::connect(&player, &AiPreviewPlayer::durationChanged, [&](int64_t ms) { duration = ms; });
    QObject::connect(&player, &AiPreviewPlayer::positionChanged, [&](int64_t ms) { position = ms; });
    awaitTask(player.openAndPlay(path));
    // A length above 20000 ms shows that the file was read, and a position past 100 ms shows that
    // playback is really running and not just loaded.
    EXPECT_TRUE(waitUntil([&] { return duration > 20000 && position > 100; }, 15000)) << duration << " " << position;
    player.pause();
    player.dispose();
}

// Forces the audio output to fail and checks that the user gets a plain sentence, whether the
// failure arrives as an exception or as a signal.
TEST(AiPreviewPlayer, SaysSoWhenThereIsNoAudioOutput) {
    ASSERT_TRUE(initializeMediaPlayerLayer());
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.wav");
    QProcess ffmpeg;
    // Makes a three second sine tone, so the test needs no audio file of its own. The check that
    // the file exists is what catches an ffmpeg run that produced nothing.
    ffmpeg.start(testkit::systemFfmpegPath(), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=3", tone});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(tone));
    // A sound server that is not there: the only output this player may use fails to open.
    const QByteArray previousServer = qgetenv("PULSE_SERVER");
    // Points at a socket inside the temporary folder that is never created, so connecting fails
    // whatever sound server the machine has.
    qputenv("PULSE_SERVER", "unix:" + dir.filePath("no-server").toUtf8());
    {
        // The extra scope destroys the player before the environment variable is put back, so it
        // never sees the machine's real sound server.
        MpvAiPreviewPlayer player({{QStringLiteral("ao"), QStringLiteral("pulse")}});
        QStringList reported;
        QObject::connect(&player, &AiPreviewPlayer::playbackFailed, [&](const QString& m) { reported << m; });
        QString thrown;
        try {
            awaitTask(player.openAndPlay(tone));
        } catch (const std::exception& e) {
            thrown = QString::fromUtf8(e.what());
        }
        // Either at once or as soon as playback would start.
        if (thrown.isEmpty()) ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }, 10000));
        // Takes the text from whichever way the failure came, since both must say the same thing.
        const QString said = thrown.isEmpty() ? reported.first() : thrown;
        EXPECT_EQ(said, "No audio output is available to play the preview.");
        player.dispose();
    }
    // qgetenv gives a null array for a variable that was not set. That differs from one set to
    // nothing, so the variable is removed in the first case and restored in the other.
    if (previousServer.isNull()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previousServer);
}

}  // namespace
}  // namespace kestrovan
