#pragma once

#include <QObject>
#include <QPointer>

namespace kestrovan {

class BillingState;
class DesktopAnalytics;

// The AI text design state. Only its place among the shared objects exists yet: it follows the account
// state it was made with.
class AiTextState : public QObject {
    Q_OBJECT
public:
    AiTextState(DesktopAnalytics* analytics, BillingState* account, QObject* parent = nullptr);
    BillingState* account() const { return account_; }
    void dispose() { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    DesktopAnalytics* analytics_;
    QPointer<BillingState> account_;
    bool disposed_ = false;
};

}  // namespace kestrovan
