#pragma once

// The mouse cursor, which belongs to the host: over "kestrovan/cursor" the UI asks for a named cursor
// ("set" {"cursor": name}) and for the normal one again ("reset"). The host keeps at most one cursor
// of its own on the application's override-cursor stack and draws the two diagonal resize cursors.

#include <QCursor>
#include <QString>

#include <optional>

namespace kestrovan {

class BinaryMessenger;

// Process-wide cursor state, touched on the main thread only.
class KestrovanCursor {
public:
    KestrovanCursor() = delete;

    // Queue the change on the main loop and return at once; changes apply in request order.
    static void set(const QString& name);
    static void reset();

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

class KestrovanCursorChannel {
public:
    KestrovanCursorChannel() = delete;

    // Creates the channel on `messenger` and installs its handler; later calls do nothing.
    static void registerWith(BinaryMessenger* messenger);
    static bool isRegistered();
};

}  // namespace kestrovan
