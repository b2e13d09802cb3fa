/*
 * Reduces diagnostic events to an allow-listed form. Each sanitizer starts from an empty JSON
 * value and copies what it knows by name, mostly after a check of the text, so an unlisted member
 * falls away without notice. sanitizeDiagnosticEvent handles a whole event: it passes native stack
 * captures to their own filter and otherwise puts the result together from the sanitizers for
 * tags, exceptions, stack frames and images. failureDetailTags works at the other end and derives
 * such tags from a caught exception. The functions keep no state between calls.
 */
#include "app/diagnostics/diagnostic_privacy_filter.h"

#include "app/diagnostics/diagnostic_text_rules.h"
#include "app/diagnostics/failure_detail_carrier.h"
#include "app/diagnostics/failure_vocabulary.h"
#include "app/diagnostics/native_crash_event.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/native_call_error.h"
#include "app/util/parse_failure.h"
#include "app/util/process_start_failure.h"
#include "app/util/server_settings.h"

#include <QVariant>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
namespace rules = diagnostic_rules;

bool isListedName(const std::string& value, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (value == name) return true;
    return false;
}

// The set fits names like "std::vector<int>" but has no slash, backslash, quote or "@", so file
// paths and mail addresses do not pass. '&', '*' and '~' are outside it too, and one such
// character is enough for sanitizeCodeName to redact the whole name.
bool isCodeNameCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || rules::isDigit(c)) return true;
    switch (c) {
    case '_': case '.': case '$': case '<': case '>': case ' ': case ':': case '(': case ')':
    case '[': case ']': case ',': case '?': case '-':
        return true;
    default:
        return false;
    }
}

bool isPackageNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || rules::isDigit(c) || c == '_'; }
bool isSourcePathChar(char c) { return isPackageNameChar(c) || c == '.' || c == '/' || c == '-'; }

// "package:<name>/<path>": a reference inside our own sources, never a file-system path.
bool isPackageReference(const std::string& text) {
    static const std::string scheme = "package:";
    // rfind with position 0 can only match at the very start, so this is a prefix test that does
    // not search the rest of the text.
    if (text.rfind(scheme, 0) != 0) return false;
    const size_t slash = text.find('/', scheme.size());
    if (slash == std::string::npos) return false;
    const std::string_view name = std::string_view(text).substr(scheme.size(), slash - scheme.size());
    const std::string_view path = std::string_view(text).substr(slash + 1);
    // Both parts must have at least one character; giving their own size as the upper bound leaves
    // the length open. "package:app/src/a.cpp" splits at the first slash into "app" and
    // "src/a.cpp" and passes, while "package:app/" fails for its empty path.
    return rules::allChars(name, 1, name.size(), isPackageNameChar) && rules::allChars(path, 1, path.size(), isSourcePathChar);
}

// A value counts only if it is the name of a known activity, so free text cannot pass through
// these tags.
bool isDiagnosticActivityName(const std::string& value) {
    return diagnosticActivityFromName(QString::fromStdString(value)).has_value();
}

// The tag's text when `rule` accepts it.
template <typename Rule>
void copyAllowedTag(const Json& from, Json& to, const char* key, Rule rule) {
    // A missing or refused value writes nothing: there is no placeholder, and a value that `to`
    // already holds under the key stays.
    const std::string* value = rules::textMember(from, key);
    if (value && rule(*value)) to[key] = *value;
}

// Accepts decimal text within the signed 32-bit range: "-2147483648" passes, "2147483648" does
// not. The digit check has to come first, because stoll throws on text that is no number or is too
// long; ten digits fit in a long long with room to spare.
bool isHresultText(const std::string& text) {
    if (!rules::isSignedDecimal(text, 10)) return false;
    const long long value = std::stoll(text);
    return value >= -2147483648LL && value <= 2147483647LL;
}

// Besides hex digits this lets through the "x" of an "0x" prefix and the dashes of a grouped id.
bool isDebugImageField(const std::string& text) {
    return rules::allChars(text, 1, 100, [](char c) { return rules::isHexDigit(c) || c == 'x' || c == '-'; });
}

