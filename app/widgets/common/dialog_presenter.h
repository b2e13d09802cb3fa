#pragma once

// How the editor's own dialogs are shown and answered: a frameless window with a rounded panel,
// shown over the window of the view that asks, either window-modal or behind a barrier that closes
// the dialog without an answer when the window around it is clicked; the answer is awaited as a task
// that settles once, when the dialog finishes or goes with its window.

#include <QColor>
#include <QDialog>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QFrame;

namespace kestrovan {

// Covers a window and rejects its dialog on a press anywhere on it.
class DismissBarrier : public QWidget {
    Q_OBJECT
public:
    DismissBarrier(QWidget* window, QDialog* dialog);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QDialog> dialog_;
};

// Makes the dialog a frameless window drawing one rounded panel, of `size`, or of its content's
// size where `size` gives no height (of that width when it gives one); the panel holds the content.
QFrame* makeDialogPanel(QDialog* dialog, QSize size, QColor background, int radius);

// Shows the dialog (deleted when it closes) over the window of `context`. A dismissible dialog gets
// a barrier over that window; any other is window-modal.
void presentDialog(QDialog* dialog, QWidget* context, bool dismissOnOutsideClick);

// The dialog's answer, settled once: `answerOf` the result code when it finishes, none when it goes
// without finishing. Connects at the call, so call it before the dialog can finish.
template <typename T>
QCoro::Task<std::optional<T>> dialogAnswer(QDialog* dialog, std::function<std::optional<T>(int result)> answerOf) {
    auto promise = std::make_shared<QPromise<std::optional<T>>>();
    promise->start();
    auto settle = [promise, settled = std::make_shared<bool>(false)](std::optional<T> answer) {
        if (std::exchange(*settled, true)) return;
        promise->addResult(std::move(answer));
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [settle, answerOf](int result) { settle(answerOf(result)); });
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
    QFuture<std::optional<T>> future = promise->future();
    std::optional<T> answer = co_await future;
    co_return answer;
}

}  // namespace kestrovan
