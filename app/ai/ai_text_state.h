#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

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

    // Loads the saved designs when signed in; the stand-in has none to load.
    virtual QCoro::Task<void> refresh();
    // Whether an open session has at least one draft.
    virtual bool hasDrafts() const { return false; }
    // Whether a request that starts a session is running.
    virtual bool isStartingSession() const { return false; }
    // The brief of the current session, empty without one.
    virtual QString brief() const { return {}; }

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
