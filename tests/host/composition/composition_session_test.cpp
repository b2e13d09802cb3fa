/*
 * Checks the composition session directly: which providers it opens and closes, when it publishes
 * a frame, what it logs, and how its clock behaves at gaps, transitions and the plan's end. Most
 * tests use SessionHarness, which replaces time and decoding with a hand-moved clock and fake
 * providers and runs ticks on the test's own thread, so results follow from the numbers alone. The
 * usual path is to open a plan, set the fakes, move the clock, tick, and then read publish counts,
 * stats or log lines. Positions arrive through the event loop and need it to run first. A few
 * tests use the real render thread or the host's own providers, where threads and blocking files
 * are the subject.
 */
#include "host/composition/composition_session.h"
#include "app/composition/composition_plan_builder.h"
#include "app/timeline/timeline_resolver.h"
#include "tests/support/timeline_builders.h"
#include "host/composition/spherical_frame_provider.h"

#include "engine/method_channel.h"
#include "engine/texture_registry.h"
#include "tests/support/composition_test_support.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrovan {
namespace {

using testkit::CapturedLog;
using testkit::ManualClock;

// Fills a small frame with one colour. Publishing consumes the writable buffer, so the fill has to
// come first.
BgraFrameBuffer solid(uint32_t colour, int width = 32, int height = 18) {
    WritableBgraFrameBuffer frame(width, height);
    frame.fill(colour);
    return std::move(frame).publish();
}

// A video source the test controls: hands out the frame at the requested time (on a 30 fps grid when
// asked) in one colour, or nothing while held; records what the session asks of it.
class FakeProvider : public DecodeAheadFrameProvider {
public:
    // One recorded coverage request, with its arguments unchanged.
    struct Coverage {
        int64_t sourceUs, windowUs;
        bool urgent;
    };
    explicit FakeProvider(uint32_t colour) : pixels(solid(colour)) {}

    // Nothing is decoded here. The request is recorded so that tests can check what the session
    // asked for ahead of time.
    void ensureCoverage(int64_t sourceUs, int64_t windowUs, bool urgent) override {
        // The session may call in from its render thread, so the provider's calls share this
        // mutex.
        std::lock_guard lock(mutex);
        coverages.push_back({sourceUs, windowUs, urgent});
    }
    std::optional<ProviderFrame> frame(int64_t sourceUs) override {
        std::lock_guard lock(mutex);
        // Recorded before the held check, so requests that got no frame are listed as well.
        requests.push_back(sourceUs);
        if (held) return std::nullopt;
        // Integer division rounds down to the start of a 33,333 us frame: 10,000 becomes 0 and
        // 2,000,000 becomes 1,999,980. Requests within one step get the same frame time, which the
        // tests on unchanged pictures depend on.
        const int64_t at = onGrid ? sourceUs / 33'333 * 33'333 : sourceUs;
        // The pixels are the same whatever the time, so two frames of one fake differ in their
        // time alone.
        return ProviderFrame{at, pixels, 1};
    }
    void setQueueBoost(bool on) override {
        std::lock_guard lock(mutex);
        boost = on;
    }
    void close() override {
        // Only sets the flag. The object keeps answering, which lets a test inspect it after the
        // session has let it go.
        std::lock_guard lock(mutex);
        closed = true;
    }
    // This text appears in the brackets of the HOLD log line.
    QString debugQueueState() const override { return "fake"; }

    // Returns a copy made under the lock, so a test can walk through it without holding the mutex.
    std::vector<Coverage> coveragesCopy() {
        std::lock_guard lock(mutex);
        return coverages;
    }

    std::mutex mutex;
    BgraFrameBuffer pixels;
    // While set, frame() returns nothing, as if decoding had not caught up.
    bool held = false;
    // Turn off to have each distinct time count as a new frame, as the interval tests need.
    bool onGrid = true;
    bool boost = false;
    bool closed = false;
    std::vector<Coverage> coverages;
    std::vector<int64_t> requests;
};

class FillRenderer : public SphericalFrameRenderer {
public:
    // Ignores both lens images and writes the yaw into the red channel, so a test can read the
    // viewport off the output: yaw 30 gives red 30. The mask wraps values outside one byte.
    bool render(const BgraFrameBuffer&, const BgraFrameBuffer&, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport) override {
        destination.fill(bgraPixel(uint8_t(int(viewport.yawDeg) & 0xff), 0, 0));
        return true;
    }
};

// Builds a source whose path follows from its id. An unknown kind name falls back to placeholder,
// which the tests use with "bogus".
CompositionSourceDescriptor source(const QString& id, std::string_view kind = "flat", bool available = true) {
    CompositionSourceDescriptor s;
    s.sourceId = id;
    s.filePath = "/media/" + id + ".mp4";
    s.sourceKind = fromName<CompositionSourceKind>(kind).value_or(CompositionSourceKind::placeholder);  // as the plan reads it
    s.available = available;
    return s;
}

// The source range is as long as the layer and assumes that it begins at zero: a layer from
// 2,000,000 to 3,000,000 ends at source time 1,000,000. Tests that want another start set
// sourceStartUs afterwards.
CompositionVideoLayer layer(const QString& id, const QString& sourceId, int64_t startUs, int64_t endUs, int zIndex = 0) {
    CompositionVideoLayer l;
    l.layerId = id;
    l.sourceId = sourceId;
    l.zIndex = zIndex;
    l.timelineStartUs = startUs;
    l.timelineEndUs = endUs;
    l.sourceEndUs = endUs - startUs;
    return l;
}

// The plan's end is that of the last segment passed in, so segments must be given in time order.
// Without segments it is 0.
CompositionPlan plan(std::vector<CompositionSegment> segments, std::vector<CompositionSourceDescriptor> sources, int revision = 1) {
    CompositionPlan p;
    p.revision = revision;
    for (const CompositionSourceDescriptor& s : sources) p.sources.push_back(s);
    p.segments = std::move(segments);
    p.timelineEndUs = p.segments.empty() ? 0 : p.segments.back().endUs;
    return p;
}

// Gives write access to a source inside a plan. The cast is valid because the plan itself is not
// const. The id must exist in the plan, as the pointer is dereferenced unchecked.
CompositionSourceDescriptor& sourceIn(CompositionPlan& p, const QString& sourceId) {
    return *const_cast<CompositionSourceDescriptor*>(p.source(sourceId));
}

// A session on a host-time clock the test moves, with fake providers and manual ticks.
struct SessionHarness {
    ManualClock host;
    CapturedLog log;
    TextureRegistry registry;
    // Built from the manual clock above and so declared after it. Session time moves only when the
    // test advances the host clock or sets a position.
    std::shared_ptr<HostTimeSessionClock> clock = std::make_shared<HostTimeSessionClock>(host.source());
    std::map<QString, std::shared_ptr<FrameProvider>> made;  // the latest provider of each source
    std::shared_ptr<CompositionSession> session;
    // Counts frames announced to the registry, which is how tests tell a tick that published from
    // one that did not.
    int published = 0;
    std::vector<std::pair<int64_t, bool>> positions;

