/*
 * Turns named cursor requests from a method channel into at most one entry on Qt's override-cursor
 * stack. Requests to set or reset are queued on the main loop, where the apply functions compare
 * them with the name pushed last and change the stack. That name and a generation counter are
 * process-wide, so every channel shares them. An immediate reset skips the queue and advances the
 * counter, which turns changes queued earlier into no-ops; destroying a connected channel ends
 * with one.
 */
#include "host/native/kestrovan_cursor_channel.h"

#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <memory>

namespace kestrovan {
namespace {

// Empty means this code has nothing on the override stack, so the value must change together with
// each push and restore.
std::optional<QString>& pushedName() {
    static std::optional<QString> name;
    return name;
}

// Raised by an immediate reset: changes queued before it no longer apply.
uint64_t& changeGeneration() {
    static uint64_t generation = 0;
    return generation;
}

// Runs `change` on the main loop, after every change queued before it, unless an immediate reset
// came first.
void queueOnMainLoop(std::function<void()> change) {
    // Without an application object there is no loop to post to, and the change is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [change = std::move(change), generation = changeGeneration()] {
            // The captured number dates from queueing, the other from running. A change queued at
            // generation 0 is discarded once a reset has made it 1, while one queued after that
            // reset carries 1 and runs.
            if (generation == changeGeneration()) change();
        },
        Qt::QueuedConnection);
}

// An 18 × 18 double-headed diagonal arrow, black with a white outline. Points are given with y up
// from the bottom edge, as the arrow is designed; `start` and `end` are the diagonal's two ends.
QCursor drawDiagonalCursor(QPointF start, QPointF end) {
    constexpr int kSize = 18;
    const auto flip = [](QPointF p) { return QPointF(p.x(), kSize - p.y()); };
    // Each end carries two 4-point arms parallel to the image edges, pointing back into the image.
    const auto arms = [](QPointF tip, QPointF towards) {
        // The arms point towards the other end: tip (4, 14) facing (14, 4) gives dx 4 and dy -4,
        // so they end at (4, 10) and (8, 14).
        const double dx = towards.x() > tip.x() ? 4 : -4;
        const double dy = towards.y() > tip.y() ? 4 : -4;
        return std::pair{QPointF(tip.x(), tip.y() + dy), QPointF(tip.x() + dx, tip.y())};
    };
    QPainterPath path;
    path.moveTo(flip(start));
    path.lineTo(flip(end));
    for (const auto& [tip, other] : {std::pair{start, end}, std::pair{end, start}}) {
        const auto [vertical, horizontal] = arms(tip, other);
        path.moveTo(flip(tip));
        path.lineTo(flip(vertical));
        path.moveTo(flip(tip));
        path.lineTo(flip(horizontal));
    }
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The same path is stroked twice, wide white first, so the 2-pixel black line leaves a 1-pixel
    // white rim on each side.
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.end();
    // The hot spot is the centre of the 18-pixel image.
    return QCursor(pixmap, 9, 9);
}

}  // namespace

void KestrovanCursor::set(const QString& name) {
    queueOnMainLoop([name] { applySet(name); });
}

void KestrovanCursor::reset() {
    queueOnMainLoop([] { applyReset(); });
}

void KestrovanCursor::resetNow() {
    ++changeGeneration();
    applyReset();
}

const std::optional<QString>& KestrovanCursor::pushedCursorName() { return pushedName(); }

const QCursor& KestrovanCursor::diagonalResizeNorthWestSouthEast() {
    // Flipping y turns these into image points (4, 4) and (14, 14), upper left to lower right.
    // Drawing waits for the first call because a QPixmap needs the GUI application to exist.
    static const QCursor cursor = drawDiagonalCursor({4, 14}, {14, 4});
    return cursor;
}

const QCursor& KestrovanCursor::diagonalResizeNorthEastSouthWest() {
    static const QCursor cursor = drawDiagonalCursor({4, 4}, {14, 14});
    return cursor;
}

QCursor KestrovanCursor::cursor(const QString& name) {
    if (name == QLatin1String("move")) return QCursor(Qt::OpenHandCursor);
    if (name == QLatin1String("grabbing")) return QCursor(Qt::ClosedHandCursor);
    if (name == QLatin1String("resizeUpLeftDownRight")) return diagonalResizeNorthWestSouthEast();
    if (name == QLatin1String("resizeUpRightDownLeft")) return diagonalResizeNorthEastSouthWest();
    return QCursor(Qt::ArrowCursor);
}

void KestrovanCursor::applySet(const QString& name) {
    std::optional<QString>& pushed = pushedName();
    if (pushed == name) return;
    // Restoring the old entry before pushing the new one keeps the stack from growing with each
    // change of name.
    if (pushed) QGuiApplication::restoreOverrideCursor();
    // An unknown name still pushes an arrow, which overrides widget cursors until a reset.
    QGuiApplication::setOverrideCursor(cursor(name));
    pushed = name;
}

void KestrovanCursor::applyReset() {
    std::optional<QString>& pushed = pushedName();
    // Restoring without an entry of our own could pop an override pushed by other code.
    if (!pushed) return;
    QGuiApplication::restoreOverrideCursor();
    pushed.reset();
}

KestrovanCursorChannel::KestrovanCursorChannel(BinaryMessenger* messenger) {
    // With no messenger the channel stays empty, and the destructor then leaves the cursor alone.
    if (!messenger) return;
    channel_ = std::make_unique<MethodChannel>(messenger, channelName(), ChannelSide::host);
    channel_->setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
        if (call.method == QLatin1String("set")) {
            const QVariant name = call.arguments.typeId() == QMetaType::QVariantMap
                                      ? call.arguments.toMap().value(QStringLiteral("cursor"))
                                      : QVariant();
            // Arguments that are not a map, a missing key and a non-string value all end here.
            if (name.typeId() != QMetaType::QString) {
                reply(MethodResult::error(QStringLiteral("invalid_args"), QStringLiteral("Expected a cursor name")));
                return;
            }
            KestrovanCursor::set(name.toString());
            // Success means the change was queued, not that the cursor already shows.
            reply(MethodResult::success());
            return;
        }
        if (call.method == QLatin1String("reset")) {
            KestrovanCursor::reset();
            reply(MethodResult::success());
            return;
        }
        reply(MethodResult::notImplemented());
    });
}

KestrovanCursorChannel::~KestrovanCursorChannel() {
    if (!channel_) return;
    // The handler goes first, so no further call can queue a change after the reset below.
    channel_->setMethodCallHandler({});
    // The cursor it showed goes with it; what its callers still had queued does not apply.
    KestrovanCursor::resetNow();
}

}  // namespace kestrovan
