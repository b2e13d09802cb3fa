// A camera-like dual-lens file opened in the real studio window: the stage shows the host's reframed
// texture and the timeline's filmstrip gets reframed stills from the host, not flat frames.
#include "app/main/desktop_main.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/state/project_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_view.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/common/window_manager.h"
#include "engine/engine.h"
#include "host/main_host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/widget_lookup.h"

#include <gtest/gtest.h>

using namespace kestrovan;
using namespace kestrovan::testkit;

// Follows one file through the window: import into the project, then the stage texture, then the
// filmstrip's tiles in the memory cache. Each stage needs the one before it, so ASSERT ends the
// test where a null pointer, an empty clip list or an empty optional would be used next, while
// EXPECT records a failure and lets the remaining checks run.
TEST(TwoLensClip, GetsAReframedStageAndReframedFilmstripTiles) {
    ScopedSupportDir support;
    SphericalPreviewFixtures fixtures(support.path());
    const QString name = QStringLiteral("VID_20240501_100000_00_001.insv");
    ASSERT_TRUE(fixtures.makeLensPair(name));
    // The host gets only pointers to these three, so they must outlive it. The inner block below
    // ends the host first; after it the locals go in reverse order, the engine after the process
    // registry and the support folder last of all.
    Engine engine;
    SubprocessRegistry processes;
    WindowManager windows;
    {
        MainHostWindow host({.engine = &engine, .processes = &processes, .windows = &windows, .exit = [](int) {}});
        host.awake({});
        auto* shell = qobject_cast<StudioShell*>(host.centralWidget());
        ASSERT_NE(shell, nullptr);
        host.resize(1440, 920);
        VideoWorkspaceState& workspace = shell->workspace()->state();
        awaitTask(workspace.addVideoPaths({fixtures.path(name)}, std::nullopt));
        ProjectState& project = host.desktop()->root()->registry().lookup<ProjectState>();
        ASSERT_EQ(project.timeline().videoClips.size(), 1u);
        // A copy, since the waits below let the application go on working and a reference into the
        // clip list could dangle once that list changes.
        const VideoClip clip = project.timeline().videoClips.front();
        const MediaAsset* asset = project.assetById(clip.assetId);
        ASSERT_NE(asset, nullptr);
        EXPECT_TRUE(asset->isSpherical()) << "a dual-lens file is taken as a 360 clip";

        // The host's texture: the clip's own reframed preview or the composed timeline, never the flat player.
        const auto hostTexture = [&] {
            // The surface is built afresh at each poll, because its kind and texture can change
            // between tries. A fitting kind alone does not pass: texture id 0 counts as no
            // texture.
            const StageSurface surface = workspace.buildPreviewSurface();
            return (surface.kind == StageSurfaceKind::native || surface.kind == StageSurfaceKind::heldNative ||
                    surface.kind == StageSurfaceKind::composition) &&
                   surface.textureId != 0;
        };
        EXPECT_TRUE(waitUntil(hostTexture, 20000))
            << "the stage shows " << int(workspace.buildPreviewSurface().kind) << ", not the host's reframed texture";

        TimelineFilmstripView* strip = nullptr;
        // The poll itself fills strip. The lookup may answer null until the clip has its view, and
        // the pointer found by the last try is the one used from here on.
        ASSERT_TRUE(waitUntil([&] { return (strip = shell->timeline()->filmstripFor(clip.clipId)) != nullptr; }, 5000));
        ASSERT_TRUE(strip->inputs().identity.has_value());
        ASSERT_TRUE(strip->inputs().identity->spherical.has_value()) << "the filmstrip asks for reframed tiles";
        const FilmstripAssetIdentity identity = *strip->inputs().identity;
        ASSERT_TRUE(host.desktop()->filmstripCache());
        TimelineFilmstripCache& cache = *host.desktop()->filmstripCache();
        // Placements are read again at each poll and one cached tile is enough. The key joins the
        // asset, its viewport, the tile height and the tile's start time, so index 3 with a step
        // of 500 asks for the still at 1500.
        const auto tileShown = [&] {
            for (const FilmstripTilePlacement& tile : strip->placements())
                if (cache.hasMemoryTile(TimelineFilmstripCache::tileKey(identity.cacheKey(), identity.viewportKey(),
                                                                        strip->tileHeightPx(), tile.index * tile.stepMs)))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil(tileShown, 30000)) << "no reframed still reached the filmstrip";
        host.grab().save(screenPicturePath(QStringLiteral("all_screens"), QStringLiteral("two-lens-clip-1440x920")));
    }
}
