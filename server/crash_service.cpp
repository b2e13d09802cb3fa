/*
 * Takes crash reports sent as three-line envelopes and appends each accepted event to a JSON-lines
 * file; a second service here serves a few small HTML pages. A report passes three gates in order:
 * the project in the path (else 404), the public key in the header (else 401) and the form of the
 * envelope (else 400). It is then written within the request, and the 200 goes out only after the
 * append has returned. The pages are fixed text except the changelog, which is built on each
 * request from the JSON of a callback, with the values taken from it escaped.
 */
#include "server/crash_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include "app/diagnostics/crash_service_protocol.h"

#include <QDebug>
#include <QRegularExpression>

namespace kestrovan::standin {

// The project and key are copied, so later changes to the context do not reach them. The folder is
// held by reference and must outlive the service.
CrashService::CrashService(const ServiceContext& context)
    : folder_(context.folder), project_(context.options.crashProject), key_(context.crashKey) {}

void CrashService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("POST", QStringLiteral("/api/*/envelope/"), ErrorForm::plain, kEnvelopeBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList& captures) { receive(exchange, captures[0]); });
}

std::optional<Json> CrashService::parseEnvelope(const QByteArray& body) {
    static const QRegularExpression eventId(QStringLiteral("^[0-9a-f]{32}$"));
    // Checked on the raw bytes before any of the three parses, so that no deeply nested value is
    // ever built.
    if (jsonNestedDeeperThan(body, kMaxRequestJsonDepth)) return std::nullopt;
    const qsizetype first = body.indexOf('\n');
    if (first < 0) return std::nullopt;
    // Only the first two newlines divide the body into header, item header and payload. The
    // payload may hold newlines of its own, which is why its end comes from the declared length.
    const qsizetype second = body.indexOf('\n', first + 1);
    if (second < 0) return std::nullopt;
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // takes the same way out as a wrong type.
    const Json header = Json::parse(body.constData(), body.constData() + first, nullptr, false);
    const Json item = Json::parse(body.constData() + first + 1, body.constData() + second, nullptr, false);
    if (!header.is_object() || !item.is_object()) return std::nullopt;
    const Json id = header.value("event_id", Json());
    if (!id.is_string() || !eventId.match(QString::fromStdString(id.get<std::string>())).hasMatch()) return std::nullopt;
    if (item.value("type", Json()) != Json("event")) return std::nullopt;
    const Json length = item.value("length", Json());
    // A length written as 120.0 or "120" is not an integer here and is refused, as is a negative
    // one.
    if (!length.is_number_integer() || length.get<qint64>() < 0) return std::nullopt;
    const qint64 n = length.get<qint64>();
    const QByteArray rest = body.mid(second + 1);
    // For a length of 120 the rest must be 120 bytes, or 121 with a final newline. Anything longer
    // is refused, so a second item cannot follow the first.
    if (rest.size() != n && !(rest.size() == n + 1 && rest.endsWith('\n'))) return std::nullopt;
    const QByteArray payload = rest.left(qsizetype(n));
    const Json event = Json::parse(payload.constData(), payload.constData() + payload.size(), nullptr, false);
    // Both ids must agree. This also guarantees that a returned event has a string "event_id",
    // which receive() reads for its answer.
    if (!event.is_object() || event.value("event_id", Json()) != id) return std::nullopt;
    return event;
}

void CrashService::receive(const ExchangePtr& exchange, const QString& project) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    // The form is checked as well as the value, so a configured project that is not one to
    // eighteen digits would never be matched.
    if (!digits.match(project).hasMatch() || project != project_) {
        exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
        return;
    }
    const QString key = crashAuthPublicKey(QString::fromLatin1(exchange->header(QByteArray(kCrashAuthHeaderName).toLower())));
    // An empty key is refused before the comparison, so it cannot match even an empty configured
    // key.
    if (key.isEmpty() || !constantTimeEqual(key.toLatin1(), key_.toLatin1())) {
        exchange->sendError(ErrorForm::plain, 401, QStringLiteral("Unknown public key."));
        return;
    }
    const std::optional<Json> event = parseEnvelope(exchange->body);
    if (!event) {
        exchange->sendError(ErrorForm::plain, 400, QStringLiteral("Malformed envelope."));
        return;
    }
    Json line = Json::object();
    line["received_at"] = isoUtcNow();
    line["project"] = project.toStdString();
    line["event"] = *event;
    try {
        // dump() without an indent escapes line breaks inside strings, so the event stays on one
        // line, and appendLine adds the newline. Nothing compares ids here: a report sent twice is
        // stored twice.
        folder_.appendLine(QStringLiteral("crash-events.jsonl"), QByteArray::fromStdString(line.dump()));
    } catch (const std::exception& error) {
        qWarning().noquote() << "a crash event could not be stored:" << error.what();
        exchange->sendError(ErrorForm::plain, 500, QStringLiteral("The event could not be stored."));
        return;
    }
    Json answer = Json::object();
    answer["id"] = (*event)["event_id"];
    exchange->sendJson(200, answer);
}

