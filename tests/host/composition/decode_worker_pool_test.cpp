#include "host/composition/decode_worker_pool.h"

#include "tests/support/composition_test_support.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include <QFile>

#include <sys/resource.h>

namespace kestrovan {
namespace {

// A gate a test opens once: items wait on it to stand for an open blocked on a slow file.
struct DecodePoolGate {
    std::promise<void> opened;
    std::shared_future<void> waitable = opened.get_future().share();
    void open() { opened.set_value(); }
    void wait() const { waitable.wait(); }
};

TEST(DecodeWorkerPool, ManyStrandsShareAFewWorkersAndKeepTheirOrder) {
    const auto pool = DecodeWorkerPool::create(3);
    ASSERT_EQ(pool->workerCount(), 3);
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::vector<std::vector<int>> seen(200);
    std::vector<std::unique_ptr<DecodeWorkerPool::Strand>> strands;
    std::atomic<bool> overlapped{false};  // an item ran out of its strand's order
    for (int s = 0; s < 200; ++s) {
        strands.push_back(pool->makeStrand());
        for (int i = 0; i < 5; ++i) {
            strands.back()->post([&, s, i] {
                std::lock_guard guard(lock);
                threads.insert(std::this_thread::get_id());
                if (!seen[size_t(s)].empty() && seen[size_t(s)].back() != i - 1) overlapped = true;
                seen[size_t(s)].push_back(i);
            });
        }
    }
    for (const auto& strand : strands) strand->drain();
    EXPECT_LE(threads.size(), 3u);
    EXPECT_FALSE(overlapped);
    for (const auto& items : seen) EXPECT_EQ(items, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DecodeWorkerPool, ClosingNeverWaitsForABlockedItemAndDropsTheWaitingOnes) {
    const auto pool = DecodeWorkerPool::create(1);
    DecodePoolGate gate;
    std::atomic<bool> started{false}, blockedFinished{false}, droppedRan{false};
    auto blocked = pool->makeStrand();
    blocked->post([&] {
        started = true;
        gate.wait();
        blockedFinished = true;
    });
    blocked->post([&] { droppedRan = true; });
    ASSERT_TRUE(testkit::waitUntil([&] { return started.load(); }));

    // The order work waits in: plain posts in turn, an urgent one ahead of them.
    std::vector<QString> order;
    std::mutex orderLock;
    auto first = pool->makeStrand(), second = pool->makeStrand(), urgent = pool->makeStrand();
    first->post([&] { std::lock_guard g(orderLock); order.push_back(QStringLiteral("first")); });
    second->post([&] { std::lock_guard g(orderLock); order.push_back(QStringLiteral("second")); });
    urgent->post([&] { std::lock_guard g(orderLock); order.push_back(QStringLiteral("urgent")); }, true);

    blocked.reset();  // returns with its item still inside
    EXPECT_FALSE(blockedFinished);
    gate.open();
    first->drain();
    second->drain();
    urgent->drain();
    EXPECT_TRUE(blockedFinished);
    EXPECT_FALSE(droppedRan);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("urgent"), QStringLiteral("first"), QStringLiteral("second")}));
}

TEST(DecodeWorkerPool, AFailingItemEndsThatItemOnly) {
    testkit::CapturedLog log;
    const auto pool = DecodeWorkerPool::create(1);
    auto strand = pool->makeStrand();
    std::atomic<int> ran{0};
    strand->post([] { throw std::bad_alloc(); });
    strand->post([] { throw std::runtime_error("damaged stream"); });
    strand->post([&] { ++ran; });
    strand->drain();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(log.matching("^decode work failed: .*").size(), 2) << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.matching("^decode work failed: damaged stream$").size(), 1);
}

// Threads that cannot be made (the address space is used up: no room for a thread's stack) leave a pool
// with the workers that did start, or none, whose strands drop their work: making a pool never throws
// out of the channel handler that opens a session, and the program's pool is made again later. Run in a child process, since the limit holds for the
// whole process.
TEST(DecodeWorkerPool, ThreadsThatCannotBeMadeLeaveASmallerPool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) std::_Exit(3);
        rlim_t inUse = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:")) inUse = rlim_t(line.mid(7).trimmed().split(' ').first().toLongLong()) * 1024;
        const rlimit limit{inUse + 2 * 1024 * 1024, RLIM_INFINITY};  // far less than one thread's stack
        if (inUse == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
        const auto pool = DecodeWorkerPool::create(4);
        if (pool->workerCount() != 0 || DecodeWorkerPool::shared()->workerCount() != 0) std::_Exit(5);
        auto strand = pool->makeStrand();
        bool ran = false;
        strand->post([&] { ran = true; });
        strand->drain();
        if (ran) std::_Exit(6);
        // Once threads can be made again, the program's pool is made anew rather than left empty.
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &unlimited) != 0) std::_Exit(7);
        std::_Exit(DecodeWorkerPool::shared()->workerCount() >= 2 ? 0 : 8);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrovan
