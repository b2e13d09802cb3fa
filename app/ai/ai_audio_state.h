#pragma once

#include <QObject>
#include <QPointer>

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

signals:
    void changed();

private:
    QPointer<BillingState> account_;
    bool disposed_ = false;
};

}  // namespace kestrovan