    SessionHarness() {
        QObject::connect(&registry, &TextureRegistry::frameAvailable, [this](qint64) { ++published; });
    }
    ~SessionHarness() {
        // Disposal runs while the registry, clock and log are still alive, since members are
        // destroyed after this body. It also ends the render thread of a session opened without
        // manual ticks.
        if (session) session->dispose();
    }

    // Session clock and host time come from the same manual source, so intervals and positions
    // agree. Passing false leaves ticking to the session's own thread.
    CompositionSession::Options options(bool manual = true) {
        CompositionSession::Options o;
        o.clock = clock;
        o.hostTime = host.source();
        o.manualTicks = manual;
        o.makeProvider = [this](const CompositionSourceDescriptor& s) -> std::shared_ptr<FrameProvider> {
            // No provider is a valid answer: the session then puts a placeholder in its place.
            if (!s.available || s.filePath.isEmpty()) return nullptr;
            std::shared_ptr<FrameProvider> provider;
            // Source "a" is red and any other is green, so one output pixel tells which of them
            // was drawn.
            const uint32_t colour = s.sourceId == "a" ? bgraPixel(200, 0, 0) : bgraPixel(0, 200, 0);
            if (s.sourceKind == CompositionSourceKind::flat) {
                provider = std::make_shared<FakeProvider>(colour);
            } else if (s.sourceKind == CompositionSourceKind::stitchedEquirectangular) {
                // A real spherical provider around a fake front lens, with no second lens and the
                // fill renderer, so its own handling of requests is part of the test.
                provider = std::make_shared<SphericalFrameProvider>(s.sourceId, 33'333, std::make_shared<FakeProvider>(colour), nullptr,
                                                                    std::make_unique<FillRenderer>(), QSize(32, 18));
            }
            // A replaced source overwrites its entry here. Tests that need the old provider must
            // keep their own pointer to it.
            if (provider) made[s.sourceId] = provider;
            return provider;
        };
        return o;
    }
    // The assertion leaves only this helper when creation fails; the calling test runs on. The
    // callback is set after creation because it belongs to the session object.
    void open(const CompositionPlan& p, int width = 64, int height = 36, bool manual = true) {
        session = CompositionSession::create(1, p, width, height, &registry, options(manual));
        ASSERT_TRUE(session);
        session->setPositionCallback([this](int64_t t, bool playing) { positions.emplace_back(t, playing); });
    }
    // Null when the source's provider is not a plain fake, as with a spherical or unavailable
    // source.
    FakeProvider* fake(const QString& id) { return dynamic_cast<FakeProvider*>(made[id].get()); }
    // Position reports are posted to the main thread. After manual ticks they stay in the queue
    // until this runs.
    void settle() { QCoreApplication::processEvents(); }
    QVariantMap stats() { return session->debugStats(); }
};

TEST(CompositionSession, OpensItsProvidersAndReportsFromTheStart) {
    SessionHarness h;
    // Three sources, of which one can be read, and a requested size of 0 by 1. The size is raised
    // to 2 by 2, the least the session accepts here.
    h.open(plan({{0, 1'000'000, {layer("a#0", "s1", 0, 1'000'000)}}},
                {source("s1"), source("s2", "bogus"), source("s3", "bogus", false)}, 3),
           0, 1);
    EXPECT_EQ(h.session->outputWidth(), 2);
    EXPECT_EQ(h.session->outputHeight(), 2);
    EXPECT_TRUE(h.registry.isRegistered(h.session->textureId()));
    EXPECT_EQ(h.log.matching(QStringLiteral("^session 1: open texture=%1 revision=3 segments=1 sources=3$").arg(h.session->textureId())).size(), 1);
    EXPECT_EQ(h.log.matching("^session 1: provider open s1$").size(), 1);
    // A kind the host does not know reads as a placeholder, as does a source that is not available.
    EXPECT_TRUE(dynamic_cast<PlaceholderProvider*>(h.session->provider("s2").get()));
    EXPECT_TRUE(dynamic_cast<PlaceholderProvider*>(h.session->provider("s3").get()));

    const QVariantMap stats = h.stats();
    // The list is alphabetical because the map sorts its keys. The audio entries that the bridge
    // test finds are absent, as this session runs on host time.
    EXPECT_EQ(QStringList(stats.keys()),
              (QStringList{"activeLayerIds", "audioClock", "boundaryCrossings", "heldFrameTicks", "maxBoundaryIntervalMs",
                           "maxSteadyIntervalMs", "playing", "presentedDurationHistogram", "renderedFrames", "sessionId",
                           "textureId", "timelineUs"}));
    // Creation alone renders nothing under manual ticks, so the counters start at zero and no
    // layer is active.
    EXPECT_EQ(stats["renderedFrames"].toLongLong(), 0);
    EXPECT_EQ(stats["heldFrameTicks"].toLongLong(), 0);
    EXPECT_EQ(stats["boundaryCrossings"].toLongLong(), 0);
    EXPECT_EQ(stats["activeLayerIds"].toList().size(), 0);
    EXPECT_EQ(stats["presentedDurationHistogram"].toString(), "");
    EXPECT_FALSE(stats["audioClock"].toBool());
    EXPECT_TRUE(isCodecValue(stats));
}

TEST(CompositionSession, WithoutACompositorThereIsNoSession) {
    SessionHarness h;
    CompositionMetalCompositor::setPipelineAvailableForTesting(false);
    const auto session = CompositionSession::create(1, plan({}, {source("s1")}), 64, 36, &h.registry, h.options());
    // Restored before the checks, as the switch is static and would otherwise reach later tests.
    CompositionMetalCompositor::setPipelineAvailableForTesting(true);
    // Creation returns null without having registered a texture or made a provider, so the caller
    // has nothing to clean up.
    EXPECT_FALSE(session);
    EXPECT_FALSE(h.registry.isRegistered(1));
    EXPECT_TRUE(h.made.empty());
}

// One update makes three different changes: a new frame rate for "a", a new path for "b", and "c"
// removed. The session must keep the first provider, replace the second and close the third.
TEST(CompositionSession, PlanUpdatesKeepOrReplaceProvidersWhilePlaybackGoesOn) {
    SessionHarness h;
    const auto first = plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a"), source("b"), source("c")});
    h.open(first);
    h.session->play(1'000'000, 1.0);
    h.host.advance(0.5);
    // These pointers keep the old providers alive past the update, so that their closed flags can
    // be read afterwards.
    const auto a = h.session->provider("a"), b = h.session->provider("b"), c = h.session->provider("c");
    h.log.clear();

    auto next = first;
    next.revision = 2;
    // A changed frame rate is no reason to reopen: the same provider object has to remain.
    sourceIn(next, "a").frameRate = 25;
    sourceIn(next, "b").filePath = "/media/elsewhere.mp4";
    std::erase_if(next.sources, [](const CompositionSourceDescriptor& s) { return s.sourceId == "c"; });
    h.session->updatePlan(next);
    EXPECT_EQ(h.session->provider("a"), a);
    EXPECT_NE(h.session->provider("b"), b);
    EXPECT_TRUE(static_cast<FakeProvider*>(b.get())->closed);
    EXPECT_TRUE(static_cast<FakeProvider*>(c.get())->closed);
    EXPECT_FALSE(h.session->provider("c"));
    // Exactly one provider is opened by the update. The log was cleared above, so the opens of the
    // first plan do not count.
    EXPECT_EQ(h.log.matching("provider open").join("|"), "session 1: provider open b");
    EXPECT_EQ(h.log.matching("^session 1: plan updated to revision 2$").size(), 1);
    EXPECT_TRUE(h.session->clock().isPlaying());
    // Started at 1,000,000 and advanced by half a second: the update neither stopped nor moved the
    // clock.
    EXPECT_EQ(h.session->clock().currentTimelineUs(), 1'500'000);

    // A source whose file is found again at the same path is read from then on.
    auto offline = next;
    sourceIn(offline, "a").available = false;
    h.session->updatePlan(offline);
    // Losing availability swaps the reader for a placeholder even though the path is unchanged.
    EXPECT_TRUE(dynamic_cast<PlaceholderProvider*>(h.session->provider("a").get()));
    h.session->updatePlan(next);
    EXPECT_TRUE(dynamic_cast<FakeProvider*>(h.session->provider("a").get()));
}

TEST(CompositionSession, SeekAndOverrideWhilePausedQueueOneTick) {
    SessionHarness h;
    h.open(plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}));
    h.session->renderTick();
    EXPECT_EQ(h.published, 1);
    h.session->seek(2'000'000);
    h.session->seek(2'000'000);
    // Both seeks have queued a tick, but the second finds the same picture, so just one more frame
    // is published.
    EXPECT_EQ(h.session->runQueuedTicks(), 2);
    EXPECT_EQ(h.published, 2);
    // The provider is asked for the exact position. Rounding to a frame is its own affair.
    EXPECT_EQ(h.fake("a")->requests.back(), 2'000'000);

    h.session->setViewportOverride(QString("a"), SphericalViewportPayload{10, 0, 0, 90});
    EXPECT_TRUE(h.session->viewportOverride());
    h.session->setViewportOverride(QString("a"), std::nullopt);
    EXPECT_FALSE(h.session->viewportOverride());
    // Setting and clearing an override each queue a tick, so a paused preview follows without
    // waiting for playback.
    EXPECT_EQ(h.session->runQueuedTicks(), 2);

    // On the render thread: a seek shows its frame long before the next timer tick.
    SessionHarness threaded;
    auto options = threaded.options(false);
    // Ten seconds between timer ticks: a second frame within the one-second limit below can come
    // only from the seek.
    options.tickIntervalUs = 10'000'000;
    threaded.session = CompositionSession::create(1, plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}),
                                                  64, 36, &threaded.registry, options);
    // The first frame comes from the render thread itself, with no call from the test.
    ASSERT_TRUE(testkit::waitUntil([&] { return threaded.published == 1; }, 3000));
    threaded.session->seek(3'000'000);
    ASSERT_TRUE(testkit::waitUntil([&] { return threaded.published == 2; }, 1000));
}

