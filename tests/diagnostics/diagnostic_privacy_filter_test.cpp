#include "app/diagnostics/diagnostic_privacy_filter.h"

#include "app/export/export_save_exception.h"
#include "app/export/ffmpeg_failure.h"
#include "app/state/update_http_exception.h"
#include "app/telemetry/extraction_failure.h"
#include "app/telemetry/telemetry_errors.h"
#include "app/timeline/project_storage.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/json_type_error.h"
#include "app/util/native_call_error.h"
#include "app/util/process_start_failure.h"
#include "app/util/server_settings.h"
#include "app/util/work_cancellation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

Json filterEventWith(Json tags, Json exceptionValues) {
    Json event = Json{{"event_id", "0123456789abcdef0123456789abcdef"}, {"platform", "native"}, {"dist", "7"}, {"tags", std::move(tags)}};
    if (!exceptionValues.is_null()) event["exception"] = Json{{"values", std::move(exceptionValues)}};
    return event;
}

Json filterPathException() {
    return Json::array({Json{{"type", "kestrovan::FileSystemError"}, {"value", "No space left on device: /home/ana/Videos/ride.mp4"}}});
}

TEST(DiagnosticPrivacyFilter, MessagesNeverPass) {
    const Json plain = sanitizeDiagnosticEvent(filterEventWith(Json::object(), filterPathException()));
    EXPECT_EQ(plain["exception"]["values"][0]["value"], "[message omitted for privacy]");
    EXPECT_FALSE(plain.contains("message"));
    EXPECT_EQ(plain.dump().find("/home/ana"), std::string::npos);

    const Json diskFull = sanitizeDiagnosticEvent(filterEventWith(Json{{"failure_reason", "diskFull"}}, filterPathException()));
    EXPECT_EQ(diskFull["exception"]["values"][0]["value"], "Insufficient disk space.");

    for (const Json& values : {Json(), Json::array()}) {
        const Json out = sanitizeDiagnosticEvent(filterEventWith(Json::object(), values));
        EXPECT_EQ(out["message"], (Json{{"formatted", "Kestrovan diagnostic event"}}));
        EXPECT_FALSE(out.contains("exception"));
    }
    // An input message, the user and breadcrumbs never pass.
    Json event = filterEventWith(Json::object(), Json());
    event["message"] = "project /home/ana/secret.kvp";
    event["user"] = {{"id", "ana"}};
    event["breadcrumbs"] = Json::array({"opened /home/ana"});
    EXPECT_EQ(sanitizeDiagnosticEvent(event).dump().find("ana"), std::string::npos);
}

TEST(DiagnosticPrivacyFilter, ListsAreCutAndFramesChecked) {
    Json frames = Json::array();
    for (int i = 0; i < 150; ++i) frames.push_back(Json{{"function", "kestrovan::ExportController::run"}});
    frames[0] = Json{{"function", "open(/home/ana/file)"}, {"abs_path", "/home/ana/src/export.cpp"}, {"lineno", 12}, {"colno", "3"},
                     {"instruction_addr", "0x1f"}, {"image_addr", "1f"}, {"platform", "native"}, {"in_app", "yes"}, {"vars", {{"a", 1}}}};
    frames[1] = Json{{"function", std::string(201, 'a')}, {"filename", "package:kestrovan/app/export/export_controller.cpp"}, {"in_app", true}};
    frames[2] = Json{{"function", std::string(200, 'a')}, {"filename", "package:kestrovan/../../etc passwd"}};
    Json values = Json::array();
    for (int i = 0; i < 6; ++i) values.push_back(Json{{"type", "std::runtime_error"}, {"stacktrace", {{"frames", frames}}},
                                                     {"mechanism", {{"type", "operation"}, {"handled", "true"}}}});
    Json images = Json::array();
    for (int i = 0; i < 6; ++i)
        images.push_back(Json{{"type", "elf"}, {"debug_id", "ab-cd"}, {"code_id", "ABCDEF"}, {"image_addr", "0x10"}, {"image_size", 10},
                              {"code_file", i == 0 ? "libkestrovan_app.so" : i == 2 ? "libkestrovan_base.so" : "/usr/lib/libkestrovan_app.so"}});
    Json event = filterEventWith(Json::object(), values);
    event["debug_meta"] = {{"images", images}};

    const Json out = sanitizeDiagnosticEvent(event);
    ASSERT_EQ(out["exception"]["values"].size(), 5u);
    const Json& first = out["exception"]["values"][0];
    EXPECT_EQ(first["mechanism"], (Json{{"type", "operation"}}));
    const Json& kept = first["stacktrace"]["frames"];
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept[0], (Json{{"function", "[redacted]"}, {"lineno", 12}, {"platform", "native"}, {"instruction_addr", "0x1f"}}));
    EXPECT_EQ(kept[1], (Json{{"function", "[redacted]"}, {"filename", "package:kestrovan/app/export/export_controller.cpp"}, {"in_app", true}}));
    EXPECT_EQ(kept[2], (Json{{"function", std::string(200, 'a')}}));
    const Json& keptImages = out["debug_meta"]["images"];
    ASSERT_EQ(keptImages.size(), 5u);
    EXPECT_EQ(keptImages[0]["code_file"], "libkestrovan_app.so");
    EXPECT_FALSE(keptImages[1].contains("code_file"));
    EXPECT_EQ(keptImages[2]["code_file"], "libkestrovan_base.so");
    EXPECT_EQ(keptImages[0]["code_id"], "ABCDEF");
}

