/*
 * Turns a caught exception and a stack trace text into a JSON event and hands it, wrapped in an
 * envelope, to the transport from the options. captureException and captureEvent differ only in
 * the builder they pass to capture, which waits for a later turn of the event loop, runs the
 * builder, and awaits the transport. The builders apply the before-send hook, which may change or
 * drop the event. Captures share closed_ and pending_, plain members without a lock, so the calls
 * on one client have to stay on one thread.
 */
#include "app/diagnostics/diagnostic_client.h"

#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/diagnostics/diagnostic_text_rules.h"
#include "app/util/stack_trace.h"

#include <QDateTime>
#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <vector>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Gives the readable name of a C++ type: "St13runtime_error" becomes "std::runtime_error". A null
// type gives "UnknownError", and a name the runtime cannot demangle is returned as it stands.
QString exceptionTypeName(const std::type_info* type) {
    if (!type) return QStringLiteral("UnknownError");
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    if (status != 0 || !name) return QString::fromLatin1(type->name());
    const QString text = QString::fromLatin1(name);
    // __cxa_demangle allocates the name with malloc, so it is released with free, and only after
    // the text has been copied into the QString.
    std::free(name);
    return text;
}

struct CapturedErrorDescription {
    QString type;
    QString message;
};

// Rethrows the stored exception to find out what it is, since an exception_ptr does not let one
// look inside. A null pointer is turned away first, because rethrowing it is undefined behaviour.
// Types without a message of their own, such as a thrown int, get only a type name and an empty
// message.
CapturedErrorDescription describeCapturedError(const std::exception_ptr& error) {
    if (!error) return {QStringLiteral("UnknownError"), {}};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic class gives the dynamic type, so a subclass is
        // reported under its own name and not as std::exception.
        return {exceptionTypeName(&typeid(e)), QString::fromUtf8(e.what())};
    } catch (const QString& text) {
        return {QStringLiteral("QString"), text};
    } catch (const std::string& text) {
        return {QStringLiteral("std::string"), QString::fromStdString(text)};
    } catch (const char* text) {
        return {QStringLiteral("const char*"), QString::fromUtf8(text)};
    } catch (...) {
        // No variable names the thrown object here, so its type is asked from the C++ runtime,
        // which knows it only while the handler is active.
        return {exceptionTypeName(abi::__cxa_current_exception_type()), {}};
    }
}

// Compares the file name without its directory, so the place of installation does not matter.
// Libraries match by prefix, the executable only by its full name.
bool isOwnCodeModule(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QStringLiteral("libkestrovan")) || name == QLatin1String("kestrovan");
}

QString diagnosticHexAddress(quint64 value) { return QStringLiteral("0x") + QString::number(value, 16); }

}  // namespace

DiagnosticClient::DiagnosticClient(Options options) : options_(std::move(options)) {}

Json DiagnosticClient::buildEvent(const std::exception_ptr& error, const QString& stackTrace, const DiagnosticMechanism& mechanism,
                                  const Json& tags) const {
    Json event = Json::object();
    event["event_id"] = diagnostic_rules::newEventId().toStdString();
    event["timestamp"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    event["platform"] = kUiPlatform;
    event["level"] = "error";
    event["release"] = options_.release.toStdString();
    event["dist"] = options_.dist.toStdString();
    event["environment"] = options_.environment.toStdString();
    // Tags that are not an object are replaced by an empty one, so the member has the same shape
    // in every event.
    event["tags"] = tags.is_object() ? tags : Json::object();

    std::vector<StackFrame> frames = parseStackTrace(stackTrace);
    Json frameList = Json::array();
    std::vector<quintptr> imageBases;
    // The service lists frames from the outermost caller to the failing one.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        Json frame = Json::object();
        if (!it->function.isEmpty()) frame["function"] = it->function.toStdString();
        frame["in_app"] = isOwnCodeModule(it->modulePath);
        frame["platform"] = "native";
        frame["instruction_addr"] = diagnosticHexAddress(it->address).toStdString();
        // Image base 0 means the frame has no known image: it then gets no image_addr and adds
        // nothing to the image list. Each other base is noted once, in the order of first use,
        // however many frames share it.
        if (it->imageBase) {
            frame["image_addr"] = diagnosticHexAddress(it->imageBase).toStdString();
            if (std::find(imageBases.begin(), imageBases.end(), it->imageBase) == imageBases.end()) imageBases.push_back(it->imageBase);
        }
        frameList.push_back(std::move(frame));
    }
    const CapturedErrorDescription description = describeCapturedError(error);
    Json value = Json::object();
    value["type"] = description.type.toStdString();
    value["value"] = description.message.toStdString();
    // nlohmann reads a brace list of pairs that start with a string as an object, so this is
    // {"frames": [...]}. The list of values below uses Json::array to be an array whatever it
    // holds.
    value["stacktrace"] = Json{{"frames", std::move(frameList)}};
    value["mechanism"] = Json{{"type", mechanism.type.toStdString()}, {"handled", mechanism.handled}};
    event["exception"] = Json{{"values", Json::array({std::move(value)})}};

    Json images = Json::array();
    for (const quintptr base : imageBases) {
        // The image is looked up by its base address now, not when the trace was taken; one that
        // is no longer found is left out, while its frames stay.
        const std::optional<LoadedImage> loaded = loadedImageAt(base);
        if (!loaded) continue;
        Json image = Json::object();
        image["type"] = "elf";
        if (!loaded->buildId.isEmpty()) {
            image["debug_id"] = elfDebugId(loaded->buildId).toStdString();
            image["code_id"] = loaded->buildId.toHex().toStdString();
        }
        image["image_addr"] = diagnosticHexAddress(loaded->base).toStdString();
        image["image_size"] = loaded->size;
        // Only the file name goes into the event; the directory is dropped.
        image["code_file"] = QFileInfo(loaded->path).fileName().toStdString();
        images.push_back(std::move(image));
    }
    event["debug_meta"] = Json{{"images", std::move(images)}};
    return event;
}