// Looks at the first five entries only, and refused ones count as well: of seven images whose
// second has an unknown type, four are kept.
Json sanitizeDebugImages(const Json& images) {
    Json result = Json::array();
    const size_t count = std::min<size_t>(images.size(), 5);
    for (size_t i = 0; i < count; ++i) {
        const Json& entry = images[i];
        const std::string* type = rules::textMember(entry, "type");
        if (!type || !isListedName(*type, {"elf", "macho", "pe"})) continue;
        Json image = Json::object();
        image["type"] = *type;
        copyAllowedTag(entry, image, "debug_id", isDebugImageField);
        copyAllowedTag(entry, image, "code_id", isDebugImageField);
        copyAllowedTag(entry, image, "image_addr", isDebugImageField);
        if (const auto size = entry.find("image_size"); size != entry.end() && size->is_number_integer()) image["image_size"] = *size;
        // Only these two library names are passed on. An image with another name stays in the list
        // without code_file, so its ids and addresses remain usable.
        copyAllowedTag(entry, image, "code_file", [](const std::string& file) {
            return file == "libkestrovan_app.so" || file == "libkestrovan_base.so";
        });
        result.push_back(std::move(image));
    }
    return result;
}

// Rebuilds one exception without its original message, which may hold anything. The text becomes
// the fixed description of the failure_reason tag if that names a known reason, and
// kOmittedMessage otherwise, as it also does for OS crash records.
Json sanitizeExceptionValue(const Json& entry, const Json* tags, bool evidence) {
    Json value = Json::object();
    value["type"] = sanitizeCodeName(entry.contains("type") ? entry["type"] : Json());
    std::string message = kOmittedMessage;
    // `tags` is null when the event has no tag object, so it is tested before being read.
    if (!evidence && tags)
        if (const std::string* reason = rules::textMember(*tags, "failure_reason");
            reason && failureReasonFromName(QString::fromStdString(*reason)))
            message = failureReasonDescription(QString::fromStdString(*reason)).toStdString();
    value["value"] = message;
    if (const auto stack = entry.find("stacktrace"); stack != entry.end() && !stack->is_null()) value["stacktrace"] = sanitizeStackTrace(*stack);
    if (const auto mechanism = entry.find("mechanism"); mechanism != entry.end() && mechanism->is_object()) {
        Json kept = Json::object();
        // The mechanism is rebuilt too: its type is cleaned like a code name and "handled" is kept
        // only as a real boolean. Anything else in it is dropped.
        kept["type"] = sanitizeCodeName(mechanism->contains("type") ? (*mechanism)["type"] : Json());
        if (const auto handled = mechanism->find("handled"); handled != mechanism->end() && handled->is_boolean()) kept["handled"] = *handled;
        value["mechanism"] = std::move(kept);
    }
    return value;
}

// Accepts the integer types of QVariant only. A bool, a double, a number given as text or a
// missing value yields none, and the caller then writes no tag.
std::optional<long long> channelDetailInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULongLong: case QMetaType::ULong:
        // Beyond every range the allow-list accepts; kept as text so that it is refused there.
        return value.toULongLong() > 9223372036854775807ULL ? std::nullopt : std::optional<long long>(value.toLongLong());
    default:
        return std::nullopt;
    }
}

// Null stands for a value that is not text. The filter that runs afterwards reads strings only and
// so leaves the tag out.
Json channelDetailText(const QVariant& value) {
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) return value.toString().toStdString();
    return Json();
}

}  // namespace

// Keeps a name whole or replaces it whole; nothing is cut out of it. Empty text, more than 200
// characters, one character outside the set or a value that is not a string gives "[redacted]".
Json sanitizeCodeName(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (rules::allChars(text, 1, 200, isCodeNameCharacter)) return text;
    }
    return "[redacted]";
}

// Takes "filename" if it is a package reference, else "abs_path" under the same rule, else null.
// An absolute path on the user's disk therefore never reaches the result.
Json sourceReference(const Json& frame) {
    for (const char* key : {"filename", "abs_path"})
        if (const std::string* text = rules::textMember(frame, key); text && isPackageReference(*text)) return *text;
    return Json();
}