// The callback is kept and called for each changelog request. It must have a target, since calling
// an empty std::function throws.
PagesService::PagesService(const ServiceContext&, std::function<std::optional<Json>()> updates)
    : updates_(std::move(updates)) {}

void PagesService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("GET", QStringLiteral("/"), ErrorForm::plain, kDefaultBodyLimit, [](const ExchangePtr& exchange, const QStringList&) {
        sendPage(exchange, 200, QStringLiteral("Kestrovan stand-in server"),
                 QStringLiteral("<p>This is a stand-in for the Kestrovan web server and crash-reporting service, running "
                                "on this machine only. It is not the product's real server: it signs in local accounts, "
                                "stores analytics and crash reports in its data folder, draws its own map tiles, makes "
                                "simple tone music and builds AI text designs from the built-in presets. It contacts no "
                                "outside service.</p>\n<p><a href=\"/login\">Create an account</a></p>"));
    });
    server.addRoute("GET", QStringLiteral("/terms"), ErrorForm::plain, kDefaultBodyLimit, [](const ExchangePtr& exchange, const QStringList&) {
        sendPage(exchange, 200, QStringLiteral("Terms"),
                 QStringLiteral("<p>The stand-in server keeps everything in its data folder on this machine.</p>\n"
                                "<h2 id=\"ai-music\">AI music</h2>\n<p>Music made here is a synthesised tone sequence. "
                                "Use it as you like.</p>"));
    });
    server.addRoute("GET", QStringLiteral("/docs/gopro-telemetry-capture-tips"), ErrorForm::plain, kDefaultBodyLimit,
                    [](const ExchangePtr& exchange, const QStringList&) {
                        sendPage(exchange, 200, QStringLiteral("GoPro telemetry capture tips"),
                                 QStringLiteral("<ul><li>Turn GPS on in the camera before recording and wait for a fix."
                                                "</li><li>Keep the original files: copies made by some apps drop the "
                                                "telemetry track.</li><li>Record in a single mode for the whole ride."
                                                "</li></ul>"));
                    });
    server.addRoute("GET", QStringLiteral("/changelog"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) {
                        // Asked anew each time, so the page follows the current configuration. A
                        // value that is present must be a JSON object, because value() throws on
                        // other types.
                        const std::optional<Json> config = updates_();
                        QString html;
                        // Stays null without a configuration or notes, and the is_object() test
                        // below then skips the whole block.
                        const Json notes = config ? config->value("releaseNotes", Json()) : Json();
                        if (config && config->value("latestVersion", Json()).is_string())
                            html += QStringLiteral("<h2>%1</h2>\n").arg(htmlEscape(
                                QString::fromStdString((*config)["latestVersion"].get<std::string>())));
                        if (notes.is_object()) {
                            if (notes.value("title", Json()).is_string())
                                html += QStringLiteral("<h3>%1</h3>\n").arg(
                                    htmlEscape(QString::fromStdString(notes["title"].get<std::string>())));
                            html += QStringLiteral("<ul>\n");
                            // The library iterates a lone string as a single element, so "bullets"
                            // given as plain text yields one list item, and null yields none.
                            for (const Json& bullet : notes.value("bullets", Json::array()))
                                if (bullet.is_string())
                                    html += QStringLiteral("<li>%1</li>\n").arg(
                                        htmlEscape(QString::fromStdString(bullet.get<std::string>())));
                            html += QStringLiteral("</ul>\n");
                            // The markdown is not rendered: it is shown as escaped text, and the
                            // pre element keeps its line breaks.
                            if (notes.value("markdown", Json()).is_string())
                                html += QStringLiteral("<pre>%1</pre>\n").arg(
                                    htmlEscape(QString::fromStdString(notes["markdown"].get<std::string>())));
                        }
                        // A notes object always adds its list tags, even without bullets, so this
                        // text appears only when there is neither a string version nor a notes
                        // object.
                        if (html.isEmpty()) html = QStringLiteral("<p>No release notes yet.</p>");
                        sendPage(exchange, 200, QStringLiteral("What's new"), html);
                    });
}

}  // namespace kestrovan::standin