TEST(DiagnosticPrivacyFilter, TagsFollowTheirRules) {
    struct Case {
        const char* name;
        Json tags;
        Json expectedExtra;  // tags after the four fixed ones
    };
    const std::vector<Case> cases = {
        {"stage in its exact case", Json{{"failure_stage", "audioMux"}}, Json{{"failure_stage", "audioMux"}}},
        {"stage in another case", Json{{"failure_stage", "AudioMux"}}, Json::object()},
        {"stall only for stalls", Json{{"failure_operation", "exportVideo"}, {"stall_duration_ms", "1200"}},
         Json{{"failure_operation", "exportVideo"}}},
        {"stall of a stall", Json{{"failure_operation", "uiUnresponsive"}, {"stall_duration_ms", "1200"}},
         Json{{"failure_operation", "uiUnresponsive"}, {"stall_duration_ms", "1200"}}},
        {"negative OS error", Json{{"os_error_code", "-5"}}, Json{{"os_error_code", "-5"}}},
        {"OS error of 11 digits", Json{{"os_error_code", "12345678901"}}, Json::object()},
        {"tags of other types", Json{{"failure_reason", 3}, {"child_exit_code", "1"}, {"hang_state", "recovered"}, {"path", "/home/x"}},
         Json{{"child_exit_code", "1"}}},
        {"memory", Json{{"process_rss_mb", "1234567"}, {"hang_state", "unrecovered"}}, Json{{"process_rss_mb", "1234567"}, {"hang_state", "unrecovered"}}},
        {"context and channel tags", Json{{"export_active", "true"}, {"platform_error_code", "bad_plan"}, {"http_status", "503"}},
         Json{{"platform_error_code", "bad_plan"}, {"export_active", "true"}, {"http_status", "503"}}},
    };
    const std::string revision = appSourceRevisionSetting().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json expected = Json{{"diagnostics_schema", "2"}, {"capture_layer", "ui_code"}, {"git_sha", revision}, {"desktop_os", "linux"}};
        for (const auto& [key, value] : c.expectedExtra.items()) expected[key] = value;
        EXPECT_EQ(sanitizeDiagnosticEvent(filterEventWith(c.tags, Json()))["tags"], expected);
    }
    const std::string lower(40, 'a');
    EXPECT_EQ(sanitizeDiagnosticEvent(filterEventWith(Json{{"git_sha", lower}}, Json()))["tags"]["git_sha"], lower);
    EXPECT_EQ(sanitizeDiagnosticEvent(filterEventWith(Json{{"git_sha", std::string(40, 'A')}}, Json()))["tags"]["git_sha"], revision);
    EXPECT_EQ(sanitizeDiagnosticEvent(filterEventWith(Json{{"capture_layer", "os_crash_record"}}, Json()))["tags"]["capture_layer"], "ui_code");
}

