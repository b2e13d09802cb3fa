// A queued diagnostic event file ("<event id>.json" in the crash-report queue), read as the upload
// pass reads it and passed through the privacy filter before it would be sent.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/diagnostics/diagnostic_queue.h"

#include <QDir>
#include <QFile>

namespace kestrovan::fuzz {
namespace {

// Writes the input as an event file in a scratch queue folder, reads it back through
// DiagnosticQueue and filters what was read. The file has to be listed whatever it holds, but
// reading it may yield no event, which ends the run. An event that does come back must be an
// object from a file within the size limit, and must still be an object after filtering.
constexpr const char* kQueueTarget = "diagnostic_queue";

void runDiagnosticQueueTarget(const uint8_t* data, size_t size) {
    static const QString folder = [] {
        const QString path = fuzzScratchFolder() + QStringLiteral("/diagnostic_queue");
        QDir().mkpath(path);
        return path;
    }();
    const QString file = folder + QStringLiteral("/0123456789abcdef0123456789abcdef.json");
    const QByteArray bytes = inputBytes(data, size);
    {
        // The inner scope closes the file, which flushes its buffer, before the queue reads it.
        // Truncate keeps the tail of a longer earlier input from staying behind a shorter one.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        out.write(bytes);
    }
    const DiagnosticQueue queue(folder);
    KESTROVAN_FUZZ_CHECK(kQueueTarget, queue.list().contains(file));
    const std::optional<nlohmann::ordered_json> event = queue.read(file);
    if (!event) return;
    KESTROVAN_FUZZ_CHECK(kQueueTarget, event->is_object());
    KESTROVAN_FUZZ_CHECK(kQueueTarget, bytes.size() <= DiagnosticQueue::kMaxEventBytes);
    const nlohmann::ordered_json filtered = sanitizeDiagnosticEvent(*event);
    // The dump that follows replaces invalid UTF-8 instead of throwing, so such a string does not
    // end the run.
    KESTROVAN_FUZZ_CHECK(kQueueTarget, filtered.is_object());
    (void)filtered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<QByteArray> diagnosticQueueSeeds() {
    // After a full event come a message of the wrong type, a valid document that is no object, and
    // a cut-off one.
    return {
        R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":"2025-03-07T10:00:00Z","level":"error","platform":"native",)"
        R"("message":"Export failed at /home/rider/Videos/ride.mp4","tags":{"operation":"export","email":"a@b.c"},)"
        R"("exception":{"values":[{"type":"std::runtime_error","value":"boom","stacktrace":{"frames":[{"function":"f","filename":"/home/x/a.cpp"}]}}]},)"
        R"("contexts":{"os":{"name":"Linux"}},"extra":{"path":"/home/rider"}})",
        R"({"event_id":"x","message":{"nested":[1,2,3]}})",
        "[]",
        "{",
        "",
    };
}

KESTROVAN_REGISTER_FUZZ_TARGET(kQueueTarget, InputShape::json, runDiagnosticQueueTarget, diagnosticQueueSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
