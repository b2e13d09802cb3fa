// The privacy filter on the largest event it lets through: 5 exceptions of 100 frames each and 256
// images, about 256 KiB of JSON. A figure that grows faster than the event points at quadratic copying.
#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kestrovan;
using Json = nlohmann::ordered_json;

// Builds one large event in memory from the frames upwards, prints its real size, then times
// repeated filtering of it. The event is const and built once, so each timed call starts from the
// same input and pays only for the filter and for reading the size of its result. A further call
// after the timing gives the filtered size in bytes.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Json values = Json::array();
    for (int v = 0; v < 5; ++v) {
        Json frames = Json::array();
        for (int f = 0; f < 100; ++f)
            frames.push_back(Json{{"function", "kestrovan::ExportController::renderSegment" + std::to_string(f)},
                                  {"filename", "package:kestrovan/app/export/export_controller_" + std::string(200, 'a') + ".cpp"},
                                  {"abs_path", "/home/someone/src/kestrovan/app/export/export_controller.cpp"},
                                  {"lineno", 100 + f}, {"in_app", true}, {"platform", "native"},
                                  {"instruction_addr", "0x7f0012345678"}, {"image_addr", "0x7f0000000000"}});
        // Each value stores its own copy of the 100 frames, so the finished event carries 500.
        values.push_back(Json{{"type", "kestrovan::FfmpegFailure"}, {"value", "ffmpeg failed on /home/someone/ride.mp4"},
                              {"stacktrace", {{"frames", frames}}}, {"mechanism", {{"type", "operation"}, {"handled", true}}}});
    }
    Json images = Json::array();
    for (int i = 0; i < 256; ++i)
        images.push_back(Json{{"type", "elf"}, {"debug_id", "0123456789abcdef0123456789abcdef"}, {"code_id", "0123456789abcdef0123456789abcdef01234567"},
                              {"image_addr", "0x7f0000000000"}, {"image_size", 4096}, {"code_file", "libkestrovan_app.so"}});
    // The JSON library makes a braced list an object only when every element is a pair that starts
    // with a string. The doubled braces around values and images are therefore needed: with single
    // ones, each would become a two-element array of a name and a list.
    const Json event = Json{{"event_id", "0123456789abcdef0123456789abcdef"}, {"timestamp", "2026-12-18T11:00:00.000Z"},
                            {"platform", "native"}, {"level", "error"}, {"release", "kestrovan@1.0.0+1"},
                            {"tags", {{"failure_operation", "exportVideo"}, {"failure_reason", "processFailed"}, {"export_active", "true"}}},
                            {"exception", {{"values", values}}}, {"debug_meta", {{"images", images}}}};
    std::printf("event: %zu bytes of JSON\n", event.dump().size());
    size_t kept = 0;
    constexpr int calls = 200;
    const double ms = bench::msPerCall(calls, [&](int) { kept += sanitizeDiagnosticEvent(event).size(); });
    std::printf("filtered event: %zu bytes\n", sanitizeDiagnosticEvent(event).dump().size());
    bench::printFigure("diagnostics_filter", ms * 1000.0, "us");
    // For a JSON object, size() counts top-level keys, so kept is the sum of those over the timed
    // calls. If it is still 0, nothing came through and the exit code is 1.
    return kept == 0;
}
