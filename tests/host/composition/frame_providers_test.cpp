/*
 * Checks how video frames are queued, decoded ahead, paired and rendered for a composition. The
 * first tests drive a FlatProviderQueue by hand with invented times and clock values, so its
 * decisions show without threads or files. The fixture's tests run real providers over generated
 * clips: coverage is asked for, the decode work is waited for, then the frame is taken, and
 * results are read from pixels, the queue's debug text and captured log lines. The spherical tests
 * feed a front and a back lens into a recording renderer or a real one. Limits that hold for the
 * whole process are set in a child process.
 */
#include "host/composition/composition_log.h"
#include "host/composition/flat_asset_reader_provider.h"
#include "host/composition/flat_provider_queue.h"
#include "host/composition/spherical_frame_provider.h"

#include "tests/support/composition_test_support.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace kestrovan {
namespace {

// A pixel is one 32-bit value with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so
// 0xff0000 gives 255 here and 0 from the other two helpers.
int redInFrameProviders(uint32_t p) { return int(p >> 16 & 0xff); }
int greenInFrameProviders(uint32_t p) { return int(p >> 8 & 0xff); }
int blueInFrameProviders(uint32_t p) { return int(p & 0xff); }

using testkit::CapturedLog;
using testkit::ManualClock;

// The pixel buffer stays empty because the queue tests look at times and generations alone.
ProviderFrame frameAt(int64_t us, uint64_t generation = 1) { return ProviderFrame{us, BgraFrameBuffer(), generation}; }

// Puts a queue in the state a finished prime leaves: a reader, frames of the queue's own
// generation, and the head at the first frame. With no times given the head keeps its default, and
// a test that needs a held frame sets it afterwards.
FlatProviderQueue readingQueue(std::vector<int64_t> queued, uint64_t generation = 1) {
    FlatProviderQueue q;
    q.hasReader = true;
    q.generation = generation;
    for (int64_t us : queued) q.frames.push_back(frameAt(us, generation));
    if (!queued.empty()) q.queueHeadUs = queued.front();
    return q;
}

// Lists the waiting frames without taking any, so a test can see what takeFrame removed.
std::vector<int64_t> queuedTimes(const FlatProviderQueue& q) {
    std::vector<int64_t> out;
    for (const ProviderFrame& f : q.frames) out.push_back(f.sourceUs);
    return out;
}

// A frame is due up to half a frame ahead of the request, and half of 33,333 is 16,666. At 40,000
// the bound is 56,666, so 33,333 is the newest due frame, 0 is dropped as older and 66,666 stays
// queued.
TEST(FlatProviderQueue, HandsOutTheNewestDueFrame) {
    FlatProviderQueue q = readingQueue({0, 33'333, 66'666});
    EXPECT_EQ(q.takeFrame(40'000)->sourceUs, 33'333);
    EXPECT_EQ(queuedTimes(q), std::vector<int64_t>{66'666});
    EXPECT_EQ(q.heldFrame->sourceUs, 33'333);
    EXPECT_EQ(q.takeFrame(40'000)->sourceUs, 33'333);  // held

    FlatProviderQueue later = readingQueue({0, 33'333, 66'666});
    EXPECT_EQ(later.takeFrame(50'000)->sourceUs, 66'666);  // 66,666 ≤ 50,000 + 16,666
    EXPECT_TRUE(later.frames.empty());

    // After a seek to 60,000 the reader starts at 80,000: taken early when nothing of this generation is held.
    FlatProviderQueue seek = readingQueue({80'000, 113'333}, 2);
    seek.heldFrame = frameAt(1'000'000, 1);
    // 80,000 lies beyond 60,000 + 16,666, so the due rule alone would give nothing. The held frame
    // is of generation 1 while the queue is at 2, so it does not count as something to show.
    EXPECT_EQ(seek.takeFrame(60'000)->sourceUs, 80'000);
    FlatProviderQueue heldNear = readingQueue({80'000}, 2);
    // This held frame is of the queue's own generation, so it is served although it lies 20,000
    // after the request, and the early frame at 80,000 is left in place.
    heldNear.heldFrame = frameAt(40'000, 2);
    EXPECT_EQ(heldNear.takeFrame(20'000)->sourceUs, 40'000);  // the held frame serves; nothing removed
    EXPECT_EQ(heldNear.frames.size(), 1u);

    FlatProviderQueue empty = readingQueue({}, 3);
    empty.heldFrame = frameAt(1'000'000, 3);
    // A held frame stands in for a limited time: 400,000 after its own time it still serves,
    // 600,000 after it no longer does.
    EXPECT_EQ(empty.takeFrame(1'400'000)->sourceUs, 1'000'000);
    EXPECT_FALSE(empty.takeFrame(1'600'000));
    empty.heldFrame = frameAt(1'000'000, 2);
    EXPECT_FALSE(empty.takeFrame(1'000'000));  // an older generation never returns

    // Both a queued and a held frame match the request here, so the empty answer can come from the
    // closed flag alone.
    FlatProviderQueue closed = readingQueue({0});
    closed.heldFrame = frameAt(0);
    closed.closed = true;
    EXPECT_FALSE(closed.takeFrame(0));
}

TEST(FlatProviderQueue, ChoosesReprimeReasons) {
    FlatProviderQueue q = readingQueue({0, 33'333, 66'666, 100'000});
    // The newest queued frame is at 100,000. The first request is 1,000,000 past it, inside the
    // window of 1,300,000; the next is 2,000,000 past it and counts as a jump.
    EXPECT_FALSE(q.reprimeReason(1'100'000, 1'300'000));
    EXPECT_EQ(q.reprimeReason(2'100'000, 1'300'000), QStringLiteral("forward-jump"));
    q.readerExhausted = true;
    EXPECT_FALSE(q.reprimeReason(2'100'000, 1'300'000));  // the queued frames are the last ones

    FlatProviderQueue back = readingQueue({1'000'000});
    // Two frames of slack are allowed before the head: 1,000,000 − 66,666 = 933,334 is still
    // covered, and one microsecond earlier is not.
    EXPECT_FALSE(back.reprimeReason(1'000'000 - 2 * 33'333, 100'000));
    EXPECT_EQ(back.reprimeReason(1'000'000 - 2 * 33'333 - 1, 100'000), QStringLiteral("backward"));

    FlatProviderQueue drained = readingQueue({});
    // With nothing queued, the held frame decides. It covers 5,500,000, half a second on, but not
    // 7,000,000, which is two seconds on with a window of one. Once it is reset, even its own time
    // calls for a new reader.
    drained.heldFrame = frameAt(5'000'000);
    EXPECT_FALSE(drained.reprimeReason(5'500'000, 1'000'000));  // still reading
    drained.readerExhausted = true;
    EXPECT_FALSE(drained.reprimeReason(5'500'000, 1'000'000));
    EXPECT_EQ(drained.reprimeReason(7'000'000, 1'000'000), QStringLiteral("exhausted"));
    drained.heldFrame.reset();
    EXPECT_EQ(drained.reprimeReason(5'000'000, 1'000'000), QStringLiteral("exhausted"));

    // A queue that never had a reader gives the reason "closed", so this is also the reason logged
    // for a provider's very first prime.
    EXPECT_EQ(FlatProviderQueue{}.reprimeReason(0, 0), QStringLiteral("closed"));
}

TEST(FlatProviderQueue, RateLimitsAndGuardsReprimes) {
    // Two non-urgent requests 0.2 s apart: one re-prime.
    FlatProviderQueue q = readingQueue({0, 33'333});
    q.lastPrimeHostSeconds = 10;
    // The last prime was ten seconds ago on this clock, so the rate limit does not apply. The
    // decision carries the state from before the prime (head 0, newest 33,333) for the log,
    // together with the new generation, 2.
    auto first = q.ensureCoverage(5'000'000, 100'000, false, 20.0);
    EXPECT_EQ(first.action, FlatProviderQueue::Coverage::reprime);
    EXPECT_EQ(first.reason, QStringLiteral("forward-jump"));
    EXPECT_EQ(first.previousHeadUs, 0);
    EXPECT_EQ(first.newestUs, 33'333);
    EXPECT_EQ(first.generation, 2u);
    // The test plays the decode side by hand. If the pending target stayed set, or the reader
    // stayed missing, the next requests would be judged by those and not by the rate limit.
    q.hasReader = true;  // the prime installed its reader
    q.pendingPrimeTargetUs.reset();
    q.frames.push_back(frameAt(5'000'000, 2));
    // 9,000,000 is far past the queued 5,000,000, so a re-prime is wanted, but the last one was
    // 0.2 s ago. An urgent request at the same moment is not held back.
    EXPECT_EQ(q.ensureCoverage(9'000'000, 100'000, false, 20.2).action, FlatProviderQueue::Coverage::nothing);
    EXPECT_EQ(q.ensureCoverage(9'000'000, 100'000, true, 20.2).action, FlatProviderQueue::Coverage::reprime);

    // A pending prime near the request waits for it.
    FlatProviderQueue pending = readingQueue({});
    // With no reader, the pending target decides: a request 10,000 away, inside the window of
    // 50,000, waits for it, while one 100,000 away starts a prime of its own.
    pending.hasReader = false;
    pending.pendingPrimeTargetUs = 1'000'000;
    EXPECT_EQ(pending.ensureCoverage(1'010'000, 50'000, true, 1).action, FlatProviderQueue::Coverage::nothing);
    EXPECT_EQ(pending.ensureCoverage(1'100'000, 50'000, true, 1).action, FlatProviderQueue::Coverage::reprime);

    // An empty prime is not retried at its place, elsewhere only after a second, and a request well
    // before it clears the record.
    FlatProviderQueue failed = readingQueue({});
    failed.readerExhausted = true;
    failed.failedPrimeTargetUs = 10'000'000;
    failed.lastFailedPrimeHostSeconds = 50;
    // Ten seconds have passed since the failure, so it is the place and not the pause that blocks
    // this one. The next two are 500,000 away and differ in time alone: 0.5 s after the failure is
    // too soon, 1.5 s is enough.
    EXPECT_EQ(failed.ensureCoverage(10'010'000, 100'000, true, 60).action, FlatProviderQueue::Coverage::nothing);
    EXPECT_EQ(failed.ensureCoverage(10'500'000, 100'000, true, 50.5).action, FlatProviderQueue::Coverage::nothing);
    EXPECT_EQ(failed.ensureCoverage(10'500'000, 100'000, true, 51.5).action, FlatProviderQueue::Coverage::reprime);
    FlatProviderQueue earlier = readingQueue({});
    earlier.readerExhausted = true;
    earlier.failedPrimeTargetUs = 10'000'000;
    earlier.lastFailedPrimeHostSeconds = 50;
    // Just 0.1 s after the failure the pause would still block a prime. Lying two seconds before
    // the failed place lifts it, since a file that has nothing at 10,000,000 may well have frames
    // at 8,000,000.
    EXPECT_EQ(earlier.ensureCoverage(8'000'000, 100'000, true, 50.1).action, FlatProviderQueue::Coverage::reprime);
    EXPECT_FALSE(earlier.failedPrimeTargetUs);

    // Refills start at four queued frames or fewer, one at a time.
    FlatProviderQueue refill = readingQueue({0, 1, 2, 3, 4});
    EXPECT_EQ(refill.ensureCoverage(0, 100'000, true, 1).action, FlatProviderQueue::Coverage::nothing);
    refill.frames.pop_back();
    EXPECT_EQ(refill.ensureCoverage(0, 100'000, true, 1).action, FlatProviderQueue::Coverage::decode);
    // The call before this marked a decode as scheduled, so the same short queue does not ask for
    // a second one until that mark is cleared.
    EXPECT_EQ(refill.ensureCoverage(0, 100'000, true, 1).action, FlatProviderQueue::Coverage::nothing);

    // Eight queued frames are above the refill mark of four, so coverage alone would not start a
    // decode here; raising the depth to 16 does.
    FlatProviderQueue boost = readingQueue({0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(boost.setQueueBoost(true));
    EXPECT_EQ(boost.decodeAheadDepth(), 16);
    // Clearing the mark by hand means a decode already under way cannot be why the second call
    // answers false: the boost was on already, so nothing changed. Switching it off asks for no
    // decode either.
    boost.decodeScheduled = false;
    EXPECT_FALSE(boost.setQueueBoost(true));
    EXPECT_FALSE(boost.setQueueBoost(false));
}

// Generated media, made once: testsrc clips at 30 and 25 fps, two-stream files, the lens pair of an
// Insta360 recording, a 2:1 clip, a sound-only file and a clip cut at half its size.
class FrameProvidersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One directory serves every test of the suite, so files that tests add later, such as the
        // FIFOs, need names of their own. TearDownTestSuite deletes it.
        dir_ = new testkit::ScopedSupportDir();
        // The default size is 160x90, which is why the tests sample the pixel at (80, 45): it is
        // the centre of the picture.
        const auto colour = [](const char* c, const char* size = "160x90", const char* rate = "30", const char* d = "2") {
            return QStringLiteral("color=c=%1:s=%2:r=%3:d=%4").arg(c, size, rate, d);
        };
        // A key frame at least every 15 frames means a jump into the clip decodes from at most
        // half a second earlier. The faststart flag moves the index to the front, which the cut
        // copy below depends on.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=640x360:r=30:d=3", "-c:v", "libx264", "-g",
                                              "15", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path("clip30.mp4")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=s=640x360:r=25:d=2", "-c:v", "libx264", "-g",
                                              "15", "-pix_fmt", "yuv420p", path("clip25.mp4")}));
        // Stream 0 is red and stream 1 blue, and the partner file made next is green, so the
        // colour of a frame tells which lens it came from. The container is named outright because
        // the insv ending does not tell ffmpeg which one to write.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", colour("red"), "-f", "lavfi", "-i", colour("blue"), "-map",
                                              "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mp4",
                                              path("VID_20240101_120000_00_001.insv")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", colour("green"), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                              "-f", "mp4", path("VID_20240101_120000_10_001.insv")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", colour("red"), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                              path("single.mp4")}));
        // Yellow is high in both red and green, so it cannot be mistaken for the plain red clips.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", colour("yellow", "256x128"), "-c:v", "libx264",
                                              "-pix_fmt", "yuv420p", path("stitched.mp4")}));
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", path("sound.m4a")}));
        QFile whole(path("clip30.mp4"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        ASSERT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));  // the index first: a cut file still opens
        QFile cut(path("cut.mp4"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // The index survives whole and still lists all three seconds of frames, but the picture
        // data it points to stops partway.
        cut.write(bytes.left(bytes.size() / 2));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString path(const QString& name) { return dir_->filePath(name); }

    // Every provider made here has the id s1, which the log patterns in the tests rely on, and
    // reads its time from the fixture's clock.
    std::unique_ptr<FlatAssetReaderProvider> provider(const QString& file, double rate = 30, int track = 0) {
        return std::make_unique<FlatAssetReaderProvider>(QStringLiteral("s1"), path(file), rate, track,
                                                         FlatAssetReaderProvider::Options{clock_.source()});
    }

    // One tick: coverage, then (after the decode work has run) the frame.
    static std::optional<ProviderFrame> settle(FlatAssetReaderProvider& p, int64_t t, int64_t window = 1'300'000) {
        // Without the wait between these two calls, the frame found would depend on how far the
        // decode thread had got. Taking the frame also removes it and older ones from the queue,
        // which the counts in the tests allow for.
        p.ensureCoverage(t, window);
        p.waitForDecodeQueue();
        return p.frame(t);
    }

    static testkit::ScopedSupportDir* dir_;
    // Tests step over the pauses between primes by advancing this clock, so they need not sleep.
    ManualClock clock_;
    CapturedLog log_;
};

testkit::ScopedSupportDir* FrameProvidersTest::dir_ = nullptr;

TEST_F(FrameProvidersTest, FrameDurationsAndTracks) {
    struct Case {
        double rate;
        int64_t durationUs;
    };
    // The duration is a million divided by the rate, without the fraction: 1,000,000 / 59.94 =
    // 16,683.35 gives 16,683. Rates of 0 and 1 are not taken at their word and give the length of
    // a frame at 30 per second.
    for (const Case& c : {Case{30, 33'333}, Case{25, 40'000}, Case{1, 33'333}, Case{0, 33'333}, Case{59.94, 16'683}}) {
        EXPECT_EQ(provider("clip30.mp4", c.rate)->frameDurationUs(), c.durationUs) << c.rate;
    }
    const auto centre = [](const ProviderFrame& f) { return f.pixelBuffer.pixel(80, 45); };
    const auto second = provider("VID_20240101_120000_00_001.insv", 30, 1);
    const auto first = settle(*second, 0);
    ASSERT_TRUE(first);
    // The bounds are loose because converting to YUV and compressing shift the colours a little.
    EXPECT_GT(blueInFrameProviders(centre(*first)), 200);
    EXPECT_LT(redInFrameProviders(centre(*first)), 60);
    // Track 1 does not exist in this file, and a flat provider then reads the first video stream
    // instead of failing.
    const auto fallback = provider("single.mp4", 30, 1);
    const auto only = settle(*fallback, 0);
    ASSERT_TRUE(only);
    EXPECT_GT(redInFrameProviders(centre(*only)), 200);
}

TEST_F(FrameProvidersTest, ServesDecodedFramesInOrderAndPrimesOnTheFrameOnScreen) {
    const auto p = provider("clip30.mp4");
    const auto f0 = settle(*p, 0);
    ASSERT_TRUE(f0);
    EXPECT_EQ(f0->sourceUs, 0);
    EXPECT_EQ(f0->pixelBuffer.width(), 640);
    EXPECT_EQ(f0->pixelBuffer.height(), 360);
    EXPECT_EQ(f0->generation, 1u);
    EXPECT_EQ(p->frame(40'000)->sourceUs, 33'333);
    EXPECT_EQ(p->frame(50'000)->sourceUs, 66'666);
    EXPECT_EQ(p->frame(50'000)->sourceUs, 66'666);
    // Eight frames were decoded, numbers 0 to 7. Three have been handed out, so 3 to 7 remain, and
    // frame 7 lies at 7/30 s = 233,333.
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("newest=233333 count=5")));

    ASSERT_EQ(log_.matching("^provider s1: primed gen 1 at 0us openLatency=\\d+ms$").size(), 1) << log_.lines().join("\n").toStdString();
    // The values are those from before the prime, so -1 for the newest frame means that nothing
    // was queued.
    ASSERT_EQ(log_.matching("^provider s1: reprime reason=closed requested=0us queueHead=0us newest=-1us$").size(), 1);

    // A jump well past the window re-primes on the frame on screen at the new time.
    const auto jumped = settle(*p, 1'010'000, 100'000);
    ASSERT_TRUE(jumped);
    // Frame 30 is on screen from 1,000,000 to 1,033,333, so a prime at 1,010,000 has to begin with
    // it and not with the next one.
    EXPECT_EQ(jumped->sourceUs, 1'000'000);
    EXPECT_EQ(jumped->generation, 2u);
    EXPECT_EQ(log_.matching("^provider s1: reprime reason=forward-jump requested=1010000us queueHead=0us newest=233333us$").size(), 1)
        << log_.lines().join("\n").toStdString();
    EXPECT_EQ(log_.matching("^provider s1: primed gen 2 at 1010000us openLatency=\\d+ms$").size(), 1);

    // Playing on: the queue refills and the frames follow one another.
    int64_t last = jumped->sourceUs;
    // Each step is a third of a microsecond shorter than a frame, so the request drifts by about
    // ten microseconds over the loop, well within the half frame allowed below.
    for (int64_t t = 1'033'333; t < 2'000'000; t += 33'333) {
        const auto f = settle(*p, t);
        ASSERT_TRUE(f) << t;
        EXPECT_GE(f->sourceUs, last);
        EXPECT_LE(std::llabs(f->sourceUs - t), 16'667) << t;
        last = f->sourceUs;
    }
    // Still the two primes from above: playing forward is served by refills on the same reader.
    EXPECT_EQ(log_.matching("reprime").size(), 2);

    // The head is the time that was asked for, 1,010,000, and not that of the first frame,
    // 1,000,000; the backward check below is measured from it. A value of -1 means none, here for
    // a pending and a failed prime.
    const QRegularExpression state(
        "^id=s1 head=1010000 newest=\\d+ count=\\d+ exhausted=false pending=-1 held=\\d+ gen=2 readerNil=false failedPrime=-1$");
    EXPECT_TRUE(state.match(p->debugQueueState()).hasMatch()) << p->debugQueueState().toStdString();

    // Backward: more than two frames before the oldest one.
    const auto back = settle(*p, 200'000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sourceUs, 200'000);
    EXPECT_EQ(log_.matching("reprime reason=backward requested=200000us").size(), 1);
}

// A prime overtaken by a newer one while it opens its reader steps aside; the newer prime serves.
TEST_F(FrameProvidersTest, APrimeOvertakenWhileOpeningStepsAside) {
    // The decode thread's first look at the clock waits until the test has asked for the second prime.
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    const std::thread::id testThread = std::this_thread::get_id();
    auto now = clock_.now;
    // The provider's clock function may be copied, so the flag is shared: whichever copy is called
    // first on the decode side uses it up.
    auto first = std::make_shared<std::atomic<bool>>(true);
    FlatAssetReaderProvider p(QStringLiteral("s1"), path("clip30.mp4"), 30, 0,
                              FlatAssetReaderProvider::Options{[=] {
                                  // The test thread must never wait here, since it is the one that
                                  // releases the promise. The exchange lets a single decode-side
                                  // call block, so the second prime runs freely.
                                  if (std::this_thread::get_id() != testThread && first->exchange(false)) release.wait();
                                  return now->load();
                              }});
    p.ensureCoverage(0, 100'000, true);
    // Urgent, and a million away from the pending target with a window of 100,000, so neither the
    // rate limit nor the waiting prime holds it back. Both requests are in before the first prime
    // may go on.
    p.ensureCoverage(1'000'000, 100'000, true);
    released->set_value();
    // Waiting on another thread lets the test set a limit of ten seconds and report a stuck queue
    // by name.
    auto draining = std::async(std::launch::async, [&p] { p.waitForDecodeQueue(); });
    ASSERT_EQ(draining.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the decode queue is stuck";
    const auto frame = p.frame(1'000'000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->generation, 2u);
    EXPECT_EQ(frame->sourceUs, 1'000'000);
}

TEST_F(FrameProvidersTest, APrimePastTheEndIsNotRepeated) {
    const auto p = provider("clip30.mp4");
    // The clip is three seconds long, so a prime at five seconds opens the file and finds no
    // frame.
    EXPECT_FALSE(settle(*p, 5'000'000));
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("failedPrime=5000000")));
    EXPECT_FALSE(settle(*p, 5'000'000));
    EXPECT_FALSE(settle(*p, 5'010'000));
    // The one re-prime is the first request's own. The repeats, at the same place and 10,000
    // beyond it, added none.
    EXPECT_EQ(log_.matching("reprime").size(), 1);
    // Elsewhere past the end: only a second after the failure.
    EXPECT_FALSE(settle(*p, 6'000'000));
    EXPECT_EQ(log_.matching("reprime").size(), 1);
    clock_.advance(1.1);
    EXPECT_FALSE(settle(*p, 6'000'000));
    EXPECT_EQ(log_.matching("reprime").size(), 2);
    // Two seconds earlier (inside the file) clears the record.
    const auto inside = settle(*p, 2'000'000 - 33'333 * 3);
    // The request was for 1,900,001, far before the failed 6,000,000, and the clock has not moved
    // since that failure, so it is being earlier, not the pause, that lets the prime through.
    ASSERT_TRUE(inside);
    EXPECT_EQ(log_.matching("reprime reason=backward").size(), 1) << log_.lines().join("\n").toStdString();
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("failedPrime=-1")));
}

TEST_F(FrameProvidersTest, BoostDeepensTheQueueAndCloseEndsEverything) {
    const auto p = provider("clip30.mp4");
    const auto held = settle(*p, 0);
    ASSERT_TRUE(held);
    p->waitForDecodeQueue();
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("count=7")));  // eight decoded, one handed out
    // No coverage is asked for between the two counts, so switching the boost on must start the
    // decoding itself.
    p->setQueueBoost(true);
    p->waitForDecodeQueue();
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("count=16"))) << p->debugQueueState().toStdString();
    p->setQueueBoost(false);
    p->waitForDecodeQueue();
    // Frames already decoded are kept when the boost ends.
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("count=16")));

    p->close();
    EXPECT_FALSE(p->frame(0));
    // The frame handed out before closing is not served from the held place either, and the
    // coverage request that follows does not open the file again.
    EXPECT_FALSE(p->frame(held->sourceUs));
    p->ensureCoverage(0, 100'000);
    p->waitForDecodeQueue();
    EXPECT_FALSE(p->frame(0));
}

TEST_F(FrameProvidersTest, FilesWithoutPicturesNeverYieldAndSayItOnce) {
    struct Case {
        const char* file;
        const char* line;
    };
    for (const Case& c : {Case{"sound.m4a", "^provider s1: no video track$"},
                          Case{"missing.mp4", "^provider s1: reader open failed: .+"}}) {
        const auto p = provider(c.file);
        // The sound file opens but has no picture stream, while the missing file fails to open.
        // Five ticks at different times must still leave a single line for each.
        for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(settle(*p, tick * 33'333)) << c.file;
        EXPECT_EQ(log_.matching(c.line).size(), 1) << c.file << "\n" << log_.lines().join("\n").toStdString();
    }
}

TEST_F(FrameProvidersTest, ACutFileEndsWhereItsDataEnds) {
    const auto p = provider("cut.mp4");
    int64_t last = -1;
    for (int64_t t = 0; t < 3'000'000; t += 33'333) {
        const auto f = settle(*p, t);
        // Requests past the cut give nothing, so the newest frame seen is kept. It must lie well
        // inside the clip: after the first 0.3 s, and short of the end that the index states.
        if (f) last = std::max(last, f->sourceUs);
    }
    EXPECT_GT(last, 300'000);
    EXPECT_LT(last, 2'900'000);
    EXPECT_TRUE(p->debugQueueState().contains(QStringLiteral("exhausted=true")) ||
                p->debugQueueState().contains(QStringLiteral("failedPrime=")))
        << p->debugQueueState().toStdString();
}

TEST_F(FrameProvidersTest, TwentyFiveFramesASecond) {
    const auto p = provider("clip25.mp4", 25);
    const auto f = settle(*p, 50'000);  // the reader starts at the frame on screen then
    ASSERT_TRUE(f);
    // At 25 frames a second, the frame at 40,000 stays on screen until 80,000 and so covers
    // 50,000.
    EXPECT_EQ(f->sourceUs, 40'000);
    EXPECT_EQ(p->frame(80'000)->sourceUs, 80'000);
    // Half a frame is 20,000 here. 99,999 + 20,000 falls one short of 120,000, and 100,000 +
    // 20,000 just reaches it.
    EXPECT_EQ(p->frame(99'999)->sourceUs, 80'000);
    EXPECT_EQ(p->frame(100'000)->sourceUs, 120'000);  // due once at most half a frame ahead
}

// A lens whose next frame the test sets.
class ScriptedLens : public DecodeAheadFrameProvider {
public:
    using DecodeAheadFrameProvider::ensureCoverage;
    // Declaring this overload hides the base class's others of the same name, which the using line
    // brings back.
    void ensureCoverage(int64_t, int64_t, bool urgent) override {
        ++coverageCalls;
        lastUrgent = urgent;
    }
    // The requested time is ignored, so whatever the provider under test pairs, reuses or refuses
    // is its own decision.
    std::optional<ProviderFrame> frame(int64_t) override {
        ++frameCalls;
        return closed ? std::nullopt : next;
    }
    void setQueueBoost(bool on) override { boost = on; }
    void close() override { closed = true; }
    QString debugQueueState() const override { return QStringLiteral("scripted"); }

    std::optional<ProviderFrame> next;
    int coverageCalls = 0, frameCalls = 0;
    bool lastUrgent = false, boost = false, closed = false;
};

// Records what it was asked to draw and answers as told.
class ScriptedRenderer : public SphericalFrameRenderer {
public:
    struct Call {
        BgraFrameBuffer front, back;
        SphericalViewportPayload viewport;
        QSize size;
    };
    // The provider takes ownership of the renderer, so the list of calls is shared and the test
    // can go on reading it.
    explicit ScriptedRenderer(std::shared_ptr<std::vector<Call>> calls, bool succeed = true)
        : calls_(std::move(calls)), succeed_(succeed) {}
    bool render(const BgraFrameBuffer& front, const BgraFrameBuffer& back, WritableBgraFrameBuffer& destination,
                const SphericalViewportPayload& viewport) override {
        // Recorded before the outcome is decided, so failed renders count as calls too.
        calls_->push_back({front, back, viewport, QSize(destination.width(), destination.height())});
        if (succeed_) destination.fill(bgraPixel(9, 9, 9));
        return succeed_;
    }

private:
    std::shared_ptr<std::vector<Call>> calls_;
    bool succeed_;
};

BgraFrameBuffer tinyFrame() {
    WritableBgraFrameBuffer f(4, 2);
    f.fill(bgraPixel(1, 2, 3));
    return std::move(f).publish();
}

TEST(SphericalFrameProvider, PairsLensesAndCachesItsLastRender) {
    CapturedLog log;
    auto front = std::make_shared<ScriptedLens>();
    auto back = std::make_shared<ScriptedLens>();
    auto calls = std::make_shared<std::vector<ScriptedRenderer::Call>>();
    SphericalFrameProvider p("s1", 33'333, front, back, std::make_unique<ScriptedRenderer>(calls), QSize(64, 36));
    EXPECT_EQ(p.debugQueueState(), QStringLiteral("front{scripted} back{scripted} cached=-1"));

    front->next = ProviderFrame{1'000'000, tinyFrame(), 1};
    back->next = ProviderFrame{1'040'000, tinyFrame(), 1};
    // The two lenses are 40,000 apart, more than one frame of 33,333, and are not shown together.
    // The 20,000 used next is close enough.
    EXPECT_FALSE(p.frame(1'000'000));  // not paired, nothing rendered before
    EXPECT_EQ(back->frameCalls, 1);
    EXPECT_TRUE(calls->empty());

    back->next = ProviderFrame{1'020'000, tinyFrame(), 1};
    const auto first = p.frame(1'000'000);
    ASSERT_TRUE(first);
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ(calls->at(0).size, QSize(64, 36));
    EXPECT_EQ(calls->at(0).viewport, SphericalViewportPayload{});
    // The result carries the front lens's time, not the back's 1,020,000.
    EXPECT_EQ(first->sourceUs, 1'000'000);
    EXPECT_EQ(p.debugQueueState(), QStringLiteral("front{scripted} back{scripted} cached=1000000"));

    const auto again = p.frame(1'000'000);
    // Same frames and same view, so the earlier render is handed out again without a call.
    EXPECT_EQ(calls->size(), 1u);
    EXPECT_EQ(again->pixelBuffer, first->pixelBuffer);

    // Unpaired now: the last render stands in within half a second of the request.
    back->next = ProviderFrame{1'100'000, tinyFrame(), 1};
    front->next = ProviderFrame{1'033'333, tinyFrame(), 1};
    // The lenses are now 66,667 apart. The last render is from 1,000,000, so it serves at
    // 1,400,000 but not at 1,600,000; 1,500,000, exactly half a second on, still counts when the
    // back lens has nothing.
    EXPECT_EQ(p.frame(1'400'000)->pixelBuffer, first->pixelBuffer);
    EXPECT_FALSE(p.frame(1'600'000));
    back->next.reset();
    EXPECT_EQ(p.frame(1'500'000)->pixelBuffer, first->pixelBuffer);

    back->next = ProviderFrame{1'000'000, tinyFrame(), 1};
    front->next = ProviderFrame{1'000'000, tinyFrame(), 1};
    SphericalViewportPayload wider;
    wider.fovDeg = 91;
    p.setViewport(wider);
    const auto widened = p.frame(1'000'000);
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ(calls->at(1).viewport.fovDeg, 91);
    // The scripted renderer fills every picture with the same colour, so buffers compare by which
    // one they are and not by their pixels. That makes this a proof of a new render.
    EXPECT_FALSE(widened->pixelBuffer == first->pixelBuffer);

    front->next = ProviderFrame{1'000'000, tinyFrame(), 2};  // re-primed: same time, same view
    const auto reprimed = p.frame(1'000'000);
    EXPECT_EQ(calls->size(), 3u);
    // The back frame is still of generation 1, so the result takes its generation from the front
    // lens.
    EXPECT_EQ(reprimed->generation, 2u);

    p.ensureCoverage(5, 10);
    EXPECT_EQ(front->coverageCalls, 1);
    EXPECT_EQ(back->coverageCalls, 1);
    // The call above names no urgency, and the lens is still told that it is urgent.
    EXPECT_TRUE(front->lastUrgent);
    p.setQueueBoost(true);
    EXPECT_TRUE(front->boost && back->boost);

    EXPECT_TRUE(p.beginPrewarm(10.0));
    // Prewarms are granted at most every half second. The refused call does not restart the
    // interval: 10.5 counts from 10.0, not from 10.4.
    EXPECT_FALSE(p.beginPrewarm(10.4));
    EXPECT_TRUE(p.beginPrewarm(10.5));

    p.close();
    EXPECT_TRUE(front->closed && back->closed);
    // Closing also ends the use of the cached render, which would otherwise match this time.
    EXPECT_FALSE(p.frame(1'000'000));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(SphericalFrameProvider, FailedRendersAreLoggedAndFallBack) {
    CapturedLog log;
    auto front = std::make_shared<ScriptedLens>();
    auto calls = std::make_shared<std::vector<ScriptedRenderer::Call>>();
    // A provider without a back lens renders from the front alone, so each request below does
    // reach the renderer.
    SphericalFrameProvider p("s1", 33'333, front, nullptr, std::make_unique<ScriptedRenderer>(calls, false), QSize(32, 18));
    EXPECT_EQ(p.debugQueueState(), QStringLiteral("front{scripted} back{none} cached=-1"));
    front->next = ProviderFrame{0, tinyFrame(), 1};
    EXPECT_FALSE(p.frame(0));
    EXPECT_FALSE(p.frame(0));
    // A failed render is not cached, so the second request for the same frame tries again and logs
    // again.
    EXPECT_EQ(calls->size(), 2u);
    EXPECT_EQ(log.matching("^spherical s1: reframe render failed$").size(), 2);

    SphericalFrameProvider noRenderer("s2", 33'333, front, nullptr, nullptr, QSize(32, 18));
    // The front lens still has its frame, so here the failure comes from having no renderer.
    EXPECT_FALSE(noRenderer.frame(0));
    EXPECT_EQ(log.matching("^spherical s2: reframe render failed$").size(), 1);

    PlaceholderProvider placeholder("s3");
    placeholder.ensureCoverage(0, 0);
    for (int64_t t : {int64_t(-1), int64_t(0), int64_t(10'000'000)}) EXPECT_FALSE(placeholder.frame(t));
}

TEST(SphericalFrameProvider, FixedCalibrationAndRenderSizes) {
    EXPECT_EQ(SphericalFrameProvider::fixedCalibration(), (FisheyeCalibrationPayload{0.529, 102, 0.1, -1}));
    EXPECT_EQ(SphericalFrameProvider::renderSizeForOutputWidth(1280), QSize(1280, 720));
    EXPECT_EQ(SphericalFrameProvider::renderSizeForOutputWidth(1920), QSize(1920, 1080));
    // Heights follow from 16:9, as 1280 × 9 / 16 = 720, and a wider output does not raise the
    // render size above 1920 × 1080.
    EXPECT_EQ(SphericalFrameProvider::renderSizeForOutputWidth(3840), QSize(1920, 1080));
}

// The lenses a source kind reads, seen through the frames its renderer is handed.
TEST_F(FrameProvidersTest, SphericalSourcesFindTheirBackLens) {
    struct Case {
        const char* name;
        const char* kind;
        const char* file;
        std::optional<QString> paired;
        bool hasBack;
        int backRed, backGreen, backBlue;
    };
    // The file with two streams appears under several kinds, so the expected back lens depends on
    // the kind and the paired path and not on the file alone. The stitched case leaves its second
    // stream unused. Ffmpeg's "green" is half bright, hence 128.
    const Case cases[] = {
        {"paired file", "insta360DualFisheye", "VID_20240101_120000_00_001.insv",
         path("VID_20240101_120000_10_001.insv"), true, 0, 128, 0},
        {"second stream", "insta360DualFisheye", "VID_20240101_120000_00_001.insv", QString(), true, 0, 0, 255},
        {"front alone", "insta360DualFisheye", "single.mp4", std::nullopt, false, 0, 0, 0},
        {"gopro two streams", "goproMaxRaw", "VID_20240101_120000_00_001.insv", std::nullopt, true, 0, 0, 255},
        {"stitched", "stitchedEquirectangular", "VID_20240101_120000_00_001.insv", std::nullopt, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CompositionSourceDescriptor source;
        source.sourceId = QStringLiteral("s1");
        source.sourceKind = fromName<CompositionSourceKind>(c.kind).value();
        source.filePath = path(c.file);
        source.pairedLensPath = c.paired;
        auto calls = std::make_shared<std::vector<ScriptedRenderer::Call>>();
        SphericalFrameProvider::Options options;
        options.renderSize = QSize(64, 36);
        options.hostTime = clock_.source();
        options.renderer = std::make_unique<ScriptedRenderer>(calls);
        SphericalFrameProvider p(source, std::move(options));
        p.ensureCoverage(0, 1'300'000);
        for (const auto& lens : {p.front(), p.back()}) {
            // A source may have no back lens at all; the cast then gives null and the wait is
            // skipped.
            if (auto* flat = dynamic_cast<FlatAssetReaderProvider*>(lens.get())) flat->waitForDecodeQueue();
        }
        // Whether a second stream is there is learnt by reading the file, on the decode workers.
        EXPECT_EQ(p.back() && !p.back()->hasNoStream(), c.hasBack) << c.name;
        ASSERT_TRUE(p.frame(0)) << c.name;
        ASSERT_EQ(calls->size(), 1u) << c.name;
        const ScriptedRenderer::Call& call = calls->front();
        EXPECT_GT(redInFrameProviders(call.front.pixel(80, 45)), 200) << c.name;
        // With no back lens the renderer is still called and is handed a null back buffer. The
        // check stops the test here so that pixels are not read from the wrong kind of buffer.
        ASSERT_EQ(call.back.isNull(), !c.hasBack) << c.name;
        if (c.hasBack) {
            const uint32_t px = call.back.pixel(80, 45);
            EXPECT_NEAR(redInFrameProviders(px), c.backRed, 40) << c.name;
            EXPECT_NEAR(greenInFrameProviders(px), c.backGreen, 40) << c.name;
            EXPECT_NEAR(blueInFrameProviders(px), c.backBlue, 40) << c.name;
        }
    }
}

TEST_F(FrameProvidersTest, SphericalSourcesRenderWithTheHostsRenderers) {
    CompositionSourceDescriptor stitched;
    stitched.sourceId = QStringLiteral("s1");
    stitched.sourceKind = CompositionSourceKind::stitchedEquirectangular;
    stitched.filePath = path("stitched.mp4");
    // Leaving the renderer null in the options makes the provider choose one for the source kind,
    // unlike the constructor that takes the lenses, where null means none.
    SphericalFrameProvider p(stitched, {QSize(64, 36), clock_.source(), nullptr});
    p.ensureCoverage(0, 1'300'000);
    static_cast<FlatAssetReaderProvider*>(p.front().get())->waitForDecodeQueue();
    const auto f = p.frame(0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pixelBuffer.width(), 64);
    EXPECT_GT(redInFrameProviders(f->pixelBuffer.pixel(32, 18)), 200);
    EXPECT_GT(greenInFrameProviders(f->pixelBuffer.pixel(32, 18)), 200);

    // A GoPro MAX file with one stream has no bottom: every request fails and says so.
    CompositionSourceDescriptor gopro = stitched;
    gopro.sourceKind = CompositionSourceKind::goproMaxRaw;
    gopro.filePath = path("single.mp4");
    SphericalFrameProvider max(gopro, {QSize(64, 36), clock_.source(), nullptr});
    max.ensureCoverage(0, 1'300'000);
    static_cast<FlatAssetReaderProvider*>(max.front().get())->waitForDecodeQueue();
    static_cast<FlatAssetReaderProvider*>(max.back().get())->waitForDecodeQueue();
    // The back lens exists as an object, since the provider cannot know before reading that its
    // stream is missing. Once that is known, the debug text below shows it as none.
    EXPECT_TRUE(max.back()->hasNoStream());
    EXPECT_FALSE(max.frame(0));
    EXPECT_FALSE(max.frame(0));
    EXPECT_EQ(log_.matching("^spherical s1: reframe render failed$").size(), 2);
    EXPECT_TRUE(max.debugQueueState().startsWith(QStringLiteral("front{id=s1#front head=0 ")));
    EXPECT_TRUE(max.debugQueueState().endsWith(QStringLiteral("} back{none} cached=-1")));
    max.close();
    EXPECT_FALSE(max.frame(0));
}

// Paths from a project or plan that would block an opener (a FIFO) or name a protocol: the sources
// stay empty, say so once, and neither creating nor closing them waits on the path.
TEST_F(FrameProvidersTest, PathsThatBlockOrNameAProtocolNeverOpen) {
    const QString fifo = path("fifo.mp4");
    // Opening a FIFO for reading blocks until someone writes to it, and nobody does here, so a
    // provider that simply opened the path would hang in the wait below.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The last two are forms that FFmpeg reads as protocols: standard input, and several files
    // joined into one. The clip named in the second does exist, so the refusal has to come from
    // the form of the path.
    for (const QString& name : {fifo, QStringLiteral("pipe:0"), QStringLiteral("concat:%1|%1").arg(path("clip30.mp4"))}) {
        SCOPED_TRACE(name.toStdString());
        // A log of its own for each path, so the count of one below is not mixed with lines from
        // the path before.
        CapturedLog log;
        FlatAssetReaderProvider flat(QStringLiteral("s1"), name, 30, 0, FlatAssetReaderProvider::Options{clock_.source()});
        EXPECT_FALSE(settle(flat, 0));
        EXPECT_EQ(log.matching("^provider s1: reader open failed: cannot read .+").size(), 1)
            << log.lines().join("\n").toStdString();

        for (const char* kind : {"goproMaxRaw", "insta360DualFisheye"}) {
            CompositionSourceDescriptor source;
            source.sourceId = QStringLiteral("s2");
            source.sourceKind = fromName<CompositionSourceKind>(kind).value();
            source.filePath = name;
            SphericalFrameProvider spherical(source, {QSize(64, 36), clock_.source(), nullptr});
            spherical.ensureCoverage(0, 1'300'000);
            for (const auto& lens : {spherical.front(), spherical.back()})
                static_cast<FlatAssetReaderProvider*>(lens.get())->waitForDecodeQueue();
            EXPECT_FALSE(spherical.frame(0)) << kind;
        }
    }
}

// A file that cannot be opened is not opened again at every tick: like a prime that found nothing, it is
// not tried again at the same place, and elsewhere only after a pause.
TEST_F(FrameProvidersTest, AnUnreadableFileIsNotOpenedAgainAtEveryTick) {
    QFile damaged(path("damaged.mp4"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Plain filler without any movie structure: the file can be read but not opened as a video.
    // The other name, gone.mp4, is never made.
    damaged.write(QByteArray(64 * 1024, 'x'));
    damaged.close();
    // Each prime raises the generation, so this number tells how often the provider has tried the
    // file. It gives -1 if the debug text has no such field.
    const auto generationOf = [](const FlatAssetReaderProvider& p) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("gen=(\\d+)")).match(p.debugQueueState());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    for (const QString& name : {QStringLiteral("damaged.mp4"), QStringLiteral("gone.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        const auto p = provider(name);
        for (int tick = 0; tick < 10; ++tick) {
            EXPECT_FALSE(settle(*p, 0));
            // Ten ticks of 0.033 s add up to 0.33 s, so the request at 500,000 is still inside the
            // one-second pause. The further second below takes it past.
            clock_.advance(0.033);
        }
        EXPECT_EQ(generationOf(*p), 1) << p->debugQueueState().toStdString();
        EXPECT_FALSE(settle(*p, 500'000));  // elsewhere, but within the pause
        EXPECT_EQ(generationOf(*p), 1);
        clock_.advance(1.0);
        EXPECT_FALSE(settle(*p, 500'000));
        EXPECT_EQ(generationOf(*p), 2);
    }
}

// The path is looked at and opened on a decode worker, never on the thread that makes, ticks or closes
// the provider: with the only worker held up (as by an open blocked on a stalled share), all of that
// returns, and the FIFO's refusal is said only once the worker gets to it.
TEST_F(FrameProvidersTest, NothingIsOpenedOnTheCallersThread) {
    const QString fifo = path("held.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pool = DecodeWorkerPool::create(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto holder = pool->makeStrand();
    // Takes up the pool's only worker until the promise is set, so nothing else posted to this
    // pool can run before then.
    holder->post([released] { released.wait(); });
    {
        FlatAssetReaderProvider held(QStringLiteral("s1"), fifo, 30, 0,
                                     FlatAssetReaderProvider::Options{.hostTime = clock_.source(), .workers = pool});
        held.ensureCoverage(0, 1'300'000);
        EXPECT_FALSE(held.frame(0));
        // False means here that the file has not been looked at yet, not that a stream was found.
        EXPECT_FALSE(held.hasNoStream());
        EXPECT_TRUE(log_.matching("^provider s1: (reader open failed|no video track).*").isEmpty()) << log_.lines().join("\n").toStdString();
    }  // closing returns with the worker still held
    FlatAssetReaderProvider later(QStringLiteral("s2"), fifo, 30, 0,
                                  FlatAssetReaderProvider::Options{.hostTime = clock_.source(), .workers = pool});
    later.ensureCoverage(0, 1'300'000);
    // This must come before the wait: with the worker still held, the wait for the decode queue
    // would never end.
    release.set_value();
    later.waitForDecodeQueue();
    EXPECT_EQ(log_.matching("^provider s2: reader open failed: cannot read .+").size(), 1)
        << log_.lines().join("\n").toStdString();
}

// The process's address space in use now (VmSize), in bytes.
rlim_t addressSpaceInUse() {
    // The kernel gives the figure in kilobytes, hence the factor of 1024. A result of 0 means that
    // it could not be read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:")) return rlim_t(line.mid(7).trimmed().split(' ').first().toLongLong()) * 1024;
    return 0;
}

// Memory running out on a decode thread (here: an 8192 × 8192 grey movie, within the size limit, whose
// BGRA frame no longer fits under an address-space limit) ends that source without a frame; the
// program goes on, and another source still plays. Run in a child process of its own, since the
// limit holds for the whole process.
TEST_F(FrameProvidersTest, RunningOutOfMemoryOnADecodeThreadEndsThatSourceOnly) {
    // In this style the child starts the test program afresh and runs this test again up to the
    // exit check, instead of forking a process whose other threads are gone. The media are
    // therefore made again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=8192x8192:r=1:d=1", "-pix_fmt", "gray",
                                          "-c:v", "png", "-f", "mov", path("big.mov")}));
    const auto decodeOnce = [this](const QString& file) {
        // Each call has its own provider and a pool of one worker. A single codec thread keeps
        // further stacks and buffers out of the memory being counted.
        FlatAssetReaderProvider p(QStringLiteral("s1"), path(file), 1, 0,
                                  FlatAssetReaderProvider::Options{.hostTime = clock_.source(), .codecThreads = 1,
                                                                   .workers = DecodeWorkerPool::create(1)});
        return settle(p, 0).has_value();
    };
    const auto child = [&] {
        // Shows first that the file decodes at all, so a failure under the limit can be put down
        // to the limit. Each step has its own exit code, which tells where the child stopped.
        if (!decodeOnce(QStringLiteral("big.mov"))) std::_Exit(3);  // decodes without the limit
        // The frame has 8192 × 8192 = 67,108,864 pixels. In grey that is 64 MiB and fits into the
        // 192 MiB left; at four bytes a pixel the BGRA frame needs 256 MiB and does not.
        const rlimit limit{addressSpaceInUse() + 192 * 1024 * 1024, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
        if (decodeOnce(QStringLiteral("big.mov"))) std::_Exit(5);
        if (!decodeOnce(QStringLiteral("clip30.mp4"))) std::_Exit(6);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A movie stating frames larger than any screen needs is refused before a frame is decoded.
TEST_F(FrameProvidersTest, FramesBeyondTheSizeLimitEndTheSourceWithAFailure) {
    // 16,400 × 16 is just 262,400 pixels, so it is the limit of 16,384 on a side that refuses this
    // file and not the pixel count.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16400x16:r=1:d=1", "-c:v", "png", "-f",
                                          "mov", path("wide.mov")}));
    const auto p = provider("wide.mov");
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(settle(*p, tick * 33'333));
    // A refused movie is reported in the same way as one without a picture stream, and the three
    // ticks log the reason once.
    EXPECT_TRUE(p->hasNoStream());
    EXPECT_EQ(log_.matching("^provider s1: reader open failed: the frames are larger than 16384 × 16384 or 64 megapixels$").size(), 1)
        << log_.lines().join("\n").toStdString();
}

}  // namespace
}  // namespace kestrovan
