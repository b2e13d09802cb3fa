/*
 * Checks how an export arrives at its pixel size: rounding to even sides, fitting a canvas shape
 * inside a source, and picking a resolution step. Some tests feed number tables straight into the
 * arithmetic. The others load a project through a ProjectStateHarness, in places add a StudioState
 * with the opened file and chosen height, and let takeExportJob combine them into the job that the
 * sizing functions read. When a test changes the studio, it takes a new job before the next
 * expectation.
 */
#include "app/export/export_output_sizing.h"
#include "app/main/export_job_builder.h"
#include "app/models/spherical_models.h"
#include "app/state/studio_state.h"
#include "tests/support/project_state_harness.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Odd values go up to the next even number, so 1081 becomes 1082. Zero and negative sizes end at
// 2, and 9000 is cut to the cap of 8192.
TEST(EvenExportDimension, RoundsUpToEvenWithinTheCap) {
    const std::pair<int, int> cases[] = {{0, 2}, {1, 2}, {-5, 2}, {1080, 1080}, {1081, 1082}, {8191, 8192}, {8192, 8192}, {9000, 8192}};
    for (const auto& [in, out] : cases) EXPECT_EQ(evenExportDimension(in), out) << in;
}

// A full turn gives 0, not 360. C++ keeps the sign in a remainder (-90 % 360 is -90), so a
// negative angle needs a turn added: -90 + 360 = 270.
TEST(NormalizeDegrees, WrapsIntoOneTurn) {
    EXPECT_EQ(normalizeDegrees(-90), 270);
    EXPECT_EQ(normalizeDegrees(450), 90);
    EXPECT_EQ(normalizeDegrees(360), 0);
    EXPECT_EQ(normalizeDegrees(-720), 0);
}

// The canvas shape is fitted inside the source and odd sides become even. For 9:16 in 3840 by 2160
// the width is 2160 * 9 / 16 = 1215, made 1216; for 21:9 in 1920 by 1080 the height is 1920 * 9 /
// 21, about 823, made 824. A chosen resolution sets the height instead.
TEST(CompositeOutputSize, FitsTheCanvasAspect) {
    struct Case {
        double aspectWidth, aspectHeight;
        int sourceWidth, sourceHeight;
        std::optional<int> resolution;
        QSize expected;
    } cases[] = {
        {16, 9, 3840, 2160, std::nullopt, {3840, 2160}},
        {16, 9, 3840, 2160, 1080, {1920, 1080}},
        {9, 16, 3840, 2160, std::nullopt, {1216, 2160}},
        {21, 9, 1920, 1080, std::nullopt, {1920, 824}},
        {16, 0, 1920, 1080, 720, {1280, 720}},  // no aspect height: 16:9
        {4, 3, 0, 0, std::nullopt, {2, 2}},
    };
    for (const Case& c : cases) {
        const ExportCanvasShape canvas{c.aspectWidth, c.aspectHeight, std::nullopt, std::nullopt};
        // The source height is passed before the width, the reverse of the table's columns and of
        // QSize.
        EXPECT_EQ(compositeOutputSize(canvas, c.sourceHeight, c.sourceWidth, c.resolution), c.expected)
            << c.aspectWidth << ":" << c.aspectHeight;
    }
    // A reference size is the limit in place of the source.
    EXPECT_EQ(compositeOutputSize({16, 9, 1280, 720}, 2160, 3840, std::nullopt), QSize(1280, 720));
}

