// Objects with many keys: a server answer of 150,000 keys (2.6 MB) through the bounded reader, and
// projects holding 10,000 / 30,000 / 50,000 keys in one object, written and read back as a save and an
// open do: once in a telemetry document, once as the telemetry map's asset ids, once as keys of the
// project file itself that no reader knows. Prints each time and the peak memory, then the slowest
// open or save of 50,000 keys last.
#include "app/timeline/project_storage.h"
#include "app/timeline/timeline_model.h"
#include "app/util/bounded_json.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

std::string manyKeysText(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

ordered_json manyKeys(int count) {
    ordered_json object = ordered_json::object();
    auto& entries = object.get_ref<ordered_json::object_t&>();
    for (int i = 0; i < count; ++i) entries.emplace_back("k" + std::to_string(i), i);
    return object;
}

Project baseProject() {
    Project project = Project::fromJson({{"projectId", "keys"}, {"name", "Keys"}});
    MediaAsset asset;
    asset.assetId = QStringLiteral("asset-1");
    asset.filePath = QStringLiteral("/media/GX010001.MP4");
    asset.durationMs = 60000;
    project.assets.push_back(asset);
    return project;
}

struct RoundTrip {
    double saveMs = 0;
    double openMs = 0;
};

// A save (the second, so that it reads the first back as the previous version) and an open.
RoundTrip roundTrip(const QString& path, const Project& project) {
    writeStoredProject({path, project, true, true, std::nullopt, false});
    RoundTrip times;
    times.saveMs = bench::timeNs([&] { writeStoredProject({path, project, true, true, std::nullopt, false}); }) / 1e6;
    times.openMs = bench::timeNs([&] {
        if (readStoredProject(path).project.projectId != project.projectId) std::abort();
    }) / 1e6;
    return times;
}

// The project file with `count` keys of its own that no reader knows, opened and saved again.
RoundTrip unknownKeysRoundTrip(const QString& path, int count) {
    Project project = baseProject();
    writeStoredProject({path, project, false, false, std::nullopt, false});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    ordered_json document = ordered_json::parse(file.readAll().toStdString());
    file.close();
    const ordered_json extra = manyKeys(count);
    auto& members = document.get_ref<ordered_json::object_t&>();
    for (const auto& [key, value] : extra.get_ref<const ordered_json::object_t&>()) members.emplace_back(key, value);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray::fromStdString(document.dump(2))) < 0) std::abort();
    file.close();
    RoundTrip times;
    Project opened;
    times.openMs = bench::timeNs([&] { opened = readStoredProject(path).project; }) / 1e6;
    times.saveMs = bench::timeNs([&] { writeStoredProject({path, opened, false, false, std::nullopt, false}); }) / 1e6;
    return times;
}

}  // namespace

// `kestrovan_bench json_many_keys [COUNT…]` times the projects of those key counts only.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10'000, 30'000, 50'000};
    const std::string answer = argc > 1 ? manyKeysText(10) : manyKeysText(150'000);
    const double parseMs = bench::timeNs([&] {
        if (parseBoundedJson(answer).size() != (argc > 1 ? 10u : 150'000u)) std::abort();
    }) / 1e6;
    std::printf("parseBoundedJson, 150,000 keys (%.1f MB): %.1f ms\n", answer.size() / 1e6, parseMs);
    std::fflush(stdout);

    QTemporaryDir dir;
    double worst50k = 0;
    for (const int count : counts) {
        Project inDocument = baseProject();
        inDocument.telemetryByAssetId.insert(QStringLiteral("asset-1"), ordered_json{{"samples", ordered_json::array()}, {"keys", manyKeys(count)}});
        const RoundTrip a = roundTrip(dir.filePath(QStringLiteral("document_%1.json").arg(count)), inDocument);

        Project inMap = baseProject();
        for (int i = 0; i < count; ++i) inMap.telemetryByAssetId.insert(QStringLiteral("asset-%1").arg(i), ordered_json{{"samples", ordered_json::array()}});
        const RoundTrip b = roundTrip(dir.filePath(QStringLiteral("map_%1.json").arg(count)), inMap);

        const RoundTrip c = unknownKeysRoundTrip(dir.filePath(QStringLiteral("unknown_%1.json").arg(count)), count);

        std::printf("%6d keys in a telemetry document: save %.1f ms, open %.1f ms\n", count, a.saveMs, a.openMs);
        std::printf("%6d telemetry asset ids:          save %.1f ms, open %.1f ms\n", count, b.saveMs, b.openMs);
        std::printf("%6d unknown keys of the project:   open %.1f ms, save %.1f ms\n", count, c.openMs, c.saveMs);
        std::fflush(stdout);
        if (count == 50'000) worst50k = std::max({a.saveMs, a.openMs, b.saveMs, b.openMs, c.saveMs, c.openMs});
    }
    std::printf("peak resident memory: %.0f MiB\n", bench::residentMemory().peakMiB);
    bench::printFigure("json_many_keys slowest open or save of 50,000 keys", worst50k, "ms");
    return 0;
}
