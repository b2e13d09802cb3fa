// Project documents: the stored project with its backup and sidecars, the document itself, the library
// scan beside a valid project, and the open flow's chunked scan for inline telemetry.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/sample_projects.h"

#include "app/telemetry/telemetry_errors.h"
#include "app/timeline/project_repository.h"
#include "app/timeline/project_storage.h"
#include "app/timeline/timeline_model.h"
#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"
#include "app/widgets/workspace/workspace_project_session.h"

#include <QDir>

#include <nlohmann/json.hpp>

namespace kestrovan::fuzz {
namespace {

// Puts the input beside a valid project and runs four readers: the stored-project read, the
// document parse from memory, the library scan and the search for inline telemetry. The first two
// may refuse the input with the errors caught here, and the run goes on. The last two have no try
// block, so they must cope with a broken file, and the scan must still list the valid project.
constexpr const char* kProjectTarget = "project_document";

QString projectLibraryWithOneGoodProject() {
    // The static initialiser writes the valid project once per process; later runs reuse it and
    // replace only fuzzed.json.
    static const QString root = [] {
        const QString folder = fuzzScratchFolder() + QStringLiteral("/projects");
        QDir().mkpath(folder);
        ProjectWriteRequest good;
        good.path = folder + QStringLiteral("/good.json");
        good.project = testkit::sampleProject(QStringLiteral("good"), QStringLiteral("Good"), 2, true);
        good.includeTelemetry = true;
        writeStoredProject(good);
        return folder;
    }();
    return root;
}

void runProjectDocumentTarget(const uint8_t* data, size_t size) {
    const QByteArray bytes = inputBytes(data, size);
    const QString root = projectLibraryWithOneGoodProject();
    // This relative path has to name the same folder as the library root, or the scan would not
    // meet the fuzzed file.
    const QString path = writeScratchFile(QStringLiteral("projects/fuzzed.json"), bytes);
    try {
        (void)readStoredProject(path);
    } catch (const ParseFailureMarker&) {
    } catch (const nlohmann::json::parse_error&) {
        // The document's own syntax error, as the parser words it.
    } catch (const std::runtime_error&) {
        // ProjectFormatError and file-system errors.
    }
    // The runtime_error accepted above for file trouble has no handler here, as this parse works
    // on text in memory.
    try {
        (void)Project::fromJson(parseBoundedJson(inputText(data, size)));
    } catch (const ParseFailureMarker&) {
    } catch (const nlohmann::json::parse_error&) {
    }
    const std::vector<SavedProjectInfo> listed = scanProjectLibrary(ProjectScanRequest{root, std::nullopt, std::nullopt});
    bool goodListed = false;
    for (const SavedProjectInfo& info : listed) goodListed = goodListed || info.projectId == QStringLiteral("good");
    KESTROVAN_FUZZ_CHECK(kProjectTarget, goodListed);
    // With chunks of 7 bytes, a key longer than that is always split between reads, while 64 KiB
    // takes a small file in one piece.
    for (const int chunk : {7, 64 * 1024}) (void)WorkspaceProjectSession::projectFileHasInlineTelemetry(path, chunk);
}

std::vector<QByteArray> projectDocumentSeeds() {
    std::vector<QByteArray> seeds;
    // The last argument is false only for the project without videos, p0.
    for (const int videos : {0, 1, 3})
        seeds.push_back(QByteArray::fromStdString(
            testkit::sampleProject(QStringLiteral("p%1").arg(videos), QStringLiteral("Seed"), videos, videos > 0).toJson().dump()));
    return seeds;
}

KESTROVAN_REGISTER_FUZZ_TARGET(kProjectTarget, InputShape::json, runProjectDocumentTarget, projectDocumentSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
