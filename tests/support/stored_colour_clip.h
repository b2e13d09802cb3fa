#pragma once

// Clips of one flat colour stored as cameras and encoders store it (limited or full range, BT.601 or
// BT.709, said or unsaid), and the colour a file holds as its own description says. The samples are
// made here, so that no converter's reading of the tags decides what a file holds or shows.

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kestrovan::testkit {

struct StoredColour {
    const char* name;
    bool bt709 = false;
    bool fullRange = false;
    QStringList tags;  // the stream's colour description as ffmpeg's options; empty: it says nothing
};

// Far enough from grey that reading it by the other matrix moves a channel by more than 10.
inline const QColor kStoredColour(200, 60, 40);

// Whether every channel of `a` lies within `tolerance` of `b`'s.
inline bool coloursWithin(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
inline QString channelsOf(QColor c) { return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// Unstated, limited BT.601, limited BT.709, full BT.709 (as action cameras write it), full BT.601.
const std::vector<StoredColour>& storedColours();

// Writes a lossless H.264 clip of kStoredColour, stored as `c` says, 30 frames a second.
bool writeStoredColourClip(const QString& path, const StoredColour& c, int width, int height, int seconds = 2);

// The colour at the centre of the file's first frame, read from its 4:2:0 samples by the matrix and
// range the stream states (BT.601 and limited where it states none); none when the file cannot be read.
std::optional<QColor> storedColourAtCentre(const QString& path);

}  // namespace kestrovan::testkit
