// One keystroke in the composer's preview-text field with three draft cards shown and one draft
// previewed on the timeline: the sample text stored, every card and the timeline clip updated, the
// composer laid out and drawn. CPU time of the process (the machine is shared). Target: under 16 ms.
#include "app/account/billing_state.h"
#include "app/account/credential_store.h"
#include "app/ai/ai_text_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/ai_text_composer.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "tests/support/stored_session.h"
#include "tests/support/timeline_builders.h"

#include <QApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QKeyEvent>

#include <qcoro/qcorotask.h>

using namespace kestrovan;

namespace {

// Answers every request with one design session of three drafts.
void answerWithThreeDrafts(QTcpServer& server) {
    // The server lives on the bench's own thread, so it answers only while an event loop runs
    // there.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // The request is read and dropped unparsed; whatever the path, the reply is the
                // same.
                socket->readAll();
                const QByteArray body =
                    R"({"sessionId": "s1", "sampleText": "Summit", "drafts": [{"key": "a", "artDirection": "Neon"},
                        {"key": "b", "artDirection": "Chrome"}, {"key": "c", "artDirection": "Smoke"}]})";
                // Content-Length is taken from the body, so the JSON can be edited freely.
                // disconnectFromHost() still sends what is waiting to be written before it closes.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
}

}  // namespace

// Sets up a signed-in account against the local server, gets three drafts, previews the first and
// then times 60 keystrokes. The 16 ms target is not enforced: the exit code tells only whether the
// setup and the final check held.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    QTcpServer server;
    // No port is given, so the system picks a free one; the base URL below can be built only after
    // this call.
    if (!server.listen(QHostAddress::LocalHost)) return 1;
    answerWithThreeDrafts(server);
    auto store = std::make_shared<testkit::MemoryCredentialStore>();
    testkit::storeSession(*store, testkit::sessionWithToken(QStringLiteral("bench")));
    QTemporaryDir support;
    BillingState account(nullptr, BillingState::Services{.store = store,
                                                         .supportDirectory = support.path(),
                                                         .serverBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())});
    AiTextState ai(nullptr, &account);
    // waitFor() spins an event loop until the coroutine ends, which is also what lets the server
    // above reply. Three drafts are required because the code below takes the first one and card
    // "b".
    if (!QCoro::waitFor(ai.startSession(QStringLiteral("neon title"))) || ai.drafts().size() != 3) {
        std::printf("no session: %s\n", qPrintable(ai.errorMessage().value_or(QString())));
        return 1;
    }
    StudioState studio(nullptr);
    testkit::CountingTelemetryReset telemetry;
    ProjectState project(nullptr, &telemetry);
    Project document;
    document.projectId = QStringLiteral("ride");
    document.assets = {testkit::mediaAsset(QStringLiteral("asset"))};
    document.timeline.videoClips = {testkit::videoClip(QStringLiteral("v1"), 0, 0, 30000)};
    project.loadProject(document);

    AiTextComposer composer(ai, &studio, &project, [] {});
    composer.resize(320, 900);
    // Showing, previewing and the event rounds after each come before the clock, so that
    // first-time layout is not charged to a keystroke.
    composer.show();
    QCoreApplication::processEvents();
    composer.previewDraft(ai.drafts().front());
    QCoreApplication::processEvents();
    QImage frame(320, 900, QImage::Format_ARGB32_Premultiplied);
    QLineEdit* field = composer.previewCopyField();
    field->setFocus();
    // With the cursor at the end, Backspace removes exactly the letter typed before it.
    field->setCursorPosition(field->text().size());

    std::vector<double> runs;
    // Even runs type "s" and odd runs delete it ("Summit", "Summits", "Summit"), so the text does
    // not grow over the 60 runs.
    for (int i = 0; i < 60; ++i) {
        runs.push_back(bench::cpuMs([&] {
            QKeyEvent press(QEvent::KeyPress, i % 2 ? Qt::Key_Backspace : Qt::Key_S, Qt::NoModifier,
                            i % 2 ? QString() : QStringLiteral("s"));
            QCoreApplication::sendEvent(field, &press);
            // sendEvent() has already returned from the key handling, but layout requests are
            // posted. Delivering just those, for all receivers, counts the layout and leaves other
            // queued work out of the time.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            composer.render(&frame);
        }));
    }
    // The previewed draft is the first one, "a"; looking at "b" proves that typing also reached a
    // card that is not on the timeline.
    if (!project.previewDraftId() || composer.resultCard("b")->preview()->text().content != ai.sampleText()) return 1;
    std::printf("60 keystrokes with 3 cards and a previewed draft\n");
    bench::printFigure("ai_text_keystroke", bench::median(runs), "ms");
    return 0;
}