TEST(CompositeSourceSize, CanvasReferenceThenTheTurnedMediaThenFullHd) {
    testkit::ProjectStateHarness empty;
    empty.load({}, Timeline{});
    EXPECT_EQ(compositeSourceSize(takeExportJob(empty.state, nullptr, nullptr)), QSize(1920, 1080));
    ProjectCanvas square{1, 1, QStringLiteral("square"), 1440, 1440};
    empty.load({}, Timeline{}, square);
    EXPECT_EQ(compositeSourceSize(takeExportJob(empty.state, nullptr, nullptr)), QSize(1440, 1440));

    testkit::ProjectStateHarness turned;
    MediaAsset phone = testkit::mediaAsset(QStringLiteral("phone"));
    phone.containerRotation = 90;
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c"), 0, 0, 5000, 0, QStringLiteral("phone"))};
    turned.load({phone}, timeline, ProjectCanvas{9, 16, QStringLiteral("portrait"), std::nullopt, std::nullopt});
    EXPECT_EQ(compositeSourceSize(takeExportJob(turned.state, nullptr, nullptr)), QSize(1080, 1920));

    // A 360 recording reads at the canvas's reference size for its own resolution, whatever the canvas says.
    testkit::ProjectStateHarness spherical;
    MediaAsset sphere = testkit::mediaAsset(QStringLiteral("sphere"), 5760, 2880);
    sphere.spherical = SphericalAssetInfo{};
    timeline.videoClips[0].assetId = QStringLiteral("sphere");
    // The 1000 by 500 reference must be ignored here. Only the 16:9 shape counts, at the
    // recording's full width: 5760 * 9 / 16 = 3240.
    spherical.load({sphere}, timeline, ProjectCanvas{16, 9, QStringLiteral("16:9"), 1000, 500});
    EXPECT_EQ(compositeSourceSize(takeExportJob(spherical.state, nullptr, nullptr)), QSize(5760, 3240));
}

TEST(SingleVideoOutputSize, TheLoadedClipLimitsTheOutputElseItsDisplayedSize) {
    testkit::ProjectStateHarness project;
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("first"), 0, 0, 5000, 0, QStringLiteral("a")),
                           testkit::videoClip(QStringLiteral("second"), 5000, 0, 5000, 0, QStringLiteral("b"))};
    project.load({testkit::mediaAsset(QStringLiteral("a"), 3840, 2160), testkit::mediaAsset(QStringLiteral("b"), 1920, 1080)},
                 timeline, ProjectCanvas{9, 16, QStringLiteral("9:16"), std::nullopt, std::nullopt});
    // The lookup goes by file path: b.mp4 belongs to asset b, which the second clip shows.
    EXPECT_EQ(findLoadedVideoClip(project.state, QStringLiteral("/media/b.mp4"))->clipId, QStringLiteral("second"));
    EXPECT_FALSE(findLoadedVideoClip(project.state, QStringLiteral("/media/elsewhere.mp4")));

    StudioState studio;
    studio.setVideo(QStringLiteral("/media/a.mp4"));
    studio.setVideoSize(3840, 2160);
    EXPECT_EQ(singleVideoOutputSize(takeExportJob(project.state, &studio, nullptr)), QSize(1216, 2160));
    studio.selectExportResolution(1080);
    // 1080 * 9 / 16 = 607.5, which ends at the even 608.
    EXPECT_EQ(singleVideoOutputSize(takeExportJob(project.state, &studio, nullptr)), QSize(608, 1080));

    // A file the timeline does not show keeps its displayed (turned) size.
    studio.setVideo(QStringLiteral("/media/other.mp4"));
    studio.setVideoSize(1920, 1080);
    studio.assignContainerRotation(90);
    studio.selectExportResolution(std::nullopt);
    EXPECT_EQ(singleVideoOutputSize(takeExportJob(project.state, &studio, nullptr)), QSize(1080, 1920));
    studio.selectExportResolution(1080);
    // 1080 is a step below the turned height of 1920, so the picture is scaled: 1080 * 1080 / 1920
    // = 607.5, made 608.
    EXPECT_EQ(singleVideoOutputSize(takeExportJob(project.state, &studio, nullptr)), QSize(608, 1080));
    // A height the displayed file does not offer writes the file's own size.
    studio.selectExportResolution(2160);
    EXPECT_EQ(singleVideoOutputSize(takeExportJob(project.state, &studio, nullptr)), QSize(1080, 1920));
}

