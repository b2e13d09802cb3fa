/*
 * Checks what sanitizeNativeCrashEvent lets through when it rebuilds a crash event, and which
 * values NativeCrashEvidence turns into tags. The first test feeds in one event full of overlong
 * lists, private details and values of the wrong form, then compares the result part by part. A
 * table then sends small events, each built around one odd or borderline value, so that a failure
 * points at one rule. The evidence test needs no event: it fills the struct directly and compares
 * the tags it returns.
 */
#include "app/diagnostics/native_crash_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Both lists are longer than their limits by a known amount, so the test can tell which end is
// cut: 130 frames against 100 read, 300 images against 256 kept. The release ends in a plus sign
// with no build number after it, which is enough for it to be refused.
Json fullNativeCrashEvent() {
    Json frames = Json::array();
    // The digits are decimal text behind a 0x prefix, so frame 30 is "0x1030" and a frame's
    // position can be read from its address.
    for (int i = 0; i < 130; ++i) frames.push_back(Json{{"instruction_addr", "0x" + std::to_string(1000 + i)}, {"function", "secret"}});
    frames[129] = Json{{"instruction_addr", "7f00"}};  // no "0x": dropped
    // An address has to be text; a plain number is dropped like the one without a prefix.
    frames[128] = Json{{"instruction_addr", 12}};
    Json images = Json::array();
    for (int i = 0; i < 300; ++i)
        images.push_back(Json{{"type", "elf"}, {"debug_id", "0123456789abcdef0123456789abcdef"}, {"image_addr", "0x" + std::to_string(i + 1)},
                              {"image_size", 4096}, {"code_file", "/home/someone/libsecret.so"}});
    return Json{{"event_id", "ABCDEF01-2345-6789-ABCD-EF0123456789"},
                {"timestamp", "2026-12-18T10:00:00+01:00"},
                {"platform", "cocoa"},
                {"release", "kestrovan@1.4.0+"},
                {"environment", "staging"},
                {"user", {{"name", "someone"}}},
                {"tags", {{"desktop_os", "linux"}, {"native_exception", "SIGSEGV"}, {"native_code", "0000000B"}, {"path", "/home/x"}}},
                {"exception", {{"values", Json::array({Json{{"value", "/home/someone/project.json"}, {"stacktrace", {{"frames", frames}}}}})}}},
                {"debug_meta", {{"images", images}}}};
}