TEST(DiagnosticPrivacyFilter, ChannelDetailsAndContextTags) {
    const auto channel = [](const char* code, QVariantMap details) {
        return failureDetailTags(std::make_exception_ptr(NativeCallError(QString::fromLatin1(code), "failed at /home/ana", details)));
    };
    EXPECT_EQ(channel("decode_failed", {{"native_preview_stage", "compileShader"}, {"native_hresult", qint64(-2147024809)}, {"path", "/x"}}),
              (Json{{"platform_error_code", "decode_failed"}, {"native_preview_stage", "compileShader"}, {"native_hresult", "-2147024809"}}));
    EXPECT_EQ(channel("secret_code", {{"native_preview_stage", "compileShader"}}), Json::object());
    EXPECT_EQ(channel("decode_failed", {{"native_preview_stage", "compileShader"}, {"native_hresult", qint64(2147483648LL)}}),
              (Json{{"platform_error_code", "decode_failed"}, {"native_preview_stage", "compileShader"}}));
    EXPECT_EQ(channel("render_failed", {{"native_error_domain", "HomeDomain"}, {"native_error_code", 3},
                                        {"underlying_error_domain", "NSCocoaErrorDomain"}, {"underlying_error_code", "3"}}),
              (Json{{"platform_error_code", "render_failed"}}));
    // The host's own export failure form.
    EXPECT_EQ(channel("native_export_failed",
                      {{"native_export_reason", "writerStartFailed"}, {"native_error_domain", "NSPOSIXErrorDomain"}, {"native_error_code", 28}}),
              (Json{{"platform_error_code", "native_export_failed"}, {"native_export_reason", "writerStartFailed"},
                    {"native_error_domain", "NSPOSIXErrorDomain"}, {"native_error_code", "28"}}));
    EXPECT_EQ(channel("native_export_failed", {{"native_export_reason", "canceled"}}), (Json{{"platform_error_code", "native_export_failed"}}));

    EXPECT_EQ(sanitizeContextTags(QMap<QString, QString>{{"playback_state", "stopped"}, {"video_clip_count", "1234567"}}), Json::object());
    EXPECT_EQ(sanitizeContextTags(QMap<QString, QString>{{"export_active", "true"}}), (Json{{"export_active", "true"}}));
    EXPECT_EQ(sanitizeContextTags(QMap<QString, QString>{{"last_activity", "export"}, {"active_activity", "exportRun"}}),
              (Json{{"last_activity", "export"}}));
}

TEST(DiagnosticPrivacyFilter, FailureDetailTagsOfEachCarrier) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"file system", std::make_exception_ptr(FileSystemError("/home/ana/x", ENOENT)),
         Json{{"os_error_code", "2"}, {"failure_reason", "fileSystemFailed"}}},
        {"std::filesystem", std::make_exception_ptr(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         Json{{"os_error_code", "2"}, {"failure_reason", "fileSystemFailed"}}},
        {"export save", std::make_exception_ptr(ExportSaveException(FailureReason::diskFull, PublicationStep::copy, "/home/ana/out.mp4", 28)),
         Json{{"publication_step", "copy"}, {"failure_reason", "diskFull"}, {"failure_stage", "publish"}, {"os_error_code", "28"}}},
        {"ffmpeg", std::make_exception_ptr(FfmpegFailure(1, FailureStage::audioMix, FailureReason::processFailed)),
         Json{{"child_exit_code", "1"}, {"failure_reason", "processFailed"}, {"failure_stage", "audioMix"}}},
        {"telemetry tool", std::make_exception_ptr(TelemetryProcessFailure(FailureReason::missingDependency, FailureStage::runtime, 13, 9)),
         Json{{"failure_reason", "missingDependency"}, {"failure_stage", "runtime"}, {"os_error_code", "13"}}},
        {"update service", std::make_exception_ptr(UpdateHttpException(503)), Json{{"http_status", "503"}, {"failure_reason", "networkFailed"}}},
        {"start failure", std::make_exception_ptr(ProcessStartFailure("Could not start /opt/x", ENOENT)),
         Json{{"failure_reason", "processStartFailed"}, {"os_error_code", "2"}}},
        {"socket", std::make_exception_ptr(HttpTransportFailure(HttpTransportFailure::Kind::socket, QNetworkReply::ConnectionRefusedError, "x")),
         Json{{"failure_reason", "networkFailed"}}},
        {"TLS", std::make_exception_ptr(HttpTransportFailure(HttpTransportFailure::Kind::tlsHandshake, QNetworkReply::SslHandshakeFailedError, "x")),
         Json{{"failure_reason", "networkFailed"}}},
        {"time-out", std::make_exception_ptr(HttpTransportFailure(HttpTransportFailure::Kind::timeout, QNetworkReply::TimeoutError, "x")),
         Json{{"failure_reason", "timeout"}}},
        {"JSON syntax", [] {
             try {
                 parseBoundedJson("{oops");
             } catch (...) {
                 return std::current_exception();
             }
             return std::exception_ptr();
         }(),
         Json{{"failure_reason", "parseFailed"}}},
        {"project format", std::make_exception_ptr(ProjectFormatError(kInvalidProjectRecord)), Json{{"failure_reason", "parseFailed"}}},
        {"telemetry type", std::make_exception_ptr(TelemetryTypeError("x")), Json{{"failure_reason", "parseFailed"}}},
        {"JSON type", std::make_exception_ptr(JsonTypeError("x")), Json{{"failure_reason", "parseFailed"}}},
        {"system error", std::make_exception_ptr(std::system_error(EACCES, std::generic_category())), Json{{"os_error_code", "13"}}},
        {"plain", std::make_exception_ptr(std::runtime_error("/home/ana")), Json::object()},
        {"isolate", std::make_exception_ptr(IsolateError("x", "y")), Json::object()},
        {"thrown text", std::make_exception_ptr(QStringLiteral("x")), Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureDetailTags(c.error), c.expected);
    }
}