// The result has a "frames" array whatever comes in, empty if the input has none. The first 100
// entries are looked at; those that are not objects are skipped but count towards the 100.
Json sanitizeStackTrace(const Json& stackTrace) {
    Json frames = Json::array();
    const auto input = stackTrace.is_object() ? stackTrace.find("frames") : stackTrace.end();
    if (stackTrace.is_object() && input != stackTrace.end() && input->is_array()) {
        const size_t count = std::min<size_t>(input->size(), 100);
        for (size_t i = 0; i < count; ++i) {
            const Json& entry = (*input)[i];
            if (!entry.is_object()) continue;
            Json frame = Json::object();
            // Written for every frame, as "[redacted]" when the name is missing or refused, so a
            // frame keeps its place in the stack even if nothing else of it is left.
            frame["function"] = sanitizeCodeName(entry.contains("function") ? entry["function"] : Json());
            if (Json reference = sourceReference(entry); reference.is_string()) frame["filename"] = std::move(reference);
            for (const char* key : {"lineno", "colno"})
                if (const auto number = entry.find(key); number != entry.end() && number->is_number_integer()) frame[key] = *number;
            if (const auto inApp = entry.find("in_app"); inApp != entry.end() && inApp->is_boolean()) frame["in_app"] = *inApp;
            // "native" is the one platform that is passed on; a frame with any other loses the
            // member.
            if (const std::string* platform = rules::textMember(entry, "platform"); platform && *platform == "native")
                frame["platform"] = "native";
            for (const char* key : {"instruction_addr", "image_addr"})
                copyAllowedTag(entry, frame, key, [](const std::string& text) { return rules::isHexAddress(text, text.size()); });
            frames.push_back(std::move(frame));
        }
    }
    return Json{{"frames", std::move(frames)}};
}

Json sanitizeContextTags(const Json& tags) {
    Json result = Json::object();
    if (!tags.is_object()) return result;
    // Builds a rule for unsigned decimal text with the given digit limit, so that each counter
    // below has a bound fitting its size. The limit is copied into the inner lambda, which
    // outlives the outer call.
    const auto decimal = [](size_t digits) { return [digits](const std::string& v) { return rules::isUnsignedDecimal(v, digits); }; };
    copyAllowedTag(tags, result, "active_activity", isDiagnosticActivityName);
    copyAllowedTag(tags, result, "last_activity", isDiagnosticActivityName);
    copyAllowedTag(tags, result, "activity_age_ms", decimal(9));
    for (const char* key : {"video_clip_count", "audio_clip_count", "overlay_clip_count"}) copyAllowedTag(tags, result, key, decimal(6));
    copyAllowedTag(tags, result, "playback_state", [](const std::string& v) { return isListedName(v, {"playing", "paused"}); });
    copyAllowedTag(tags, result, "export_active", [](const std::string& v) { return isListedName(v, {"true", "false"}); });
    // Accepts 100 to 599: "204" passes, "600" and "0200" do not. The size is compared first, so
    // the index accesses stay inside the text.
    copyAllowedTag(tags, result, "http_status", [](const std::string& v) {
        return v.size() == 3 && v[0] >= '1' && v[0] <= '5' && rules::isDigit(v[1]) && rules::isDigit(v[2]);
    });
    copyAllowedTag(tags, result, "preview_stage", [](const std::string& v) {
        return isListedName(v, {"openFlatVideo", "openComposition", "updateComposition", "seekComposition", "disposeComposition",
                           "buildComposition"});
    });
    copyAllowedTag(tags, result, "preview_fallback", [](const std::string& v) {
        return isListedName(v, {"mpv_requested", "legacy_selected", "mpv_enabled", "mpv_enable_failed", "mpv_enable_timeout", "superseded"});
    });
    copyAllowedTag(tags, result, "preview_width", decimal(5));
    copyAllowedTag(tags, result, "preview_height", decimal(5));
    copyAllowedTag(tags, result, "preview_source_kind", [](const std::string& v) { return isListedName(v, {"flat", "spherical"}); });
    return result;
}