TEST(CompositionSession, AGapShowsOneBlackFrame) {
    SessionHarness h;
    // The segments leave 1,000,000 to 2,000,000 uncovered. Both show source "a".
    h.open(plan({{0, 1'000'000, {layer("a#0", "a", 0, 1'000'000)}}, {2'000'000, 3'000'000, {layer("b#0", "a", 2'000'000, 3'000'000)}}},
                {source("a")}));
    h.session->seek(1'500'000);
    h.session->runQueuedTicks();
    h.session->renderTick();
    h.session->seek(1'600'000);
    h.session->runQueuedTicks();
    // Three ticks at two positions inside the gap publish one black frame between them.
    EXPECT_EQ(h.published, 1);
    EXPECT_EQ(h.session->outputTexture()->latestFrame().pixel(10, 10), bgraPixel(0, 0, 0));
    // The gap's black frame is published but not counted as rendered.
    EXPECT_EQ(h.stats()["renderedFrames"].toLongLong(), 0);
    // A segment includes its start, so this position already shows the second layer and publishes
    // again.
    h.session->seek(2'000'000);
    h.session->runQueuedTicks();
    EXPECT_EQ(h.published, 2);
}

TEST(CompositionSession, PositionsComeAtMostThirtyTimesASecondAlsoWhilePaused) {
    SessionHarness h;
    h.open(plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}));
    // One hundred ticks, 10 ms apart, span one second of host time. With reports at least a
    // thirtieth of a second apart, each waits for the fourth tick, 40 ms, which gives 25. The
    // upper bound of 31 is thirty plus the one at the start.
    for (int i = 0; i < 100; ++i) {
        h.session->renderTick();
        h.host.advance(0.01);
    }
    h.settle();
    EXPECT_GE(h.positions.size(), 25u);
    EXPECT_LE(h.positions.size(), 31u);
    // The session was not started, so reports also flow while paused, marked as not playing.
    EXPECT_FALSE(h.positions.back().second);
}

