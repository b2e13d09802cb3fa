#pragma once

// The mouse cursor, which belongs to the host: over "kestrovan/cursor" the UI asks for a named cursor
// ("set" {"cursor": name}) and for the normal one again ("reset"). The host keeps at most one cursor
// of its own on the application's override-cursor stack and draws the two diagonal resize cursors.

#include <QCursor>
#include <QString>

#include <memory>
#include <optional>

namespace kestrovan {

class BinaryMessenger;
class MethodChannel;

// The cursor this host shows. The application's override-cursor stack is one per process, so the
// name of the cursor on it is too; touched on the main thread only.
class KestrovanCursor {
public:
    KestrovanCursor() = delete;

    // Queue the change on the main loop and return at once; changes apply in request order.
    static void set(const QString& name);
    static void reset();
    // Takes this host's cursor off the stack now and drops the changes still queued, so nothing asked
    // for before applies later.
    static void resetNow();

    // The cursor a name selects: open hand "move", closed hand "grabbing", the two diagonal resize
    // cursors "resizeUpLeftDownRight" and "resizeUpRightDownLeft", else the arrow.
    static QCursor cursor(const QString& name);

    // The name of the cursor this host has on the stack, if any.
    static const std::optional<QString>& pushedCursorName();

    // The two drawn cursors, made on first use and kept.
    static const QCursor& diagonalResizeNorthWestSouthEast();
    static const QCursor& diagonalResizeNorthEastSouthWest();

private:
    static void applySet(const QString& name);
    static void applyReset();
};

// The channel on one engine's messenger, owned by the window that owns the engine: an engine made
// again gets a channel of its own, and when the channel goes its handler and its cursor go with it.
class KestrovanCursorChannel {
public:
    explicit KestrovanCursorChannel(BinaryMessenger* messenger);
    ~KestrovanCursorChannel();
    KestrovanCursorChannel(const KestrovanCursorChannel&) = delete;
    KestrovanCursorChannel& operator=(const KestrovanCursorChannel&) = delete;

    static QString channelName() { return QStringLiteral("kestrovan/cursor"); }

private:
    std::unique_ptr<MethodChannel> channel_;
};

}  // namespace kestrovan
