#pragma once

#include "app/ai/ai_audio_drag_payload.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>

namespace kestrovan {

class BillingState;

// The AI music state. Only its place among the shared objects exists yet: it follows the account state
// it was made with.
class AiAudioState : public QObject {
    Q_OBJECT
public:
    explicit AiAudioState(BillingState* account, QObject* parent = nullptr);
    BillingState* account() const { return account_; }
    void dispose() { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

    // The local file of a generated track, fetched once and then remembered. Fails with the fetch's
    // message; without a fetch (the music service's client is not bound) it fails plainly.
    QCoro::Task<QString> localFileFor(AiMedia media);
    std::function<QCoro::Task<QString>(AiMedia media)> fetchTrack;

signals:
    void changed();

private:
    QPointer<BillingState> account_;
    bool disposed_ = false;
    std::map<QString, QString> localFiles_;
};

}  // namespace kestrovan