TEST(CompositionSession, ABlockedMainThreadWhilePlayingIsLoggedOnce) {
    CapturedLog log;
    TextureRegistry registry;
    CompositionSession::Options options;
    // Runs on real time with a real render thread, because a blocked main thread cannot be shown
    // with manual ticks. Forcing host time keeps the test free of a sound device.
    options.forceHostTimeClock = true;
    options.makeProvider = [](const CompositionSourceDescriptor&) { return std::make_shared<FakeProvider>(bgraPixel(9, 9, 9)); };
    auto session = CompositionSession::create(1, plan({{0, 50'000'000, {layer("a#0", "a", 0, 50'000'000)}}}, {source("a")}), 64, 36,
                                              &registry, options);
    ASSERT_TRUE(session);
    int positions = 0;
    session->setPositionCallback([&](int64_t, bool) { ++positions; });
    session->play(0, 1.0);
    // Reports must already be flowing before the block, so that the delay falls between them.
    ASSERT_TRUE(testkit::waitUntil([&] { return positions >= 3; }, 3000));
    // Positions come at 30 a second: the first one posted during the block waits most of it.
    QThread::msleep(300);
    const int before = positions;
    // Lets the queued reports arrive and a few more follow, so that a second stall line would also
    // be caught.
    ASSERT_TRUE(testkit::waitUntil([&] { return positions >= before + 3; }, 3000));
    session->dispose();
    const QStringList stalls = log.matching("^platform/UI thread stall \\d+ms$");
    ASSERT_EQ(stalls.size(), 1) << log.lines().join("\n").toStdString();
    // The fourth word of the line is the duration, such as 267ms, and chopping two characters
    // leaves the number. A block of 300 ms less one report interval of about 33 ms is well above
    // 200; the upper bound leaves room for a slow machine.
    EXPECT_GE(stalls[0].section(' ', 3, 3).chopped(2).toInt(), 200);
    EXPECT_LE(stalls[0].section(' ', 3, 3).chopped(2).toInt(), 1000);
}

// The render side pausing (a slow first decode, no free buffer) while the main thread answers at
// once is not a stall of the main thread.
TEST(CompositionSession, ARenderPauseWithAFreeMainThreadIsNoStall) {
    SessionHarness h;
    h.open(plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}));
    h.session->play(0, 1.0);
    for (int i = 0; i < 3; ++i) {
        h.session->renderTick();
        // Steps of 50 ms are longer than a thirtieth of a second, so each of the three ticks is
        // due a report.
        h.host.advance(0.05);
        h.settle();
        // A condition that is never true turns the wait into 300 ms of running the event loop, so
        // the main thread stays responsive while no tick comes.
        if (i == 1) testkit::waitUntil([] { return false; }, 300);  // no tick for 300 ms, the loop idle
    }
    // Makes sure that reports were delivered, as the absence of a stall line would otherwise prove
    // nothing.
    ASSERT_GE(h.positions.size(), 3u);
    EXPECT_TRUE(h.log.matching("thread stall").isEmpty()) << h.log.lines().join("\n").toStdString();
}

TEST(CompositionSession, DisposeLogsItsHistogramAndUnregistersTheTextureLater) {
    SessionHarness h;
    h.open(plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}));
    // Each tick then yields a new frame time and therefore a publish. Three publishes have two
    // intervals of 16.6 ms between them, hence 16ms:2 in the log.
    h.fake("a")->onGrid = false;
    h.session->play(0, 1.0);
    for (int i = 0; i < 3; ++i) {
        h.session->renderTick();
        h.host.advance(0.0166);
    }
    h.session->seek(100'000);  // queued, but disposal comes first
    const int published = h.published;
    const int64_t textureId = h.session->textureId();
    h.session->dispose();
    // The tick queued by the seek still runs after disposal but must not publish.
    EXPECT_EQ(h.session->runQueuedTicks(), 1);
    EXPECT_EQ(h.published, published);
    EXPECT_EQ(h.log.matching("^session 1: presented-duration histogram 16ms:2$").size(), 1);
    EXPECT_EQ(h.log.lines().last(), "session 1: disposed (texture unregister deferred)");
    EXPECT_TRUE(h.fake("a")->closed);
    EXPECT_TRUE(h.registry.isRegistered(textureId));
    // Sleeps past 300 ms and then runs what has come due, showing that the texture is held for
    // longer than that. It has to be gone within two more seconds.
    QThread::msleep(300);
    h.settle();
    EXPECT_TRUE(h.registry.isRegistered(textureId));
    EXPECT_TRUE(testkit::waitUntil([&] { return !h.registry.isRegistered(textureId); }, 2000));
}

