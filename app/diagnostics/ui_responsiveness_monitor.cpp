/*
 * Checks from a second thread whether the UI thread still handles its events. The watcher posts
 * numbered pings to the monitor, whose event loop answers them with context tags, and the detector
 * judges the delay. A stall travels back to the monitor and its callback; a hang is written by the
 * watcher itself, since the UI thread would not get to it. The threads exchange QVariant messages
 * whose type tells their kind. A generation number, raised on start and stop, lets the monitor
 * drop messages of an earlier watcher.
 */
#include "app/diagnostics/ui_responsiveness_monitor.h"

#include "app/diagnostics/diagnostic_privacy_filter.h"
#include "app/diagnostics/diagnostic_queue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

namespace kestrovan {

using Json = nlohmann::ordered_json;

// The watcher's first message: where the UI thread sends its messages from then on.
struct ResponsivenessWatcherPort {
    QObject* watcher = nullptr;
};

}  // namespace kestrovan

Q_DECLARE_METATYPE(kestrovan::ResponsivenessWatcherPort)

namespace kestrovan {
namespace {

// Bool is not among these types, so a pause flag cannot pass for a number.
bool isIntegerMessage(const QVariant& message) {
    const int type = message.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
}

// [integer, map]: an answer (to the watcher) or a stall report (to the UI thread).
bool isPairMessage(const QVariant& message) {
    if (message.typeId() != QMetaType::QVariantList) return false;
    const QVariantList list = message.toList();
    return list.size() == 2 && isIntegerMessage(list[0]) && list[1].typeId() == QMetaType::QVariantMap;
}

// On a shared key the value of `from` wins; keys found only in `into` stay.
Json mergedTags(Json into, const Json& from) {
    for (const auto& [key, value] : from.items()) into[key] = value;
    return into;
}

// Four words of eight zero-padded hex digits each give 32 characters; the word 0x1f becomes
// 0000001f.
QString newHangEventId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (const quint32 word : words) id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return id;
}

// Lives on the watcher thread: ticks, pings the UI thread and writes unrecovered hangs.
class ResponsivenessWatcher : public QObject {
public:
    using Send = std::function<void(const QVariant&)>;

    ResponsivenessWatcher(Send sendToUi, QString queueDirectory, Json hangTemplate, UiResponsivenessMonitor::Timing timing)
        : sendToUi_(std::move(sendToUi)),
          queueDirectory_(std::move(queueDirectory)),
          hangTemplate_(std::move(hangTemplate)),
          timing_(timing),
          detector_(timing.thresholds) {}

