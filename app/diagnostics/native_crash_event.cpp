/*
 * Reduces crash data to an allow-list by building new JSON and copying in only values that pass a
 * check, so an unexpected field is dropped without being named here. sanitizeNativeCrashEvent does
 * this for a whole event and takes its stack frames and loaded images from two helpers;
 * NativeCrashEvidence::tags does it for a few separate facts. Both share the checks for exception
 * kinds. A value that fails is left out or replaced by a fixed one, and does not stop the rest
 * from being processed.
 */
#include "app/diagnostics/native_crash_event.h"

#include "app/diagnostics/diagnostic_text_rules.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <set>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
namespace rules = diagnostic_rules;

// Matched exactly and case-sensitively, unlike the module names below.
constexpr std::array<const char*, 14> kNativeExceptionKinds = {
    "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_BREAKPOINT", "EXC_CRASH",
    "EXC_RESOURCE", "EXC_GUARD", "EXC_CORPSE_NOTIFY",
    "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP",
};

// Compared after lower-casing.
constexpr std::array<const char*, 35> kNativeModules = {
    "kestrovan.exe", "kestrovan", "mpv-2.dll", "libmpv.2.dylib", "ntdll.dll", "kernelbase.dll", "ucrtbase.dll",
    "d3d11.dll", "dxgi.dll", "nvwgf2umx.dll", "nvoglv64.dll", "igd10iumd64.dll", "atio6axx.dll", "libegl.dll",
    "libglesv2.dll", "videotoolbox", "metal", "avfoundation", "coremedia", "libsystem_kernel.dylib",
    "libsystem_c.dylib", "libobjc.a.dylib", "libc++abi.dylib",
    "libkestrovan_app.so", "libkestrovan_base.so", "libmpv.so.2", "libc.so.6", "libstdc++.so.6", "libqt6core.so.6", "libqt6gui.so.6",
    "libqt6widgets.so.6", "libavcodec.so.59", "libavformat.so.59", "libavutil.so.57", "libpulse.so.0",
};

bool isNativeExceptionKind(const std::string& kind) {
    for (const char* known : kNativeExceptionKinds)
        if (kind == known) return true;
    return false;
}