// Reads the number of threads of the whole process from Linux's proc file system. Gives -1 when
// the file or its entry cannot be read. The label is eight characters long, which is what mid(8)
// skips.
int sessionThreadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

// Manual ticks on the test's clock, with the host's own providers.
CompositionSession::Options hostProviderOptions(const ManualClock& host) {
    CompositionSession::Options options;
    // Both the session clock and the host time below read the same manual clock, so a test moves
    // them together.
    options.clock = std::make_shared<HostTimeSessionClock>(host.source());
    options.hostTime = host.source();
    options.manualTicks = true;
    return options;
}

// Sources on a FIFO (a stalled share behaves alike) with the host's own providers: opening, ticking and
// disposing never wait on the path, and every source says once that it cannot be read.
TEST(CompositionSession, SourcesThatWouldBlockNeitherHoldOpeningNorDisposal) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("stalled.mp4"));
    // Opening a FIFO for reading blocks until a writer appears, and none does here. It stands in
    // for a path that does not answer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    CapturedLog log;
    TextureRegistry registry;
    ManualClock host;
    const CompositionSession::Options options = hostProviderOptions(host);
    std::vector<CompositionSourceDescriptor> sources;
    std::vector<CompositionVideoLayer> layers;
    // One source of each kind that reads files in its own way, all on the same FIFO. The layers
    // are stacked by their order in the list, 0 to 2.
    for (const char* kind : {"flat", "goproMaxRaw", "insta360DualFisheye"}) {
        CompositionSourceDescriptor s = source(QString::fromLatin1(kind), kind);
        s.filePath = fifo;
        sources.push_back(s);
        layers.push_back(layer(s.sourceId + "#0", s.sourceId, 0, 5'000'000, int(layers.size())));
    }
    auto session = CompositionSession::create(1, plan({{0, 5'000'000, layers}}, sources), 64, 36, &registry, options);
    ASSERT_TRUE(session);
    session->play(0, 1.0);
    session->renderTick();
    // One failure line is awaited for each of the three sources. It arrives from outside the tick,
    // which has already returned.
    ASSERT_TRUE(testkit::waitUntil([&] { return log.matching("^provider .+: reader open failed: cannot read .+").size() >= 3; }))
        << log.lines().join("\n").toStdString();
    // Ticks once more with the failures known, then disposes. A blocking call in either would hang
    // the test here.
    session->renderTick();
    session->dispose();
}

// A plan's sources share the decode workers: two thousand clips add no thread of their own.
TEST(CompositionSession, ManySourcesShareAFewDecodeThreads) {
    TextureRegistry registry;
    ManualClock host;
    const CompositionSession::Options options = hostProviderOptions(host);
    std::vector<CompositionSourceDescriptor> sources;
    std::vector<CompositionSegment> segments;
    // Clips of one second lie end to end, each with its own source, up to 2,000 seconds. The first
    // tick therefore has just one of them on screen.
    for (int i = 0; i < 2000; ++i) {
        sources.push_back(source(QStringLiteral("s%1").arg(i)));
        const int64_t start = int64_t(i) * 1'000'000;
        segments.push_back({start, start + 1'000'000, {layer(QStringLiteral("l%1").arg(i), sources.back().sourceId, start, start + 1'000'000)}});
    }
    // The count covers the process, threads of earlier tests included, so the check is on the
    // difference.
    const int before = sessionThreadCount();
    auto session = CompositionSession::create(1, plan(segments, sources), 64, 36, &registry, options);
    ASSERT_TRUE(session);
    session->renderTick();
    EXPECT_LT(sessionThreadCount() - before, 100);  // a thread per clip would add 2000
    session->dispose();
}

// --- the tick ---

TEST(RenderTick, PausesAtThePlanEndOnce) {
    SessionHarness h;
    h.open(plan({{0, 10'000'000, {layer("a#0", "a", 0, 10'000'000)}}}, {source("a")}));
    // Starts 10 ms before the end and advances 20 ms, so the tick finds the clock past it.
    h.session->play(9'990'000, 1.0);
    h.host.advance(0.02);
    h.session->renderTick();
    EXPECT_FALSE(h.session->clock().isPlaying());
    // The end is exclusive, so the clock stops on the last microsecond inside the plan, 9,999,999.
    // From there a later tick does not count as reaching the end again, and the line is logged
    // once.
    EXPECT_EQ(h.session->clock().currentTimelineUs(), 9'999'999);
    h.host.advance(0.1);
    h.session->renderTick();
    EXPECT_EQ(h.log.matching("^session 1: reached plan end, pausing$").size(), 1);
    h.settle();
    ASSERT_FALSE(h.positions.empty());
    // The UI has to learn of the stop: the last report carries the final position and playing as
    // false.
    EXPECT_EQ(h.positions.back(), std::make_pair(int64_t(9'999'999), false));
}

