/*
 * Pins down how a command line becomes a launch mode with its options. parse() looks for the smoke
 * prefixes in a fixed order, fills the options of the one mode it picks, and otherwise falls back
 * to the editor, which takes the names of existing files instead. How an option is read depends on
 * the mode: export arguments are broken at blanks into tokens, composition arguments have to match
 * whole, and the preview mixes both ways. The tests work on the parsed values alone and open no
 * window.
 */
#include "app/main/launch_arguments.h"

#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrovan;

TEST(LaunchArguments, ChoosesTheModeFromTheFirstArgumentWithEachPrefix) {
    testkit::ScopedSupportDir support;
    struct Case {
        const char* name;
        QStringList arguments;
        LaunchMode mode;
    };
    // Export beats composition and composition beats preview, whatever the order of the arguments.
    // For export and composition the first argument with the prefix decides, so a blank export
    // followed by one with a path still gives the editor. A lone comma names no path and has the
    // same result.
    const Case cases[] = {
        {"no arguments", {}, LaunchMode::editor},
        {"blank export value", {"--native-export-smoke=   "}, LaunchMode::editor},
        {"empty export value", {"--native-export-smoke="}, LaunchMode::editor},
        {"export and composition", {"--composition-smoke=/a.mp4", "--native-export-smoke=/v.insv"},
         LaunchMode::nativeExportSmoke},
        {"blank export, then a path", {"--native-export-smoke= ", "--native-export-smoke=/v.insv"}, LaunchMode::editor},
        {"a single comma", {"--composition-smoke=,"}, LaunchMode::editor},
        {"blank composition, then paths", {"--composition-smoke=", "--composition-smoke=/a"}, LaunchMode::editor},
        {"composition", {"--composition-smoke=/a"}, LaunchMode::compositionSmoke},
        {"composition before preview", {"--native-preview-smoke=/p", "--composition-smoke=/a"},
         LaunchMode::compositionSmoke},
        {"preview", {"--native-preview-smoke=/p.mp4"}, LaunchMode::nativePreviewSmoke},
        {"blank preview value", {"--native-preview-smoke=  "}, LaunchMode::editor},
        {"unrelated arguments", {"--verbose", "file.mp4"}, LaunchMode::editor},
    };
    for (const Case& c : cases) {
        const LaunchArguments launch = LaunchArguments::parse(c.arguments);
        EXPECT_EQ(launch.mode, c.mode) << c.name;
        EXPECT_EQ(launch.nativeExport.has_value(), c.mode == LaunchMode::nativeExportSmoke) << c.name;
        EXPECT_EQ(launch.composition.has_value(), c.mode == LaunchMode::compositionSmoke) << c.name;
        EXPECT_EQ(launch.nativePreview.has_value(), c.mode == LaunchMode::nativePreviewSmoke) << c.name;
    }
}

TEST(LaunchArguments, CompositionPathsAreSplitTrimmedAndBlankPiecesDropped) {
    // Cut at the commas, this gives five pieces: a and b with blanks around them, one piece of
    // blanks and two with nothing in them. Trimming leaves a and b, and the other three go.
    const LaunchArguments launch = LaunchArguments::parse({"--composition-smoke= a, ,, b ,"});
    ASSERT_TRUE(launch.composition);
    EXPECT_EQ(launch.composition->sourcePaths, (QStringList{"a", "b"}));
}

TEST(LaunchArguments, PreviewPathInOneArgumentWithTheGpuSurfaceFlag) {
    // The path has to end at the blank before the flag, or the flag would become part of the file
    // name.
    const LaunchArguments launch =
        LaunchArguments::parse({"--native-preview-smoke=/clips/a.mp4 --native-preview-smoke-gpu-surface"});
    ASSERT_EQ(launch.mode, LaunchMode::nativePreviewSmoke);
    EXPECT_EQ(launch.nativePreview->primaryPath, "/clips/a.mp4");
    EXPECT_TRUE(launch.nativePreview->gpuSurface);
}