TEST(DiagnosticPrivacyFilter, FilteringTwiceChangesNothing) {
    Json frames = Json::array({Json{{"function", "main"}, {"instruction_addr", "0x10"}, {"in_app", false}}});
    Json event = filterEventWith(Json{{"failure_reason", "diskFull"}, {"failure_operation", "uiUnresponsive"}, {"stall_duration_ms", "900"},
                                {"active_activity", "export"}},
                           Json::array({Json{{"type", "x"}, {"value", "/home"}, {"stacktrace", {{"frames", frames}}}}}));
    event["level"] = "error";
    event["debug_meta"] = {{"images", Json::array({Json{{"type", "elf"}, {"image_addr", "0x10"}}})}};
    const Json once = sanitizeDiagnosticEvent(event);
    EXPECT_EQ(sanitizeDiagnosticEvent(once), once);

    const Json evidence = sanitizeDiagnosticEvent(Json{{"event_id", "0123456789abcdef0123456789abcdef"}, {"dist", "7"}, {"level", "fatal"},
                                                       {"tags", {{"failure_operation", "nativeCrash"}, {"native_source", "linux_crash"},
                                                                 {"native_module", "libc.so.6"}, {"native_code", "SIGSEGV"},
                                                                 {"failure_reason", "diskFull"}, {"export_active", "true"}}},
                                                       {"exception", {{"values", Json::array({Json{{"type", "NativeCrash"}}})}}}});
    EXPECT_FALSE(evidence.contains("dist"));
    EXPECT_EQ(evidence["fingerprint"], (Json::array({"os_crash_record", "linux_crash", "libc.so.6", "SIGSEGV", "unknown", "unknown"})));
    EXPECT_EQ(evidence["tags"], (Json{{"diagnostics_schema", "2"}, {"capture_layer", "os_crash_record"}, {"git_sha", "unknown"}, {"desktop_os", "linux"},
                                      {"native_source", "linux_crash"}, {"native_module", "libc.so.6"}, {"native_code", "SIGSEGV"},
                                      {"failure_operation", "nativeCrash"}}));
    EXPECT_EQ(evidence["exception"]["values"][0]["value"], "[message omitted for privacy]");
    EXPECT_EQ(sanitizeDiagnosticEvent(evidence), evidence);

    // "native_stack" events go to the native allow-list whole.
    const Json native = sanitizeDiagnosticEvent(Json{{"tags", {{"capture_layer", "native_stack"}}}, {"level", "error"}});
    EXPECT_EQ(native["level"], "fatal");
    EXPECT_EQ(native["tags"]["failure_operation"], "nativeCrash");
}

TEST(DiagnosticPrivacyFilter, OddMembersNeverCrash) {
    for (const Json& odd : {Json(), Json(3), Json("x"), Json::array({1}), Json{{"tags", Json::array()}}, Json{{"exception", "x"}},
                            Json{{"exception", {{"values", Json::array({1, Json{{"stacktrace", 5}, {"mechanism", "x"}}})}}}},
                            Json{{"debug_meta", {{"images", "x"}}}}, Json{{"event_id", nullptr}, {"tags", {{"git_sha", 1}}}}}) {
        const Json out = sanitizeDiagnosticEvent(odd);
        EXPECT_TRUE(out["tags"].is_object()) << odd.dump();
    }
    const Json odd = sanitizeDiagnosticEvent(Json{{"exception", {{"values", Json::array({1, Json{{"stacktrace", 5}, {"mechanism", "x"}}})}}}});
    EXPECT_EQ(odd["exception"]["values"], (Json::array({Json{{"type", "[redacted]"}, {"value", "[message omitted for privacy]"},
                                                             {"stacktrace", {{"frames", Json::array()}}}}})));
}

}  // namespace
}  // namespace kestrovan