TEST(RenderTick, MusicAfterTheLastVideoPlaysOverBlackToTheTimelinesEnd) {
    // One second of video, then music on to 3 s: the plan the editor sends for it.
    Timeline timeline;
    // One clip of 1000 ms under audio of 3000 ms. The plan comes from the real builder, so how it
    // sets the end beyond the last picture is tested too.
    timeline.videoClips = {testkit::videoClip(QStringLiteral("a"), 0, 0, 1000)};
    timeline.audioClips = {testkit::audioClip(QStringLiteral("music"), 0, 3000)};
    const CompositionPlan built = buildCompositionPlan({{QStringLiteral("asset"), testkit::mediaAsset(QStringLiteral("asset"))}},
                                                       ProjectCanvas{}, TimelineResolver(timeline), 1, {});
    SessionHarness h;
    h.open(built);
    h.session->play(0, 1.0);
    h.session->renderTick();
    EXPECT_NE(h.session->outputTexture()->latestFrame().pixel(10, 10), bgraPixel(0, 0, 0));

    // Past the video the clock runs on and the picture goes black.
    h.host.advance(1.5);
    // At 1.5 s there is no video, but the plan goes on to 3 s, so the tick must neither stop the
    // clock nor keep showing the last picture.
    h.session->renderTick();
    EXPECT_TRUE(h.session->clock().isPlaying());
    EXPECT_EQ(h.session->outputTexture()->latestFrame().pixel(10, 10), bgraPixel(0, 0, 0));
    EXPECT_TRUE(h.log.matching("reached plan end").empty());

    // A seek there and Play plays on from there, to the end of the music.
    h.session->pause();
    h.session->seek(2'000'000);
    h.session->runQueuedTicks();
    // Play without a time continues from the current position, the 2,000,000 just sought.
    h.session->play(std::nullopt, 1.0);
    h.host.advance(0.5);
    h.session->renderTick();
    EXPECT_TRUE(h.session->clock().isPlaying());
    EXPECT_GE(h.session->clock().currentTimelineUs(), 2'500'000);
    // 2,500,000 plus 600,000 passes the end at 3,000,000, so the clock is pulled back to
    // 2,999,999. The single log line shows that the end was not reported earlier, at the end of
    // the video.
    h.host.advance(0.6);
    h.session->renderTick();
    EXPECT_FALSE(h.session->clock().isPlaying());
    EXPECT_EQ(h.session->clock().currentTimelineUs(), 2'999'999);
    EXPECT_EQ(h.log.matching("^session 1: reached plan end, pausing$").size(), 1);
}