// Turns the map into JSON and uses the overload above, so both forms of tags obey one set of
// rules.
Json sanitizeContextTags(const QMap<QString, QString>& tags) {
    Json object = Json::object();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) object[it.key().toStdString()] = it.value().toStdString();
    return sanitizeContextTags(object);
}

// Filters the details of a failed native call. The error code is the gate: if it is missing or not
// listed, the result is empty and nothing else is read. The values after it are checked one by
// one, and a refused one does not affect the others except where they form a pair.
Json sanitizePlatformFailureDetails(const Json& details) {
    Json result = Json::object();
    const std::string* code = rules::textMember(details, "platform_error_code");
    if (!code || !isListedName(*code, {"native_export_failed", "bad_plan", "compositor_unavailable", "missing_args", "missing_file",
                                  "decoder_unavailable", "gpu_decoder_unavailable", "missing_export_args", "missing_source",
                                  "gpu_unavailable", "decode_unavailable", "decode_failed", "render_failed", "writer_failed",
                                  "writer_unavailable"}))
        return result;
    result["platform_error_code"] = *code;
    // Covers "native_preview_stage" with "native_hresult" and "native_gpu_preview_stage" with
    // "native_gpu_hresult". An hresult is kept only next to a listed stage, since the number says
    // little without the step that gave it.
    for (const std::string prefix : {"native", "native_gpu"}) {
        const std::string stageKey = prefix + "_preview_stage";
        const std::string* stage = rules::textMember(details, stageKey.c_str());
        if (!stage || !isListedName(*stage, {"createDevice", "createDeviceManager", "resetDeviceManager", "attachDeviceManager",
                                        "compileShader", "createComputeShader", "createUniformBuffer", "createSampler",
                                        "createOutputTexture", "createOutputView", "createOutputReadView", "compilePresentShader",
                                        "createPresentShader", "createPresentRasterizer", "createPresentTexture",
                                        "createPresentView", "getSharedHandle", "createStagingTexture", "registerTexture",
                                        "createAttributes", "openSourceReader", "findVideoStream", "selectVideoStream",
                                        "createMediaType", "setOutputMediaType", "getOutputMediaType", "readFrameSize"}))
            continue;
        result[stageKey] = *stage;
        copyAllowedTag(details, result, (prefix + "_hresult").c_str(), isHresultText);
    }
    copyAllowedTag(details, result, "native_export_reason", [](const std::string& v) {
        return isListedName(v, {"appendFailed", "missingFrontFrame", "missingVideoTrack", "readerOutputUnavailable", "readerStartFailed",
                           "renderFailed", "writerFinishFailed", "writerInputUnavailable", "writerStartFailed"});
    });
    // Domain and code are kept together or not at all, because the same number means different
    // things in different domains. The pairs are native_error_* and underlying_error_*.
    for (const std::string prefix : {"native", "underlying"}) {
        const std::string domainKey = prefix + "_error_domain", codeKey = prefix + "_error_code";
        const std::string* domain = rules::textMember(details, domainKey.c_str());
        const std::string* number = rules::textMember(details, codeKey.c_str());
        if (!domain || !number || !rules::isSignedDecimal(*number, 10)) continue;
        if (!isListedName(*domain, {"AVFoundationErrorDomain", "NSOSStatusErrorDomain", "NSPOSIXErrorDomain", "NSCocoaErrorDomain"})) continue;
        result[domainKey] = *domain;
        result[codeKey] = *number;
    }
    return result;
}

