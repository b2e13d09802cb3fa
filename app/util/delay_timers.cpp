/*
 * Turns one-shot Qt timers into cancellable handles, and lets a coroutine wait on one by relaying
 * the timer's callback as a signal.
 */
#include "app/util/delay_timers.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace kestrovan {
namespace {

class QtDelayTimers final : public DelayTimers {
public:
    Handle start(int delayMs, std::function<void()> fire) override {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [fire = std::move(fire)] { fire(); });
        timer->start(delayMs);
        // deleteLater: the handle may be dropped from inside the timer's own call.
        return Handle(timer, [](void* t) {
            auto* timer = static_cast<QTimer*>(t);
            // Deletion waits for the event loop, so stopping first keeps a cancelled timer from
            // firing in between.
            timer->stop();
            timer->deleteLater();
        });
    }
};

// Carries one timer's firing into a coroutine.
class Fired : public QObject {
    Q_OBJECT
signals:
    void fired();
};

}  // namespace

DelayTimers& DelayTimers::system() {
    static QtDelayTimers timers;
    return timers;
}

QCoro::Task<void> waitFor(DelayTimers& timers, int delayMs) {
    auto fired = std::make_shared<Fired>();
    std::weak_ptr<Fired> weak = fired;
    // The handle lives in the coroutine's frame until the wait ends. The callback must come after
    // start returns, as a signal emitted earlier finds nobody listening.
    const DelayTimers::Handle handle = timers.start(delayMs, [weak] {
        if (auto f = weak.lock()) emit f->fired();
    });
    co_await qCoro(fired.get(), &Fired::fired);
}

}  // namespace kestrovan

#include "delay_timers.moc"
