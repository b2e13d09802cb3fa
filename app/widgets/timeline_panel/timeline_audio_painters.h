#pragma once

// The small painters of the timeline's media shapes: the look of an audio clip box, the placeholder
// bars shown while an audio clip's real waveform is missing or still being computed, the real peaks,
// and the ramp that shows an edge fade over a video clip.

#include <QColor>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace kestrovan {

// Fill and border of an audio clip box. A doomed clip (deleting the selected video clip would remove
// it) shows red even when selected; a muted clip or a clip on a muted track shows the muted fill.
struct AudioClipDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 1;
    QColor labelColor;
    QColor handleColor;
};
AudioClipDecoration audioClipDecoration(bool selected, bool doomed, bool muted);

// Bars standing on a line at 62 % of the height, one every 4 px, the same on every repaint of a clip.
struct AudioWaveformPlaceholderPainter {
    bool muted = false;
    int64_t seed = 0;
    bool loading = false;

    // Half the height of the bar at x, as a fraction of the canvas height.
    static double barHalfFraction(int64_t seed, double x);

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const AudioWaveformPlaceholderPainter& old) const {
        return muted != old.muted || seed != old.seed || loading != old.loading;
    }
};

// The peaks of a clip's source range stretched over the box; no resampling.
struct AudioWaveformPeaksPainter {
    std::shared_ptr<const std::vector<double>> peaks;
    bool muted = false;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const AudioWaveformPeaksPainter& old) const {
        return muted != old.muted || peaks.get() != old.peaks.get();
    }
};

// A fade-in darkens the top-left triangle above its ramp, a fade-out the top-right one.
struct FadeRampPainter {
    bool atStart = true;
    bool selected = false;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const FadeRampPainter& old) const {
        return atStart != old.atStart || selected != old.selected;
    }
};

}  // namespace kestrovan