// Collects the known keys from a native error and passes them through
// sanitizePlatformFailureDetails, so callers get filtered tags. Values may be put in unchecked up
// to that last step.
Json platformFailureDetails(const NativeCallError& error) {
    Json details = Json::object();
    details["platform_error_code"] = error.code().toStdString();
    QVariantMap map;
    // The details can arrive as a map or as a hash; a hash is copied into a map so the lookups
    // below need one form. With any other type only the error code is left to report.
    if (error.details().typeId() == QMetaType::QVariantMap) map = error.details().toMap();
    else if (error.details().typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = error.details().toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
    }
    if (!map.isEmpty()) {
        // Writes the number as decimal text because the filter accepts strings only. A missing key
        // reads as an invalid QVariant, which gives no number and so no tag.
        const auto decimalOf = [&](const QString& key, const std::string& tag) {
            if (const auto number = channelDetailInteger(map.value(key))) details[tag] = std::to_string(*number);
        };
        for (const QString prefix : {QStringLiteral("native"), QStringLiteral("native_gpu")}) {
            details[(prefix + QStringLiteral("_preview_stage")).toStdString()] = channelDetailText(map.value(prefix + QStringLiteral("_preview_stage")));
            decimalOf(prefix + QStringLiteral("_hresult"), (prefix + QStringLiteral("_hresult")).toStdString());
        }
        details["native_export_reason"] = channelDetailText(map.value(QStringLiteral("native_export_reason")));
        for (const QString prefix : {QStringLiteral("native"), QStringLiteral("underlying")}) {
            details[(prefix + QStringLiteral("_error_domain")).toStdString()] = channelDetailText(map.value(prefix + QStringLiteral("_error_domain")));
            decimalOf(prefix + QStringLiteral("_error_code"), (prefix + QStringLiteral("_error_code")).toStdString());
        }
    }
    return sanitizePlatformFailureDetails(details);
}

// Derives tags from the types an exception belongs to, not from its message. Explicit facts are
// written first, and a general failure_reason is worked out from the type only if none was given.
// Where several sources supply the same tag, the order of the steps below decides which one stays.
// A null pointer gives an empty object.
Json failureDetailTags(const std::exception_ptr& error) {
    Json tags = Json::object();
    if (!error) return tags;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        // One exception can belong to several of these classes at once, so each is asked
        // separately; a chain of catch clauses would stop at the first match and lose the rest.
        const auto* carrier = dynamic_cast<const FailureDetailCarrier*>(&failure);
        const auto* channel = dynamic_cast<const NativeCallError*>(&failure);
        const auto* fileSystem = dynamic_cast<const FileSystemError*>(&failure);
        const auto* system = dynamic_cast<const std::system_error*>(&failure);
        const auto* start = dynamic_cast<const ProcessStartFailure*>(&failure);
        const auto* transport = dynamic_cast<const HttpTransportFailure*>(&failure);
        const bool parse = dynamic_cast<const ParseFailureMarker*>(&failure) || dynamic_cast<const nlohmann::json::parse_error*>(&failure);
        const bool fileSystemFailure = fileSystem || (carrier && carrier->isFileSystemFailure()) ||
                                       dynamic_cast<const std::filesystem::filesystem_error*>(&failure);
        const auto decimal = [](long long value) { return std::to_string(value); };

        if (carrier) {
            if (const auto step = carrier->failurePublicationStep()) tags["publication_step"] = toName(*step).toStdString();
            if (const auto exitCode = carrier->failureChildExitCode()) tags["child_exit_code"] = decimal(*exitCode);
        }
        if (channel) {
            const Json channelTags = platformFailureDetails(*channel);
            for (const auto& [key, value] : channelTags.items()) tags[key] = value;
        }
        if (carrier)
            if (const auto status = carrier->failureHttpStatus()) tags["http_status"] = decimal(*status);
        if (carrier)
            if (const auto reason = carrier->failureReason()) {
                tags["failure_reason"] = toName(*reason).toStdString();
                // Stage and OS code are taken here only along with a reason; a carrier that names
                // none reports neither through this branch.
                if (const auto stage = carrier->failureStage()) tags["failure_stage"] = toName(*stage).toStdString();
                if (const auto code = carrier->failureOsErrorCode()) tags["os_error_code"] = decimal(*code);
            }
        // The most specific source of the OS code comes first, and it replaces a code written
        // above. std::filesystem::filesystem_error derives from std::system_error, so its code
        // arrives through the last branch.
        if (fileSystem) tags["os_error_code"] = decimal(fileSystem->errorNumber());
        else if (carrier && carrier->isFileSystemFailure()) {
            if (const auto code = carrier->failureOsErrorCode()) tags["os_error_code"] = decimal(*code);
        } else if (system) tags["os_error_code"] = decimal(system->code().value());

        // Without an explicit reason the first matching line decides, so the order is part of the
        // result. A carrier with an HTTP status counts as "networkFailed" even if it is also a
        // file-system failure, and a plain filesystem_error ends up as "fileSystemFailed".
        if (!tags.contains("failure_reason")) {
            // For anything but a transport failure `kind` is empty, and an empty optional equals
            // none of the enum values below.
            const auto kind = transport ? std::optional(transport->kind()) : std::nullopt;
            const char* reason = nullptr;
            if (start) reason = "processStartFailed";
            else if (kind == HttpTransportFailure::Kind::socket) reason = "networkFailed";
            else if ((carrier && carrier->failureHttpStatus()) || kind == HttpTransportFailure::Kind::tlsHandshake) reason = "networkFailed";
            else if (fileSystemFailure) reason = "fileSystemFailed";
            else if (kind == HttpTransportFailure::Kind::timeout) reason = "timeout";
            else if (parse) reason = "parseFailed";
            if (reason) tags["failure_reason"] = reason;
        }
        // Comes last so that the code of a failed process start replaces one found further up.
        if (start && start->errorCode()) tags["os_error_code"] = decimal(*start->errorCode());
    } catch (...) {
        // Thrown texts and numbers describe nothing beyond their message.
    }
    return tags;
}

