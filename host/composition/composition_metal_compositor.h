#pragma once

// Composes up to two decoded layers into one opaque BGRA frame: crop, quarter-turn rotation, aspect
// fit, opacity, offsets and the transition effects (wipe, additive, a background colour for dips).
// Multi-threaded fixed-point code: per frame the source coordinates of every output column and row are
// worked out once, bilinear weights are 8-bit and blending is integer; rows are split over the host's
// persistent reframe workers. One compositor is driven from one thread at a time.

#include "app/models/clip_framing.h"
#include "host/native/bgra_frame_buffer.h"

#include <vector>

namespace kestrovan {

// One layer to draw.
struct CompositorLayerInput {
    BgraFrameBuffer pixelBuffer;  // shared with the provider
    int rotationQuarterTurns = 0;  // clockwise, stored to displayed; used modulo 4 (-1 means 3)
    FractionRect cropRect;             // visible part of the rotated frame
    double opacity = 1.0;          // clamped into [0, 1] when drawn
    double drawOffsetX = 0;        // moves the drawing rectangle, in output fractions
    double drawOffsetY = 0;
};

// The transition of one frame.
struct CompositorTransitionState {
    enum BlendMode { none = 0, wipe = 1, additive = 2 };

    int blendMode = none;
    double wipeEdge = 0;     // along the wipe axis, output fractions
    double wipeFeather = 0;  // half-width of the soft edge
    int directionCode = 0;   // wipe axis: 0 x, 1 1 - x, 2 y, 3 1 - y
    int incomingIndex = -1;  // the layer the wipe masks or the additive mode adds
    double dipRed = 0;       // background under all layers, 0 to 1
    double dipGreen = 0;
    double dipBlue = 0;

    static CompositorTransitionState neutral() { return {}; }
    bool operator==(const CompositorTransitionState&) const = default;
};

// The values each composition works from, as the compositor derived them.
struct CompositorUniforms {
    struct Layer {
        FractionRect drawRect;  // output fractions, origin top left
        FractionRect cropRect;
        int quarterTurns = 0;  // 0 to 3
        double opacity = 0;
    };

    int layerCount = 0;  // 0, 1 or 2
    Layer layers[2];
    CompositorTransitionState transition;
};

// The aspect-fit drawing rectangle of a layer of `sourceWidth` × `sourceHeight` in an output of
// `outputWidth` × `outputHeight`, centred, then moved by the layer's offsets.
FractionRect compositorDrawRect(const CompositorLayerInput& layer, int sourceWidth, int sourceHeight, int outputWidth,
                            int outputHeight);

class CompositionMetalCompositor {
public:
    // Never fails; without its pipeline (see the testing switch) the compositor cannot draw.
    CompositionMetalCompositor();

    bool hasPipeline() const { return pipeline_; }

    // Draws the first two layers (the rest are ignored) over the transition's background into the
    // whole of `output` and answers true; false, with the output undefined, without a pipeline or when
    // the output or a drawn layer has no pixels. Synchronous.
    bool composite(const std::vector<CompositorLayerInput>& layers, WritableBgraFrameBuffer& output,
                   const CompositorTransitionState& transition);

    const CompositorUniforms& lastUniforms() const { return lastUniforms_; }

    // The layer that composite() would reproduce pixel for pixel into an output of `width` × `height`:
    // a lone layer of exactly that size, fully opaque, neither turned, cropped nor moved, with no
    // transition. The providers' frames are opaque, so it can be shown as it is and the copy saved;
    // null for anything else.
    static const BgraFrameBuffer* unchangedLayer(const std::vector<CompositorLayerInput>& layers,
                                                 const CompositorTransitionState& transition, int width, int height);

    // How many threads one composition uses (0, the default: every reframe worker and the caller).
    void setThreadLimit(int threads) { threadLimit_ = threads; }

    // Compositors made while this is false come without their pipeline, as one whose kernel failed to
    // build would; the session's "compositor unavailable" road is tested with it.
    static void setPipelineAvailableForTesting(bool available);

private:
    bool pipeline_ = false;
    int threadLimit_ = 0;
    CompositorUniforms lastUniforms_;
};

}  // namespace kestrovan