TEST(RenderTick, SourceTimesAndQuarterTurns) {
    CompositionVideoLayer l = layer("a#0", "a", 2'000'000, 3'000'000);
    l.sourceStartUs = 500'000;
    // A time before the layer's start maps backwards: 500,000 + (1,900,000 - 2,000,000) = 400,000,
    // which lets frames be asked for ahead of the cut. The middle argument caps the result, as
    // with 300,000 in the next line, and 0 means no cap. Results below zero become 0.
    EXPECT_EQ(CompositionSession::layerSourceUs(l, 0, 1'900'000), 400'000);
    EXPECT_EQ(CompositionSession::layerSourceUs(l, 300'000, 1'900'000), 300'000);
    EXPECT_EQ(CompositionSession::layerSourceUs(l, 0, 1'900'000), 400'000);
    EXPECT_EQ(CompositionSession::layerSourceUs(l, 0, 0), 0);

    struct Case {
        int container, user, turns;
    };
    // Container and user rotation are added and counted in quarter turns, without wrapping: 270 +
    // 90 gives 4 and -90 gives -1. Less than a quarter is dropped, so 45 gives 0 and 90 with 45
    // gives 1.
    for (const Case c : {Case{270, 90, 4}, Case{0, -90, -1}, Case{0, 45, 0}, Case{90, 45, 1}}) {
        CompositionPlan p = plan({}, {source("a")});
        sourceIn(p, "a").containerRotation = c.container;
        CompositionVideoLayer turned = layer("a#0", "a", 0, 1);
        turned.transform.userRotation = c.user;
        EXPECT_EQ(CompositionSession::layerQuarterTurns(turned, p), c.turns) << c.container << " " << c.user;
    }
    // What the compositor draws: four turns are none, minus one is three.
    CompositionMetalCompositor compositor;
    WritableBgraFrameBuffer out(16, 16);
    for (const auto& [turns, drawn] : {std::pair{4, 0}, std::pair{-1, 3}}) {
        ASSERT_TRUE(compositor.composite({CompositorLayerInput{solid(bgraPixel(1, 2, 3)), turns, {}, 1.0, 0, 0}}, out,
                                         CompositorTransitionState::neutral()));
        EXPECT_EQ(compositor.lastUniforms().layers[0].quarterTurns, drawn);
    }
}

TEST(RenderTick, PublishesOnlyWhenThePictureChanges) {
    SessionHarness h;
    auto p = plan({{0, 5'000'000, {layer("a#0", "s", 0, 5'000'000)}}, {5'000'000, 6'000'000, {layer("p#0", "ph", 5'000'000, 6'000'000)}}},
                  {source("s", "stitchedEquirectangular"), source("ph", "placeholder")});
    // Two opacities so close that they count as the same picture. Together with the frame grid
    // they make the move to 10,000 us a change in time alone.
    p.segments[0].videoLayers[0].opacity.points = {{0, 0.5001}, {10'000, 0.5004}};
    h.open(p);
    h.session->renderTick();
    h.session->renderTick();
    EXPECT_EQ(h.published, 1);
    h.session->seek(10'000);  // the same frame, opacity 0.5004
    h.session->runQueuedTicks();
    EXPECT_EQ(h.published, 1);
    // The source frame stays the same, but the new yaw alters what is drawn from it, so the
    // viewport has to be part of the comparison.
    h.session->setViewportOverride(QString("s"), SphericalViewportPayload{30, 0, 0, 90});
    h.session->runQueuedTicks();
    EXPECT_EQ(h.published, 2);
    EXPECT_EQ(h.session->outputTexture()->latestFrame().pixel(32, 18) >> 16 & 0xff, 15u);  // yaw 30 at opacity one half

    // Placeholders only: an empty key never matches, so every tick composes black again.
    h.session->seek(5'500'000);
    h.session->runQueuedTicks();
    h.session->renderTick();
    // Two published before, and one more for each of the two ticks at this position.
    EXPECT_EQ(h.published, 4);
}

TEST(RenderTick, HeldLayersPublishNothingAndAreLoggedSparingly) {
    SessionHarness h;
    h.open(plan({{0, 5'000'000, {layer("a#0", "a", 0, 5'000'000)}}}, {source("a")}));
    // Set before the first tick, so the session has not had a frame to show.
    h.fake("a")->held = true;
    for (int i = 0; i <= 10; ++i) {
        h.session->renderTick();
        h.host.advance(0.1);
    }
    h.settle();
    EXPECT_EQ(h.published, 0);
    // The loop ticks eleven times, from 0 to 10, and each tick is counted as held even where it
    // logs nothing.
    EXPECT_EQ(h.stats()["heldFrameTicks"].toLongLong(), 11);
    const QStringList holds = h.log.matching("^session 1: HOLD layer=a#0 requested=0us provider\\[fake\\]$");
    // Eleven held ticks over one second give two or three lines, so the message is spaced out by
    // time and not written per tick. The requested time stays 0 because the session is paused.
    EXPECT_GE(holds.size(), 2);
    EXPECT_LE(holds.size(), 3);
    // Missing pictures must not silence the position reports.
    EXPECT_GE(h.positions.size(), 5u);
}

TEST(RenderTick, ACrossfadeWithAHeldIncomingLayerDrawsTheOutgoingOneAlone) {
    SessionHarness h;
    auto p = plan({{0, 1'000'000, {layer("a#0", "a", 0, 1'000'000), layer("b#0", "b", 0, 1'000'000, 1)}}}, {source("a"), source("b")});
    // A constant opacity of one half on the outgoing layer gives a known result: red 200 drawn at
    // 0.5 over black is 100.
    p.segments[0].videoLayers[0].opacity.points = {{0, 0.5}, {1'000'000, 0.5}};
    p.transitions.push_back(CompositionTransition{"t1", CompositionTransitionKind::crossDissolve, "a#0", "b#0", 0, 1'000'000});
    h.open(p);
    h.fake("b")->held = true;
    h.session->renderTick();
    EXPECT_EQ(h.published, 1);
    // A layer without a frame is not listed as active.
    EXPECT_EQ(h.stats()["activeLayerIds"].toList(), QVariantList{"a#0"});
    const uint32_t pixel = h.session->outputTexture()->latestFrame().pixel(32, 18);
    EXPECT_NEAR(int(pixel >> 16 & 0xff), 100, 2);
    // Green and blue are zero, so nothing of the green source "b" was mixed in and the dissolve
    // itself was left out.
    EXPECT_EQ(pixel & 0xffff, 0u);
}

TEST(RenderTick, TransitionStates) {
    CompositionTransition wipe{"t", CompositionTransitionKind::wipe, "a#0", "b#0", 0, 1'000'000, CompositionProgressCurve::linear,
                               {{"direction", "left"}, {"softness", 0.25}}};
    // The second argument lists the layers being drawn, in order, and the third is the timeline
    // position, here at progress 0. The feather is a quarter of the softness, 0.25 / 4 = 0.0625.
    // The edge starts one feather before the picture and ends one after it, at 1.0625, so the soft
    // band is fully outside at both ends.
    auto at0 = CompositionSession::transitionState(wipe, {"a#0", "b#0"}, 0);
    EXPECT_EQ(at0.state.blendMode, CompositorTransitionState::wipe);
    EXPECT_DOUBLE_EQ(at0.state.wipeFeather, 0.0625);
    EXPECT_DOUBLE_EQ(at0.state.wipeEdge, -0.0625);
    EXPECT_EQ(at0.state.directionCode, 1);
    // The index of the incoming layer within the list passed in, not its zIndex.
    EXPECT_EQ(at0.state.incomingIndex, 1);
    EXPECT_DOUBLE_EQ(CompositionSession::transitionState(wipe, {"a#0", "b#0"}, 1'000'000).state.wipeEdge, 1.0625);
    // With the incoming layer absent there is nothing to wipe to, so the state falls back to
    // neutral.
    EXPECT_EQ(CompositionSession::transitionState(wipe, {"a#0"}, 0).state, CompositorTransitionState::neutral());

    CompositionTransition push{"t", CompositionTransitionKind::push, "a#0", "b#0", 0, 1'000'000, CompositionProgressCurve::linear,
                               {{"direction", "left"}}};
    // At 250,000 of 1,000,000 the progress is 0.25. Pushing left moves the outgoing layer by -0.25
    // of the width and the incoming one follows at 1 - 0.25 = 0.75. The move is carried by offsets
    // alone, so the blend state stays neutral.
    const auto pushed = CompositionSession::transitionState(push, {"a#0", "b#0"}, 250'000);
    EXPECT_EQ(pushed.drawOffsets[0], std::make_pair(-0.25, 0.0));
    EXPECT_EQ(pushed.drawOffsets[1], std::make_pair(0.75, 0.0));
    EXPECT_EQ(pushed.state, CompositorTransitionState::neutral());

    CompositionTransition additive{"t", CompositionTransitionKind::additiveDissolve, "a#0", "b#0", 0, 1'000'000};
    // As with the wipe, a missing incoming layer means no special blending.
    EXPECT_EQ(CompositionSession::transitionState(additive, {"a#0"}, 0).state.blendMode, 0);
    EXPECT_EQ(CompositionSession::transitionState(additive, {"a#0", "b#0"}, 0).state.blendMode, CompositorTransitionState::additive);
    CompositionTransition white{"t", CompositionTransitionKind::dipToWhite, "a#0", "b#0", 0, 1'000'000};
    const auto dip = CompositionSession::transitionState(white, {"a#0", "b#0"}, 0).state;
    EXPECT_EQ(std::make_tuple(dip.dipRed, dip.dipGreen, dip.dipBlue), std::make_tuple(1.0, 1.0, 1.0));
}

TEST(RenderTick, BoundaryCrossingsAndPresentationIntervals) {
    // Intervals fall into the nearby named bucket: 16.6 into 16 and 18 into 20. Long ones, such as
    // 250, are gathered at 100.
    EXPECT_EQ(CompositionSession::histogramBucket(16.6), 16);
    EXPECT_EQ(CompositionSession::histogramBucket(18), 20);
    EXPECT_EQ(CompositionSession::histogramBucket(250), 100);

    SessionHarness h;
    h.open(plan({{0, 1'000'000, {layer("a#0", "a", 0, 1'000'000)}},
                 {1'000'000, 3'000'000, {layer("a#1", "a", 1'000'000, 3'000'000), layer("b#0", "b", 1'000'000, 3'000'000, 1)}}},
                {source("a"), source("b")}));
    h.fake("a")->onGrid = false;
    h.fake("b")->onGrid = false;
    // 983,300 plus one step of 16,700 is exactly 1,000,000, so the second tick is the first of the
    // new segment.
    h.session->play(983'300, 1.0);
    h.session->renderTick();
    h.host.advance(0.0167);
    h.session->renderTick();  // at 1,000,000
    EXPECT_EQ(h.stats()["boundaryCrossings"].toLongLong(), 1);
    // Layers are listed by id from the lowest up, and the interval is the time since the frame
    // before the cut.
    EXPECT_EQ(h.log.matching("^session 1: boundary crossed at \\d+us interval=16.7ms layers=\\[\"a#1\", \"b#0\"\\]$").size(), 1);
    // 72 steps of 16.7 ms make 1,202 ms, enough to pass the one-second mark after which the worst
    // interval is logged.
    for (int i = 0; i < 72; ++i) {  // 1.2 s of steady frames
        h.host.advance(0.0167);
        h.session->renderTick();
    }
    const QStringList post = h.log.matching("^session 1: post-boundary 1s worst=16.7ms$");
    EXPECT_EQ(post.size(), 1);
    EXPECT_NEAR(h.stats()["maxBoundaryIntervalMs"].toDouble(), 16.7, 0.01);
    // The 74 ticks have 73 intervals between them. The one across the boundary is reported as
    // maxBoundaryIntervalMs, and the histogram holds the other 72.
    EXPECT_EQ(h.stats()["presentedDurationHistogram"].toString(), "16ms:72");
}

TEST(RenderTick, PrewarmBoostsUpcomingSourcesAndSparesSphericalOnes) {
    SessionHarness h;
    auto p = plan({{0, 1'500'000, {layer("a#0", "a", 0, 1'500'000)}},
                   {1'500'000, 3'000'000, {layer("c#0", "c", 1'500'000, 3'000'000)}},
                   {3'000'000, 4'000'000, {layer("s#0", "s", 3'000'000, 4'000'000)}}},
                  {source("a"), source("c"), source("s", "stitchedEquirectangular")});
    // Gives "c" a source start other than zero, so the prewarm request can be seen to aim at the
    // clip's first frame and not at the file's.
    p.segments[1].videoLayers[0].sourceStartUs = 700'000;
    h.open(p);
    // From here "c" begins in 0.3 s and the spherical source in 1.8 s. Both are near enough to be
    // prepared, while "a" is on screen.
    h.session->seek(1'200'000);
    h.session->runQueuedTicks();
    FakeProvider* c = h.fake("c");
    EXPECT_TRUE(c->boost);
    const auto coverages = c->coveragesCopy();
    ASSERT_FALSE(coverages.empty());
    // The request starts at the layer's sourceStartUs and is not urgent, so it can give way to the
    // picture being shown.
    EXPECT_EQ(coverages.back().sourceUs, 700'000);
    EXPECT_EQ(coverages.back().windowUs, 1'300'000);
    EXPECT_FALSE(coverages.back().urgent);
    EXPECT_FALSE(h.fake("a")->boost);
    EXPECT_EQ(h.fake("a")->coveragesCopy().back().windowUs, 1'300'000);  // the tick's own request

    auto* spherical = dynamic_cast<SphericalFrameProvider*>(h.made["s"].get());
    // Requests made to the spherical provider reach its front lens, where the fake records them.
    auto* lens = dynamic_cast<FakeProvider*>(spherical->front().get());
    const auto urgentCount = [&] {
        int n = 0;
        // Counts only urgent requests with the prewarm window of 1,300,000, leaving other calls to
        // the lens out.
        for (const auto& cv : lens->coveragesCopy()) n += cv.urgent && cv.windowUs == 1'300'000;
        return n;
    };
    EXPECT_EQ(urgentCount(), 1);
    // The session is paused, so advancing the host clock leaves the position alone and just tests
    // the spacing of requests: none after 0.2 s, a second one by 0.6 s.
    h.host.advance(0.2);
    h.session->renderTick();
    EXPECT_EQ(urgentCount(), 1);
    h.host.advance(0.4);
    h.session->renderTick();
    EXPECT_EQ(urgentCount(), 2);

    h.session->seek(1'500'000);
    h.session->runQueuedTicks();
    // At 1,500,000 "c" is the layer on screen and no longer upcoming, so its boost is taken back.
    EXPECT_FALSE(c->boost);
}

}  // namespace
}  // namespace kestrovan