    void begin() {
        stopwatch_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(timing_.tickMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
        // Sent last, when stopwatch and timer are running. The detector starts paused, so ticks
        // send no ping until the monitor replies with its background flag.
        sendToUi_(QVariant::fromValue(ResponsivenessWatcherPort{this}));
    }

    void receive(const QVariant& message) {
        const qint64 now = stopwatch_.elapsed();
        if (message.typeId() == QMetaType::QVariantMap) {
            activityTags_ = sanitizeContextTags(contextTagsFromMessage(message));
            activityTagsAtMs_ = now;
        } else if (message.typeId() == QMetaType::Bool) {
            detector_.setPaused(message.toBool());
        } else if (isPairMessage(message)) {
            const QVariantList answer = message.toList();
            // A stall is reported with what the UI thread was doing before it stalled.
            const Json stallTags = mergedTags(lastAnswerTags_, activityTags_);
            // Replaced after stallTags was built: this answer's tags describe the UI thread once
            // it runs again, and serve the next stall or hang.
            lastAnswerTags_ = sanitizeContextTags(contextTagsFromMessage(answer[1]));
            if (const auto stall = detector_.onPong(answer[0].toLongLong(), now))
                sendToUi_(QVariantList{QVariant(*stall), contextTagsMessage(stallTags)});
        }
    }

private:
    void tick() {
        if (const auto sequence = detector_.tick(stopwatch_.elapsed())) sendToUi_(QVariant(*sequence));
        // Comes after detector_.tick, which discards the waiting ping if the watcher itself fell
        // behind, so such a gap is not written as a hang.
        if (const auto hang = detector_.checkUnrecovered(stopwatch_.elapsed()))
            if (!queueDirectory_.isEmpty() && hangTemplate_.is_object()) writeHang(*hang);
    }

    // Blocking calls on this thread only; a hang that cannot be written is dropped.
    void writeHang(qint64 durationMs) {
        try {
            Json event = hangTemplate_;
            event["event_id"] = newHangEventId().toStdString();
            event["timestamp"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
            const auto templateTags = hangTemplate_.find("tags");
            // Later sources override earlier ones: template tags, then the duration, the last
            // answer's tags, the activity tags and finally the age. If the template's tags are no
            // object, an empty one is the base.
            Json tags = templateTags != hangTemplate_.end() && templateTags->is_object() ? *templateTags : Json::object();
            tags["stall_duration_ms"] = std::to_string(durationMs);
            tags = mergedTags(mergedTags(std::move(tags), lastAnswerTags_), activityTags_);
            // Tells how old the activity tags are: received at 5,000 and written at 42,000, they
            // get "37000".
            if (!activityTags_.empty()) tags["activity_age_ms"] = std::to_string(stopwatch_.elapsed() - activityTagsAtMs_);
            event["tags"] = std::move(tags);
            DiagnosticQueue(queueDirectory_).tryWriteNow(event);
        } catch (...) {
        }
    }

    Send sendToUi_;
    QString queueDirectory_;
    Json hangTemplate_;
    UiResponsivenessMonitor::Timing timing_;
    ResponsivenessDetector detector_;
    QElapsedTimer stopwatch_;
    QTimer timer_;
    Json lastAnswerTags_ = Json::object();
    Json activityTags_ = Json::object();
    qint64 activityTagsAtMs_ = 0;
};

}  // namespace

// The watcher's thread: the watcher is made on it and lives as long as its event loop.
class ResponsivenessWatcherThread : public QThread {
public:
    ResponsivenessWatcherThread(UiResponsivenessMonitor* monitor, int generation, QString queueDirectory, Json hangTemplate,
                                UiResponsivenessMonitor::Timing timing)
        : monitor_(monitor), generation_(generation), queueDirectory_(std::move(queueDirectory)), hangTemplate_(std::move(hangTemplate)),
          timing_(timing) {
        setObjectName(QStringLiteral("ui-watchdog"));
    }

protected:
    // The watcher is a local of run, so it and its timer belong to this thread and are destroyed
    // here after exec returns.
    void run() override {
        UiResponsivenessMonitor* monitor = monitor_;
        const int generation = generation_;
        // The monitor outlives this thread (it waits for it), so posting to it is always safe.
        ResponsivenessWatcher watcher(
            [monitor, generation](const QVariant& message) {
                // Queued, so receive runs in the monitor's own event loop, stamped with the
                // generation this thread was started for.
                QMetaObject::invokeMethod(monitor, [monitor, generation, message] { monitor->receive(generation, message); },
                                          Qt::QueuedConnection);
            },
            queueDirectory_, hangTemplate_, timing_);
        watcher.begin();
        exec();
    }

private:
    UiResponsivenessMonitor* monitor_;
    int generation_;
    QString queueDirectory_;
    Json hangTemplate_;
    UiResponsivenessMonitor::Timing timing_;
};

// Values that are no strings are left out, and anything but an object gives an empty map.
QVariantMap contextTagsMessage(const Json& tags) {
    QVariantMap message;
    if (!tags.is_object()) return message;
    for (const auto& [key, value] : tags.items())
        if (value.is_string()) message.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    return message;
}

QMap<QString, QString> contextTagsFromMessage(const QVariant& message) {
    QMap<QString, QString> tags;
    if (message.typeId() != QMetaType::QVariantMap) return tags;
    const QVariantMap map = message.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString) tags.insert(it.key(), it.value().toString());
    return tags;
}

UiResponsivenessMonitor::UiResponsivenessMonitor(UnresponsiveHandler onUnresponsive, ContextProvider contextProvider, Json hangTemplate,
                                                 QString queueDirectory, Timing timing, QObject* parent)
    : QObject(parent),
      onUnresponsive_(std::move(onUnresponsive)),
      contextProvider_(std::move(contextProvider)),
      hangTemplate_(std::move(hangTemplate)),
      queueDirectory_(std::move(queueDirectory)),
      timing_(timing) {}

UiResponsivenessMonitor::~UiResponsivenessMonitor() {
    ++generation_;
    endThread();
}

QCoro::Task<void> UiResponsivenessMonitor::start() {
    if (thread_) co_return;
    // Raised before the thread is made, because the watcher's messages are stamped with it.
    const int generation = ++generation_;
    state_ = State::starting;
    auto* thread = failSpawn_ ? nullptr : new ResponsivenessWatcherThread(this, generation, queueDirectory_, hangTemplate_, timing_);
    if (thread) thread->start();
    // QThread::start returns nothing; a thread the system could not create shows up only as not
    // running.
    if (!thread || !thread->isRunning()) {
        // No worker and nothing listening; a later start may try again.
        if (thread) {
            thread->wait();
            delete thread;
        }
        if (generation == generation_) {
            workerPort_ = nullptr;
            state_ = State::created;
        }
        co_return;
    }
    // The watcher's port may already be queued, but the event loop handles it later, when thread_
    // is set; receive drops messages while thread_ is null. Until the port is handled the state
    // stays starting.
    thread_ = thread;
}

QCoro::Task<void> UiResponsivenessMonitor::stop() {
    // Messages the old watcher has already queued carry the former number, and receive drops them.
    ++generation_;
    endThread();
    state_ = State::stopped;
    co_return;
}

void UiResponsivenessMonitor::endThread() {
    // Cleared first, so nothing more is posted to a watcher about to be destroyed.
    workerPort_ = nullptr;
    if (!thread_) return;
    // Threads cannot be killed: the watcher's loop ends after what it is doing (a hang write included).
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

void UiResponsivenessMonitor::setBackgrounded(bool backgrounded) {
    // Kept even without a watcher: receive passes the current value on when a port arrives.
    backgrounded_ = backgrounded;
    sendToWatcher(QVariant(backgrounded));
}

void UiResponsivenessMonitor::updateContextTags(const Json& tags) {
    contextTags_ = sanitizeContextTags(tags);
    sendToWatcher(contextTagsMessage(contextTags_));
}

void UiResponsivenessMonitor::sendToWatcher(const QVariant& message) {
    if (!workerPort_) return;
    // The port comes from ResponsivenessWatcher::begin, which sends its own `this`, so the cast
    // fits. The queued call runs receive on the watcher's thread.
    auto* watcher = static_cast<ResponsivenessWatcher*>(workerPort_);
    QMetaObject::invokeMethod(watcher, [watcher, message] { watcher->receive(message); }, Qt::QueuedConnection);
}

void UiResponsivenessMonitor::receive(int generation, const QVariant& message) {
    if (generation != generation_ || !thread_) return;
    if (message.metaType() == QMetaType::fromType<ResponsivenessWatcherPort>()) {
        workerPort_ = message.value<ResponsivenessWatcherPort>().watcher;
        state_ = State::running;
        // A false flag ends the detector's initial pause; without this message no ping would be
        // sent.
        sendToWatcher(QVariant(backgrounded_));
        sendToWatcher(contextTagsMessage(contextTags_));
    } else if (isIntegerMessage(message)) {
        // The ping waited in the UI thread's event queue until now, and that wait is what the
        // detector measures.
        answerPing(message.toLongLong());
    } else if (isPairMessage(message)) {
        const QVariantList report = message.toList();
        // Filled before the handler is called, so the tags already belong to the stall it is told
        // about. They are updated in the background as well, where the handler is not called.
        lastStallTags_.clear();
        const Json filtered = sanitizeContextTags(contextTagsFromMessage(report[1]));
        for (const auto& [key, value] : filtered.items())
            if (value.is_string()) lastStallTags_.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
        if (!backgrounded_ && onUnresponsive_) onUnresponsive_(report[0].toLongLong());
    }
}

void UiResponsivenessMonitor::answerPing(qint64 sequence) {
    Json tags = Json::object();
    // A ping left unanswered would end up as a hang, so a failing context provider costs the tags
    // and not the answer.
    try {
        if (contextProvider_) tags = sanitizeContextTags(contextProvider_());
    } catch (...) {
        tags = Json::object();  // the ping is still answered
    }
    sendToWatcher(QVariantList{QVariant(sequence), contextTagsMessage(tags)});
}

}  // namespace kestrovan
