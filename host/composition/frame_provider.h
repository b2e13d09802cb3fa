#pragma once

// What a composition session speaks with its video sources: each source has one provider, asked on
// every render tick for the frame of a source time. Providers decode on their own threads; the tick
// only says where it is (ensureCoverage) and takes what is ready (frame), so it never waits.

#include "host/native/bgra_frame_buffer.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrovan {

// A decoded picture of a source.
struct ProviderFrame {
    int64_t sourceUs = 0;       // presentation time in the file
    BgraFrameBuffer pixelBuffer;  // shared with whoever holds the frame
    uint64_t generation = 0;    // the provider generation it was decoded under

    bool operator==(const ProviderFrame&) const = default;
};

class FrameProvider {
public:
    virtual ~FrameProvider() = default;

    // Makes sure frames around the time are, or soon will be, decoded; `catchUpWindowUs` is how far
    // ahead of the decoded frames a request may lie before the provider jumps there.
    virtual void ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs) = 0;
    // The frame for the time, when one is ready; never waits.
    virtual std::optional<ProviderFrame> frame(int64_t sourceUs) = 0;
    // Deepens the decode-ahead queue while on.
    virtual void setQueueBoost(bool on) = 0;
    // Stops reading for good.
    virtual void close() = 0;
};

// A provider with a decode-ahead queue of its own: the flat provider, which the spherical provider
// uses once per lens. The prewarm of a session asks with `urgent` false, which rate-limits jumps.
class DecodeAheadFrameProvider : public FrameProvider {
public:
    void ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs) override {
        ensureCoverage(sourceUs, catchUpWindowUs, true);
    }
    virtual void ensureCoverage(int64_t sourceUs, int64_t catchUpWindowUs, bool urgent) = 0;
    // One line describing the queue, for diagnostics.
    virtual QString debugQueueState() const = 0;
    // True once the source is known to hold no stream this provider can read: a lens or stream that is
    // not there, rather than one still opening.
    virtual bool hasNoStream() const { return false; }
};

}  // namespace kestrovan
