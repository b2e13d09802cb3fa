#include "app/util/background_task.h"

#include "app/util/stack_trace.h"
#include "app/util/work_cancellation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

namespace kestrovan {
namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WorkCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> awaitInBackground(QCoro::Task<void> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportBackgroundFailure(std::current_exception(), what);
    }
}

}  // namespace

void runInBackground(QCoro::Task<void> task, QString what) { awaitInBackground(std::move(task), std::move(what)); }

ErrorHookSlot& backgroundFailureHook() {
    static ErrorHookSlot slot;
    return slot;
}

void reportBackgroundFailure(const std::exception_ptr& error, const QString& what) {
    if (!error || isCancellation(error)) return;
    // The hook and its reporting live on the application's thread.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, [error, what] { reportBackgroundFailure(error, what); }, Qt::QueuedConnection);
        return;
    }
    qWarning().noquote() << what << "failed:" << exceptionText(error);
    if (const ErrorHookSlot::Hook hook = backgroundFailureHook().current()) {
        try {
            hook(error, currentStackTrace());
        } catch (...) {
            // A failing reporter must not take the application down with the failure it reports.
        }
    }
}

QString exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace kestrovan