// Rewrites an ISO time as UTC with milliseconds: a time of 12:00:00+02:00 comes out as
// 10:00:00.000Z. Text without an offset is taken as local time before the conversion.
std::optional<QString> nativeUtcTimestamp(const std::string& text) {
    QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Accepts up to 16 hex digits with an optional lower-case "0x". The prefix is removed only when
// something follows it, so "0x" alone fails on its 'x'.
bool isNativeCodeHex(const std::string& text) {
    std::string_view view(text);
    if (view.size() > 2 && view[0] == '0' && view[1] == 'x') view.remove_prefix(2);
    return rules::allChars(view, 1, 16, rules::isHexDigit);
}

// Walks the parts between dots: "1.2.3" counts three and passes, while "7" has only one and fails.
bool isNativeAppVersion(const std::string& text) {
    // ^[0-9]{1,6}(\.[0-9]{1,6}){1,3}$
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // After a trailing dot, start equals the text's length; substr accepts that and gives an
        // empty part, which the digit check refuses.
        const std::string_view part = std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!rules::isUnsignedDecimal(part, 6)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts >= 2 && parts <= 4;
}

bool isNativeRelease(const std::string& text) {
    // ^kestrovan@[0-9.]+\+[0-9]+$
    static const std::string prefix = "kestrovan@";
    // rfind with position 0 tests only the start of the text, so this is a prefix check.
    if (text.rfind(prefix, 0) != 0) return false;
    const size_t plus = text.find('+', prefix.size());
    // A '+' directly after the prefix means an empty version.
    if (plus == std::string::npos || plus == prefix.size()) return false;
    const std::string_view version = std::string_view(text).substr(prefix.size(), plus - prefix.size());
    if (!rules::allChars(version, 1, version.size(), [](char c) { return rules::isDigit(c) || c == '.'; })) return false;
    const std::string_view build = std::string_view(text).substr(plus + 1);
    return rules::allChars(build, 1, build.size(), rules::isDigit);
}

// Reads only the first exception of the event. Each level is checked for its kind before the next
// lookup, and a wrong shape gives an empty list, not an error. The frames kept stay in their input
// order.
Json nativeFrames(const Json& event) {
    Json frames = Json::array();
    const auto exception = event.find("exception");
    if (exception == event.end() || !exception->is_object()) return frames;
    const auto values = exception->find("values");
    if (values == exception->end() || !values->is_array() || values->empty() || !(*values)[0].is_object()) return frames;
    const auto stack = (*values)[0].find("stacktrace");
    if (stack == (*values)[0].end() || !stack->is_object()) return frames;
    const auto input = stack->find("frames");
    if (input == stack->end() || !input->is_array()) return frames;
    // Keeps the end of a long stack: with 130 frames the loop starts at 30. The limit applies
    // before the address check, so bad entries within the last 100 are not made up for by earlier
    // ones.
    const size_t first = input->size() > 100 ? input->size() - 100 : 0;
    for (size_t i = first; i < input->size(); ++i) {
        const std::string* address = rules::textMember((*input)[i], "instruction_addr");
        if (!address || !rules::isHexAddress(*address, 16)) continue;
        Json frame = Json::object();
        // The frame is built anew with just the address and a constant platform, so function
        // names, file paths or variables in the input frame do not pass.
        frame["instruction_addr"] = *address;
        frame["platform"] = "native";
        frames.push_back(std::move(frame));
    }
    return frames;
}

// An image needs a known type, an address and a debug id, or it is skipped whole; its size and
// code id are optional and are dropped on their own.
Json nativeImages(const Json& event) {
    Json images = Json::array();
    const auto debugMeta = event.find("debug_meta");
    if (debugMeta == event.end() || !debugMeta->is_object()) return images;
    const auto input = debugMeta->find("images");
    if (input == debugMeta->end() || !input->is_array()) return images;
    // Looks at the first 256 entries only, counting those that are then refused.
    const size_t count = std::min<size_t>(input->size(), 256);
    for (size_t i = 0; i < count; ++i) {
        const Json& entry = (*input)[i];
        const std::string* type = rules::textMember(entry, "type");
        if (!type || (*type != "macho" && *type != "pe" && *type != "elf")) continue;
        const std::string* address = rules::textMember(entry, "image_addr");
        if (!address || !rules::isHexAddress(*address, 16)) continue;
        const std::string* debugId = rules::textMember(entry, "debug_id");
        // The length range admits an id of 32 plain hex digits as well as a dashed UUID of 36
        // characters.
        if (!debugId || !rules::allChars(*debugId, 32, 45, [](char c) { return rules::isHexDigit(c) || c == '-'; })) continue;
        Json image = Json::object();
        image["type"] = *type;
        image["debug_id"] = *debugId;
        image["image_addr"] = *address;
        const auto size = entry.find("image_size");
        if (size != entry.end() && size->is_number_integer()) {
            // The library stores signed and unsigned integers separately, so each is read in its
            // own type. Sizes from 1 to 4294967295 pass; zero, negative and larger ones leave the
            // key out but keep the image.
            const bool fits = size->is_number_unsigned() ? size->get<uint64_t>() > 0 && size->get<uint64_t>() < 4294967296ULL
                                                         : size->get<int64_t>() > 0 && size->get<int64_t>() < 4294967296LL;
            if (fits) image["image_size"] = *size;
        }
        const std::string* codeId = rules::textMember(entry, "code_id");
        if (codeId && rules::allChars(*codeId, 1, 64, rules::isHexDigit)) image["code_id"] = *codeId;
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace

Json sanitizeNativeCrashEvent(const Json& input) {
    const Json empty = Json::object();
    // Binds to the input without copying it. For input that is not an object, `empty` takes its
    // place, so the lookups below find nothing and the defaults apply.
    const Json& event = input.is_object() ? input : empty;
    Json result = Json::object();

    // Dashes are removed before the length check, so a dashed UUID of 36 characters becomes 32 hex
    // digits and is stored in lower case. Any other id is replaced by a new one, so the result has
    // an id in every case, but such an event gets a different id on each call.
    std::string id;
    if (const std::string* given = rules::textMember(event, "event_id"))
        for (char c : *given)
            if (c != '-') id += c;
    if (rules::allChars(id, 32, 32, rules::isHexDigit)) result["event_id"] = QString::fromStdString(id).toLower().toStdString();
    else result["event_id"] = rules::newEventId().toStdString();

    // A missing or unreadable time leaves the key out; no current time is put in its place.
    if (const std::string* timestamp = rules::textMember(event, "timestamp"))
        if (const auto utc = nativeUtcTimestamp(*timestamp)) result["timestamp"] = utc->toStdString();
    result["platform"] = "native";
    result["level"] = "fatal";
    // Release and environment are present in every result: a value that fails its check is
    // replaced by a fixed text and not passed on.
    const std::string* release = rules::textMember(event, "release");
    result["release"] = release && isNativeRelease(*release) ? *release : std::string("kestrovan-native@unknown");
    const std::string* environment = rules::textMember(event, "environment");
    result["environment"] = environment && (*environment == "beta" || *environment == "prod" || *environment == "development")
                                ? *environment
                                : std::string("development");

    // Only the tags written below reach the result. The first four are always set, the two native
    // ones only when their values pass.
    const auto inputTags = event.find("tags");
    const Json& tagsIn = inputTags != event.end() && inputTags->is_object() ? *inputTags : empty;
    Json tags = Json::object();
    tags["capture_layer"] = "native_stack";
    tags["failure_operation"] = "nativeCrash";
    const std::string* os = rules::textMember(tagsIn, "desktop_os");
    // Any value other than "linux", a missing one included, is reported as "windows".
    tags["desktop_os"] = os && *os == "linux" ? "linux" : "windows";
    tags["diagnostics_schema"] = "2";
    if (const std::string* kind = rules::textMember(tagsIn, "native_exception"); kind && isNativeExceptionKind(*kind))
        tags["native_exception"] = *kind;
    // Exactly 8 hex digits without a prefix: "c0000005" passes and "0xc0000005" does not, although
    // isNativeCodeHex would accept both.
    if (const std::string* code = rules::textMember(tagsIn, "native_code"); code && rules::allChars(*code, 8, 8, rules::isHexDigit))
        tags["native_code"] = *code;
    result["tags"] = std::move(tags);

    // Type, message and mechanism are constants, so no text of the input exception gets through;
    // only its checked frames do. The nesting is the one nativeFrames reads, so the frames survive
    // if a result is filtered again.
    Json value = Json::object();
    value["type"] = "NativeProcessFailure";
    value["value"] = "[message omitted for privacy]";
    value["mechanism"] = Json{{"type", "native_stack"}, {"handled", false}};
    value["stacktrace"] = Json{{"frames", nativeFrames(event)}};
    result["exception"] = Json{{"values", Json::array({std::move(value)})}};
    result["debug_meta"] = Json{{"images", nativeImages(event)}};
    return result;
}

Json NativeCrashEvidence::tags(const QString& source) const {
    Json tags = Json::object();
    tags["native_source"] = source == QLatin1String(kNativeCrashSourceLinux) ? kNativeCrashSourceLinux : kNativeCrashSourceOther;
    // The table holds lower-case names, so "NTDLL.DLL" is recognized and reported as "ntdll.dll".
    const QString lowered = module.toLower();
    bool knownModule = false;
    for (const char* name : kNativeModules)
        if (lowered == QLatin1String(name)) knownModule = true;
    // An unlisted module is reported as "unknown" instead of by its name, and so is an empty one;
    // this tag is never left out.
    tags["native_module"] = knownModule ? lowered.toStdString() : std::string("unknown");
    const std::string codeText = code.toStdString();
    // The code may be a hex number or an exception kind such as "SIGSEGV". It is stored as given,
    // with any "0x" prefix and its letter case.
    if (!code.isEmpty() && (isNativeCodeHex(codeText) || isNativeExceptionKind(codeText))) tags["native_code"] = codeText;
    const std::string offsetText = offset.toStdString();
    if (!offset.isEmpty() && isNativeCodeHex(offsetText)) tags["native_offset"] = offsetText;
    const std::string versionText = version.toStdString();
    if (!version.isEmpty() && isNativeAppVersion(versionText)) tags["native_app_version"] = versionText;
    return tags;
}

}  // namespace kestrovan
