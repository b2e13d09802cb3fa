#pragma once

// The host side of a method channel played by a test: records every call, answers with scripted
// replies (null by default) and can call the UI side.

#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

namespace kestrovan::testkit {

class FakeHostChannel {
public:
    using Answer = std::function<MethodResult(const MethodCall&)>;

    FakeHostChannel(BinaryMessenger* messenger, const QString& name) : channel_(messenger, name, ChannelSide::host) {
        channel_.setMethodCallHandler([this](const MethodCall& call, MethodReply reply) {
            calls.append(call);
            if (const auto held = heldReplies.find(call.method); held != heldReplies.end()) {
                held.value().append(std::move(reply));
                return;
            }
            const auto answer = answers.constFind(call.method);
            reply(answer == answers.cend() ? MethodResult::success() : answer.value()(call));
        });
    }
    ~FakeHostChannel() { channel_.setMethodCallHandler({}); }

    // Answers every later call of `method` with `result`.
    void answer(const QString& method, MethodResult result) {
        answers.insert(method, [result](const MethodCall&) { return result; });
    }
    // Keeps the replies of `method` until the test releases them.
    void hold(const QString& method) { heldReplies.insert(method, {}); }
    void release(const QString& method, MethodResult result = MethodResult::success()) {
        const QList<MethodReply> replies = heldReplies.take(method);
        for (const MethodReply& reply : replies) reply(result);
    }

    QStringList methods() const {
        QStringList out;
        for (const MethodCall& call : calls) out << call.method;
        return out;
    }
    QList<MethodCall> callsOf(const QString& method) const {
        QList<MethodCall> out;
        for (const MethodCall& call : calls)
            if (call.method == method) out << call;
        return out;
    }

    // Calls the UI side and waits for its answer.
    MethodResult callUi(const QString& method, const QVariant& arguments) {
        MethodResult result;
        bool done = false;
        channel_.invokeMethod(method, arguments, [&](MethodResult r) {
            result = std::move(r);
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result;
    }

    QList<MethodCall> calls;
    QHash<QString, Answer> answers;
    QHash<QString, QList<MethodReply>> heldReplies;

private:
    MethodChannel channel_;
};

// Lets queued channel messages and the coroutines they resume run.
inline void settleEvents(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace kestrovan::testkit