TEST(LaunchArguments, TestModesHaveDefaultsAndFixedWindows) {
    testkit::ScopedSupportDir support;
    const LaunchArguments exportLaunch = LaunchArguments::parse({"--native-export-smoke=/v.insv"});
    NativeExportSmokeOptions expectedExport;
    expectedExport.sourcePath = "/v.insv";
    // The default output depends on the runtime folder, so it is copied from the parsed result;
    // the comparison then covers the remaining defaults.
    expectedExport.outputPath = exportLaunch.nativeExport->outputPath;
    EXPECT_EQ(*exportLaunch.nativeExport, expectedExport);
    EXPECT_EQ(exportLaunch.testModeWindowOptions(), (WindowOptions{QSize(720, 360), true, QSize(480, 240)}));

    const LaunchArguments composition = LaunchArguments::parse({"--composition-smoke=/a"});
    CompositionSmokeOptions expectedComposition;
    expectedComposition.sourcePaths = {"/a"};
    EXPECT_EQ(*composition.composition, expectedComposition);
    EXPECT_EQ(composition.testModeWindowOptions(), (WindowOptions{QSize(1100, 800), true, QSize(640, 480)}));

    const LaunchArguments preview = LaunchArguments::parse({"--native-preview-smoke=/p"});
    NativePreviewSmokeOptions expectedPreview;
    expectedPreview.primaryPath = "/p";
    EXPECT_EQ(*preview.nativePreview, expectedPreview);
    EXPECT_EQ(preview.testModeWindowOptions(), (WindowOptions{QSize(1100, 1000), true, QSize(640, 480)}));

    EXPECT_FALSE(LaunchArguments::parse({}).testModeWindowOptions());
}

TEST(LaunchArguments, NativeExportOptionsReadTokensAndSkipUnusableValues) {
    testkit::ScopedSupportDir support;
    // The search goes on past unusable values: fps=x is passed over and 24 is taken, and the blank
    // output gives way to /out/x.mp4, trimmed.
    const LaunchArguments launch = LaunchArguments::parse({
        "--native-export-smoke=/v.insv",
        "--native-export-smoke-fps=x --native-export-smoke-fps=24",
        "--native-export-smoke-width=0 --native-export-smoke-height=-4",
        "--native-export-smoke-pitch=-20 --native-export-smoke-yaw=-10",
        "--native-export-smoke-fov=inf --native-export-smoke-source-in-ms=nan",
        "--native-export-smoke-duration-ms=2500",
        "--native-export-smoke-output=  ",
        "--native-export-smoke-output= /out/x.mp4 ",
        "--native-export-smoke-equirect",
    });
    const NativeExportSmokeOptions& o = *launch.nativeExport;
    EXPECT_EQ(o.fps, 24);
    // Width 0 and height -4 are refused because sizes must be positive, which leaves the defaults
    // 960 and 540.
    EXPECT_EQ(o.width, 960);
    EXPECT_EQ(o.height, 540);
    EXPECT_EQ(o.pitchDeg, -20);
    EXPECT_EQ(o.yawDeg, -10);  // a turn to the left, as a negative pitch looks down
    EXPECT_EQ(o.fovDeg, std::numeric_limits<double>::infinity());
    EXPECT_EQ(o.sourceInMs, 0);
    EXPECT_EQ(o.durationMs, 2500);
    EXPECT_EQ(o.outputPath, "/out/x.mp4");
    EXPECT_EQ(o.sourceKind, NativeSphericalPreviewSourceKind::stitchedEquirectangular);

    // Zero does not count as a usable number here, so the fallback of 30 is returned.
    EXPECT_EQ(parseIntOption({"--native-export-smoke-fps=0"}, "--native-export-smoke-fps=", 30), 30);
    const auto gopro = LaunchArguments::parse(
        {"--native-export-smoke=/v --native-export-smoke-equirect --native-export-smoke-gopro-max"});
    EXPECT_EQ(gopro.nativeExport->sourceKind, NativeSphericalPreviewSourceKind::goproMaxRaw);
}