// Runs at once in the caller's turn and does not count as a pending capture. The result is empty
// when the client is closed or the hook drops the event; without a hook the event passes
// unchanged.
std::optional<Json> DiagnosticClient::buildEventNow(const std::exception_ptr& error, const QString& stackTrace,
                                                    const DiagnosticMechanism& mechanism, const Json& tags) {
    if (closed_) return std::nullopt;
    Json event = buildEvent(error, stackTrace, mechanism, tags);
    return options_.beforeSend ? options_.beforeSend(std::move(event)) : std::optional<Json>(std::move(event));
}

QCoro::Task<QString> DiagnosticClient::captureException(std::shared_ptr<DiagnosticClient> client, std::exception_ptr error,
                                                        QString stackTrace, DiagnosticMechanism mechanism, ScopeTags scopeTags) {
    // Not a coroutine itself: the builder goes into the frame of `capture` as a plain argument.
    DiagnosticClient* self = client.get();
    // The builder runs after the caller has moved on, so it owns everything it needs. Its raw
    // `self` stays valid because `capture` holds the shared pointer in its own frame while the
    // builder can run; it is fetched before the move, which empties `client`.
    return capture(std::move(client), [self, error = std::move(error), stackTrace = std::move(stackTrace),
                                                   mechanism = std::move(mechanism), scopeTags = std::move(scopeTags)] {
        return self->buildEventNow(error, stackTrace, mechanism, scopeTags ? scopeTags() : Json::object());
    });
}

QCoro::Task<QString> DiagnosticClient::captureEvent(std::shared_ptr<DiagnosticClient> client, Json event) {
    DiagnosticClient* self = client.get();
    return capture(std::move(client), [self, event = std::move(event)]() -> std::optional<Json> {
        return self->options_.beforeSend ? self->options_.beforeSend(event) : std::optional<Json>(event);
    });
}

QCoro::Task<QString> DiagnosticClient::capture(std::shared_ptr<DiagnosticClient> client, EventBuilder build) {
    // A QCoro task starts running when it is called, so this check happens in the caller's turn.
    // With the default limit of 10, an eleventh capture gets the empty id at once and builds
    // nothing.
    if (client->closed_ || client->pending_ >= client->options_.maxPendingCaptures) co_return kEmptyDiagnosticEventId;
    ++client->pending_;
    QString id = kEmptyDiagnosticEventId;
    try {
        // The caller goes on at once; the event is built on a later turn of the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Asked a second time because close() may have been called during the wait.
        if (!client->closed_) {
            std::optional<Json> event = build();
            if (event && client->options_.transport) {
                DiagnosticEnvelope envelope;
                const Json& eventId = (*event)["event_id"];
                // An event whose id is not a string is still sent, in an envelope with an empty
                // id.
                envelope.eventId = eventId.is_string() ? QString::fromStdString(eventId.get<std::string>()) : QString();
                // dump throws on text that is not valid UTF-8; the handler below turns that into
                // the empty id.
                const QByteArray payload = QByteArray::fromStdString(event->dump());
                envelope.items.push_back({QStringLiteral("event"), [payload] { return payload; }});
                id = co_await client->options_.transport(std::move(envelope));
            }
        }
    } catch (...) {
        id = kEmptyDiagnosticEventId;  // a failed capture is no concern of the caller
    }
    // Stands after the handler so that success, a dropped event and an exception all give the slot
    // back. A return inside the try block would skip it and use up the limit for good.
    --client->pending_;
    co_return id;
}

}  // namespace kestrovan