// Builds the filtered copy of an event; the input is left untouched. There are three ways through:
// a native stack capture goes whole to its own filter, an OS crash record (failure_operation
// "nativeCrash") keeps its evidence tags and gets a fingerprint, and everything else keeps failure
// and context tags and its images. The result has either an exception list or a fixed message.
Json sanitizeDiagnosticEvent(const Json& input) {
    // Input that is not an object is treated as an empty event, so the result still has its tags
    // and the fixed message. The object is static because `event` refers to it.
    static const Json emptyObject = Json::object();
    const Json& event = input.is_object() ? input : emptyObject;
    const auto tagsFound = event.find("tags");
    const Json* tags = tagsFound != event.end() && tagsFound->is_object() ? &*tagsFound : nullptr;
    const auto tagText = [&](const char* key) -> const std::string* { return tags ? rules::textMember(*tags, key) : nullptr; };

    // Has to come before anything is built: the steps below would reduce such an event by the
    // rules for the other kinds.
    if (const std::string* layer = tagText("capture_layer"); layer && *layer == "native_stack") return sanitizeNativeCrashEvent(event);

    const std::string* operation = tagText("failure_operation");
    const bool evidence = operation && *operation == "nativeCrash";
    Json evidenceTags = Json::object();
    if (evidence) {
        // Tags that are absent become empty strings. Which of the facts turn into tags is decided
        // by NativeCrashEvidence, and what it returns is used for both the fingerprint and the tag
        // list.
        const auto text = [&](const char* key) { const std::string* v = tagText(key); return v ? QString::fromStdString(*v) : QString(); };
        const NativeCrashEvidence facts{text("native_module"), text("native_code"), text("native_offset"), text("native_app_version")};
        evidenceTags = facts.tags(text("native_source"));
    }

    Json result = Json::object();
    // These members are copied with their values as they are, apart from nulls; an OS crash record
    // leaves "dist" out.
    for (const char* key : {"event_id", "timestamp", "platform", "level", "release", "dist", "environment"}) {
        if (evidence && std::string_view(key) == "dist") continue;
        if (const auto found = event.find(key); found != event.end() && !found->is_null()) result[key] = *found;
    }
    if (evidence) {
        // Groups equal crashes by the fixed marker and five facts. A missing fact becomes
        // "unknown" instead of being left out, so there are six entries and each fact keeps its
        // position.
        Json fingerprint = Json::array({"os_crash_record"});
        for (const char* key : {"native_source", "native_module", "native_code", "native_offset", "native_app_version"})
            fingerprint.push_back(evidenceTags.contains(key) ? evidenceTags[key] : Json("unknown"));
        result["fingerprint"] = std::move(fingerprint);
    }

    Json out = Json::object();
    out["diagnostics_schema"] = "2";
    // Set here and not copied, so a capture_layer from the input does not get through.
    out["capture_layer"] = evidence ? "os_crash_record" : kUiCaptureLayer;
    // A revision from the event counts only as exactly 40 lowercase hex digits; otherwise that of
    // the running program is used. A crash record always says "unknown", since it need not come
    // from the running build.
    if (evidence) out["git_sha"] = "unknown";
    else if (const std::string* sha = tagText("git_sha"); sha && rules::allChars(*sha, 40, 40, rules::isLowerHexDigit)) out["git_sha"] = *sha;
    else out["git_sha"] = appSourceRevisionSetting().toStdString();
    out["desktop_os"] = "linux";
    // Empty unless the event is an OS crash record, so in the other case this adds nothing.
    for (const auto& [key, value] : evidenceTags.items()) out[key] = value;
    // An OS crash record takes none of these tags; its facts have been added above.
    if (!evidence && tags) {
        const Json platformTags = sanitizePlatformFailureDetails(*tags);
        for (const auto& [key, value] : platformTags.items()) out[key] = value;
        const Json contextTags = sanitizeContextTags(*tags);
        for (const auto& [key, value] : contextTags.items()) out[key] = value;
        // Makes a rule out of a function that maps a name to an enum value: text passes if it is a
        // known name. New enum names are thus accepted without a change here.
        const auto named = [](auto fromName) { return [fromName](const std::string& v) { return fromName(QString::fromStdString(v)).has_value(); }; };
        copyAllowedTag(*tags, out, "publication_step", named(publicationStepFromName));
        copyAllowedTag(*tags, out, "failure_reason", named(failureReasonFromName));
        copyAllowedTag(*tags, out, "failure_stage", named(failureStageFromName));
        copyAllowedTag(*tags, out, "os_error_code", [](const std::string& v) { return rules::isSignedDecimal(v, 10); });
    }
    // These tags are allowed for OS crash records as well as for ordinary events.
    if (tags) {
        copyAllowedTag(*tags, out, "process_rss_mb", [](const std::string& v) { return rules::isUnsignedDecimal(v, 7); });
        copyAllowedTag(*tags, out, "hang_state", [](const std::string& v) { return v == "unrecovered"; });
        copyAllowedTag(*tags, out, "failure_operation", [](const std::string& v) { return failureOperationFromName(QString::fromStdString(v)).has_value(); });
        copyAllowedTag(*tags, out, "child_exit_code", [](const std::string& v) { return rules::isSignedDecimal(v, 10); });
        // A stall has a duration only when the event reports an unresponsive interface; with
        // another operation the tag is dropped.
        if (operation && *operation == "uiUnresponsive")
            copyAllowedTag(*tags, out, "stall_duration_ms", [](const std::string& v) { return rules::isUnsignedDecimal(v, 9); });
    }
    result["tags"] = std::move(out);

    // Images are kept only for ordinary events, and of debug_meta nothing but the image list is
    // passed on.
    if (!evidence)
        if (const auto meta = event.find("debug_meta"); meta != event.end() && meta->is_object())
            if (const auto images = meta->find("images"); images != meta->end() && images->is_array())
                result["debug_meta"] = Json{{"images", sanitizeDebugImages(*images)}};

    if (const auto exception = event.find("exception"); exception != event.end() && exception->is_object()) {
        // An exception list that is missing, not an array or empty leads to the fixed message
        // below. Otherwise the first five values are looked at and those that are not objects are
        // skipped.
        if (const auto values = exception->find("values"); values != exception->end() && values->is_array() && !values->empty()) {
            Json kept = Json::array();
            const size_t count = std::min<size_t>(values->size(), 5);
            for (size_t i = 0; i < count; ++i)
                if ((*values)[i].is_object()) kept.push_back(sanitizeExceptionValue((*values)[i], tags, evidence));
            result["exception"] = Json{{"values", std::move(kept)}};
            return result;
        }
    }
    // Gives an event without exceptions something to show. The event's own message is not copied,
    // as it may hold any text.
    result["message"] = Json{{"formatted", "Kestrovan diagnostic event"}};
    return result;
}

}  // namespace kestrovan