TEST(NativeCrashEvent, RebuildsOnlyAllowedParts) {
    const Json out = sanitizeNativeCrashEvent(fullNativeCrashEvent());
    // The id loses its hyphens and capitals. The time moves from +01:00 to UTC, so 10:00 becomes
    // 09:00, and gains milliseconds.
    EXPECT_EQ(out["event_id"], "abcdef0123456789abcdef0123456789");
    EXPECT_EQ(out["timestamp"], "2026-12-18T09:00:00.000Z");
    EXPECT_EQ(out["platform"], "native");
    EXPECT_EQ(out["level"], "fatal");
    EXPECT_EQ(out["release"], "kestrovan-native@unknown");
    EXPECT_EQ(out["environment"], "development");
    EXPECT_FALSE(out.contains("user"));
    // ordered_json compares objects in member order, so this fixes the order of the tags as well
    // as their values.
    EXPECT_EQ(out["tags"], (Json{{"capture_layer", "native_stack"}, {"failure_operation", "nativeCrash"}, {"desktop_os", "linux"},
                                 {"diagnostics_schema", "2"}, {"native_exception", "SIGSEGV"}, {"native_code", "0000000B"}}));
    const Json& value = out["exception"]["values"][0];
    EXPECT_EQ(value["type"], "NativeProcessFailure");
    EXPECT_EQ(value["value"], "[message omitted for privacy]");
    EXPECT_EQ(value["mechanism"], (Json{{"type", "native_stack"}, {"handled", false}}));
    // The last 100 frames are read; the two without a proper address among them are dropped.
    const Json& frames = value["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 98u);
    // 130 frames less the last 100 makes index 30 the first one read, hence 0x1030. Its function
    // name is gone and a platform has been added.
    EXPECT_EQ(frames[0], (Json{{"instruction_addr", "0x1030"}, {"platform", "native"}}));
    const Json& images = out["debug_meta"]["images"];
    ASSERT_EQ(images.size(), 256u);
    // Images are cut at the other end: image 0 is still here, so the first 256 stay and the last
    // 44 go.
    EXPECT_EQ(images[0], (Json{{"type", "elf"}, {"debug_id", "0123456789abcdef0123456789abcdef"}, {"image_addr", "0x1"}, {"image_size", 4096}}));
}

TEST(NativeCrashEvent, OddValuesAreDroppedOrReplaced) {
    struct Case {
        const char* name;
        Json event;
        std::function<void(const Json&)> check;
    };
    // Builds an event with one image whose other members are valid, so that only the size passed
    // in decides whether image_size appears.
    const auto image = [](Json size) {
        return Json{{"debug_meta", {{"images", Json::array({Json{{"type", "macho"}, {"debug_id", "0123456789abcdef0123456789abcdef"},
                                                                 {"image_addr", "0x10"}, {"image_size", size}, {"code_id", "ABCDEF"}}})}}}};
    };
    const std::vector<Case> cases = {
        {"a good release stays", Json{{"release", "kestrovan@1.4.0+12"}}, [](const Json& out) { EXPECT_EQ(out["release"], "kestrovan@1.4.0+12"); }},
        {"beta stays", Json{{"environment", "beta"}}, [](const Json& out) { EXPECT_EQ(out["environment"], "beta"); }},
        {"an id that is not hex is replaced", Json{{"event_id", "not-an-id"}},
         [](const Json& out) {
             const std::string id = out["event_id"];
             // The replacement id cannot be known beforehand, so the test checks its form: 32
             // lower-case hex digits.
             EXPECT_EQ(id.size(), 32u);
             EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
         }},
        {"an unparsable time is left out", Json{{"timestamp", "yesterday"}}, [](const Json& out) { EXPECT_FALSE(out.contains("timestamp")); }},
        {"another system is windows", Json{{"tags", {{"desktop_os", "macos"}}}}, [](const Json& out) { EXPECT_EQ(out["tags"]["desktop_os"], "windows"); }},
        {"an unknown exception kind is not sent", Json{{"tags", {{"native_exception", "SIGWEIRD"}, {"native_code", "0xB"}}}},
         [](const Json& out) {
             EXPECT_FALSE(out["tags"].contains("native_exception"));
             EXPECT_FALSE(out["tags"].contains("native_code"));
         }},
        {"tags of the wrong type", Json{{"tags", "linux"}}, [](const Json& out) { EXPECT_EQ(out["tags"]["desktop_os"], "windows"); }},
        {"a size of 2^32 is left out", image(4294967296LL), [](const Json& out) { EXPECT_FALSE(out["debug_meta"]["images"][0].contains("image_size")); }},
        {"a size of 0 is left out", image(0), [](const Json& out) { EXPECT_FALSE(out["debug_meta"]["images"][0].contains("image_size")); }},
        {"a size just below 2^32 stays", image(4294967295LL),
         [](const Json& out) {
             // 2^32 - 1 is the largest size that is kept. The code_id keeps its capitals, unlike
             // the event id.
             EXPECT_EQ(out["debug_meta"]["images"][0]["image_size"], 4294967295LL);
             EXPECT_EQ(out["debug_meta"]["images"][0]["code_id"], "ABCDEF");
         }},
        {"a size as text is left out", image("12"), [](const Json& out) { EXPECT_FALSE(out["debug_meta"]["images"][0].contains("image_size")); }},
        {"exception of the wrong shape", Json{{"exception", {{"values", Json::array({"x"})}}}},
         [](const Json& out) { EXPECT_EQ(out["exception"]["values"][0]["stacktrace"]["frames"], Json::array()); }},
        {"not an object at all", Json::array({1, 2}), [](const Json& out) { EXPECT_EQ(out["platform"], "native"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(sanitizeNativeCrashEvent(c.event));
    }
}

TEST(NativeCrashEvidence, TagsPassTheirRulesOnly) {
    // The module is recognised whatever its case and written in lower case, while the offset keeps
    // its capitals.
    const Json allowed = NativeCrashEvidence{"LIBKESTROVAN_APP.SO", "SIGABRT", "0x1F40", "1.4.0"}.tags(kNativeCrashSourceLinux);
    EXPECT_EQ(allowed, (Json{{"native_source", "linux_crash"}, {"native_module", "libkestrovan_app.so"}, {"native_code", "SIGABRT"},
                             {"native_offset", "0x1F40"}, {"native_app_version", "1.4.0"}}));
    // Each value breaks a rule of its own: the module is a path, the signal name is unknown, the
    // offset has 17 hex digits, the version has a single part and the source is not a known one.
    // Source and module fall back to a fixed value; the other three tags are left out.
    const Json refused = NativeCrashEvidence{"/home/someone/libsecret.so", "SIGWEIRD", "0x12345678901234567", "1"}.tags("macos_ips");
    EXPECT_EQ(refused, (Json{{"native_source", "windows_event"}, {"native_module", "unknown"}}));
    // A code may also be plain hex digits, not just a signal name.
    const NativeCrashEvidence hexCode{"libc.so.6", "deadbeef", "", "1.2.3.4"};
    EXPECT_EQ(hexCode.tags("linux_crash")["native_code"], "deadbeef");
    const NativeCrashEvidence baseLibrary{"libkestrovan_base.so", "", "", ""};
    EXPECT_EQ(baseLibrary.tags("linux_crash")["native_module"], "libkestrovan_base.so");
    // Five version parts are refused, where the three parts above were accepted.
    const NativeCrashEvidence longVersion{"", "", "", "1.2.3.4.5"};
    EXPECT_FALSE(longVersion.tags("linux_crash").contains("native_app_version"));
}

}  // namespace
}  // namespace kestrovan