TEST(CompositeResolutionOptions, OfferTheLadderUpToTheSourceWithOneOriginal) {
    const auto labels = [](int height) {
        QStringList out;
        for (const CompositeResolutionOption& option : compositeResolutionOptions(0, height)) {
            // An option with a height prints as label=height; the original carries no height, so
            // it stands alone.
            out << option.label + (option.height ? QLatin1Char('=') + QString::number(*option.height) : QString());
        }
        return out.join(QLatin1Char(' '));
    };
    // Only steps below the source height are listed, so 1080 appears once, inside the original's
    // label. A height that is no named step, such as 1000 or 2000, leaves the original without a
    // name.
    EXPECT_EQ(labels(1080), "Original (1080p) 720p=720 480p=480");
    EXPECT_EQ(labels(1000), "Original 720p=720 480p=480");
    EXPECT_EQ(labels(4320), "Original (8K) 4K=2160 2K=1440 1080p=1080 720p=720 480p=480");
    EXPECT_EQ(labels(360), "Original");
    EXPECT_EQ(labels(2000), "Original 2K=1440 1080p=1080 720p=720 480p=480");
}

// An empty result means the source's own size. A stored step must be both on the ladder and below
// the source height to count.
TEST(EffectiveExportResolution, AStoredHeightCountsOnlyWhileTheSourceOffersIt) {
    struct Case {
        std::optional<int> stored;
        int sourceHeight;
        std::optional<int> expected;
    } cases[] = {
        {2160, 1080, std::nullopt},  // chosen for a larger source earlier: the source's own size
        {1080, 1080, std::nullopt},  // offered as "Original (1080p)"
        {720, 1080, 720},
        {2160, 4320, 2160},
        {std::nullopt, 4320, std::nullopt},
        {1280, 2160, std::nullopt},  // never a ladder height
    };
    for (const Case& c : cases) EXPECT_EQ(effectiveExportResolution(c.stored, c.sourceHeight), c.expected) << c.sourceHeight;
}

TEST(EffectiveExportResolution, AnEightKSourceWithFourKStoredExportsFourK) {
    testkit::ProjectStateHarness project;
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("clip"), 0, 0, 5000, 0, QStringLiteral("big"))};
    project.load({testkit::mediaAsset(QStringLiteral("big"), 7680, 4320)}, timeline);
    StudioState studio;
    studio.setVideo(QStringLiteral("/media/big.mp4"));
    studio.setVideoSize(7680, 4320);
    studio.selectExportResolution(2160);
    const ExportJob job = takeExportJob(project.state, &studio, nullptr);
    EXPECT_EQ(exportSourceHeight(job), 4320);
    EXPECT_EQ(effectiveExportResolution(job), 2160);
    EXPECT_EQ(singleVideoOutputSize(job), QSize(3840, 2160));

    // The same stored height on a 1080-line source falls back to the source's size, and stays stored.
    testkit::ProjectStateHarness small;
    Timeline smallTimeline;
    smallTimeline.videoClips = {testkit::videoClip(QStringLiteral("clip"), 0, 0, 5000, 0, QStringLiteral("hd"))};
    small.load({testkit::mediaAsset(QStringLiteral("hd"), 1920, 1080)}, smallTimeline);
    // The studio is reused on purpose, so the 2160 chosen for the larger source is still stored
    // when the smaller one is opened.
    studio.setVideo(QStringLiteral("/media/hd.mp4"));
    studio.setVideoSize(1920, 1080);
    const ExportJob hdJob = takeExportJob(small.state, &studio, nullptr);
    EXPECT_EQ(effectiveExportResolution(hdJob), std::nullopt);
    EXPECT_EQ(singleVideoOutputSize(hdJob), QSize(1920, 1080));
    // Falling back must not clear the choice; a taller source opened later can then use it again.
    EXPECT_EQ(studio.exportResolution(), 2160);
}

}  // namespace

}  // namespace kestrovan
