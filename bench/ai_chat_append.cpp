// What one streamed piece of the assistant's reply costs the Audio panel with 200 messages in the
// transcript: the text appended to the streaming bubble and the transcript laid out again.
#include "app/account/billing_state.h"
#include "app/account/credential_store.h"
#include "app/ai/ai_audio_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/ai_audio_panel.h"
#include "bench/bench_main.h"
#include "tests/support/stored_session.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QLayout>
#include <QTemporaryDir>

#include <cstdio>

using namespace kestrovan;

// Sets up an Audio panel with an in-memory stored session and a long conversation that alternates
// between user and assistant, then times how long one appended piece takes, layout included. The
// panel is shown and settled first, so that its first layout stays out of the figure. The result
// is printed in milliseconds per piece.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    StudioState studio(nullptr);
    auto store = std::make_shared<testkit::MemoryCredentialStore>();
    store->text = QByteArray::fromStdString(
        BillingSession{.accessToken = QStringLiteral("bench"), .userId = QStringLiteral("bench")}.toJson().dump());
    QTemporaryDir support;
    BillingState account(nullptr, BillingState::Services{.store = store,
                                                         .supportDirectory = support.path(),
                                                         .serverBaseUrl = QStringLiteral("http://127.0.0.1:9")});
    AiAudioState ai(&account);
    AiAudioPanel panel(studio, ai, nullptr, nullptr);
    panel.resize(AiAudioPanel::panelWidth, 900);
    panel.show();
    std::vector<AiBriefMessage> messages;
    for (int i = 0; i < 200; ++i)
        messages.push_back({i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                            QStringLiteral("Message %1: upbeat synths with a driving beat for the opening shots.").arg(i)});
    panel.setConversationForTesting(messages, true);
    // Handles the events left over from showing and filling the panel; otherwise the first timed
    // pieces would pay for them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    constexpr int pieces = 400;
    const double ms = bench::msPerCall(pieces, [&](int i) {
        // Indexes divisible by 7, such as 0, 7 and 14, end a line, so the text grows by wrapping
        // and by new lines.
        panel.appendStreamedPiece(i % 7 ? QStringLiteral("word ") : QStringLiteral("phrase.\n"));
        // Layout is normally put off until the event loop runs. Delivering the requests and
        // activating the layout here charges that work to the piece that caused it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        panel.transcriptContent()->layout()->activate();
    });
    // A panel that does not show the chat would make the figure meaningless, so the run fails
    // instead of printing one.
    if (panel.body() != AiAudioPanel::Body::chat) return 1;
    std::printf("%d pieces appended with %zu messages shown\n", pieces, panel.messages().size());
    bench::printFigure("ai_chat_append", ms, "ms");
    return 0;
}