TEST(LaunchArguments, CompositionOptionsMatchWholeArgumentsAndExactNames) {
    struct Case {
        QString transition;
        CompositionTransitionKind kind;
    };
    // Names are compared with their case: Wipe is not wipe and so falls back to crossDissolve.
    const Case cases[] = {{"wipe", CompositionTransitionKind::wipe},
                          {"Wipe", CompositionTransitionKind::crossDissolve},
                          {"dipToWhite", CompositionTransitionKind::dipToWhite},
                          {"", CompositionTransitionKind::crossDissolve}};
    for (const Case& c : cases) {
        const auto launch =
            LaunchArguments::parse({"--composition-smoke=/a", "--composition-smoke-transition=" + c.transition});
        EXPECT_EQ(launch.composition->transition, c.kind) << c.transition.toStdString();
    }
    // Unlike the export options, a bad first value is not skipped in favour of a later one:
    // repeats=x settles the matter and the default of 1 stays, although repeats=3 follows.
    const auto launch = LaunchArguments::parse({
        "--composition-smoke=/a,/b",
        "--composition-smoke-seconds=2.5",
        "--composition-smoke-repeats=x",
        "--composition-smoke-repeats=3",  // only the first argument with the prefix counts
        "--composition-smoke-seek-stress=-2",
        "--composition-smoke-blend",
        "--composition-smoke-stack --composition-smoke-dump=/d",  // exact flags are not split
        "--composition-smoke-dump= /dump.txt",
    });
    const CompositionSmokeOptions& o = *launch.composition;
    EXPECT_EQ(o.clipSeconds, 2.5);
    EXPECT_EQ(o.repeats, 1);
    EXPECT_EQ(o.seekStressCycles, -2);
    EXPECT_TRUE(o.blend);
    // The argument that joins stack and dump with a blank equals neither flag and does not begin
    // with the dump prefix, so stack stays off and the path comes from the last argument.
    EXPECT_FALSE(o.stack);
    EXPECT_EQ(o.dumpPath, QString("/dump.txt"));
}

TEST(LaunchArguments, PreviewOptionsAndSourceModes) {
    // Here the rules are mixed: the second path is decided by its first argument, while flags and
    // numbers are found as tokens inside longer arguments.
    const auto launch = LaunchArguments::parse({
        "--native-preview-smoke=/p.insv",
        "--native-preview-smoke-second= ",
        "--native-preview-smoke-second=/s.mp4",
        "--native-preview-smoke-insta360 --native-preview-smoke-second-equirect --native-preview-smoke-insta360",
        "--native-preview-smoke-play-ms=4000 --native-preview-smoke-switch-count=3 --native-preview-smoke-hold-ms=0",
        "--native-preview-smoke-primary-ms=-1 --native-preview-smoke-second-ms=250.5",
    });
    const NativePreviewSmokeOptions& o = *launch.nativePreview;
    EXPECT_EQ(o.secondPath, std::nullopt);  // the blank first argument decides
    EXPECT_EQ(o.primaryMode, NativePreviewSmokeMode::insta360);
    EXPECT_EQ(o.secondMode, NativePreviewSmokeMode::equirect);
    EXPECT_EQ(o.playMs, 4000);
    EXPECT_EQ(o.switchCount, 3);
    // A hold of 0 is not positive, so the default of 2000 stays; in the same way primary-ms=-1
    // leaves 1000.
    EXPECT_EQ(o.holdMs, 2000);
    EXPECT_EQ(o.primaryMs, 1000);
    EXPECT_EQ(o.secondMs, 250.5);
    EXPECT_FALSE(o.gpuSurface);
    EXPECT_FALSE(o.animateViewport);
}

TEST(LaunchArguments, DefaultExportOutputIsInAPrivateRuntimeFolder) {
    testkit::ScopedSupportDir support;
    const QString output = defaultNativeExportSmokeOutputPath();
    EXPECT_TRUE(output.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/")) << output.toStdString();
    EXPECT_TRUE(output.endsWith("/kestrovan-native-export-smoke.mp4"));
    const QFileInfo folder(QFileInfo(output).path());
    EXPECT_TRUE(folder.isDir());
    // In the mask 0x0070 covers the group and 0x0007 the others; the owner's bits are left out of
    // the comparison.
    EXPECT_EQ(folder.permissions() & 0x0077, QFileDevice::Permissions());  // nothing for group or others
}

// A video handed over by the desktop ("Open With", a double click) reaches the editor as an argument.
TEST(LaunchArguments, TheEditorTakesTheExistingFilesNamedOnItsCommandLine) {
    QTemporaryDir dir;
    // The blank in the name matters: a file argument must be taken whole and not broken into
    // tokens.
    const QString video = dir.filePath("ride one.mp4");
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    const LaunchArguments launch = LaunchArguments::parse(
        {"--some-option", video, dir.filePath("missing.mp4"), dir.path(), QUrl::fromLocalFile(video).toString(), ""});
    EXPECT_EQ(launch.mode, LaunchMode::editor);
    // The option, the missing path and the folder are dropped, as none of them names an existing
    // file. The file URL is turned into a local path, and the repeat is kept, so the list has the
    // same video twice.
    EXPECT_EQ(launch.files, (QStringList{video, video}));
    EXPECT_TRUE(LaunchArguments::parse({}).files.isEmpty());
    // A test mode takes no files.
    EXPECT_TRUE(LaunchArguments::parse({"--composition-smoke=" + video, video}).files.isEmpty());
}
