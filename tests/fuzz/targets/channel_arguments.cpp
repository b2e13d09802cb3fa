// Values that cross a method channel (any shape the message codec carries) as the host's argument
// readers and the UI's reply readers take them, and the drop payloads any program can offer.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/ai/ai_audio_drag_payload.h"
#include "host/native/native_preview_arguments.h"
#include "host/native/spherical_view_values.h"
#include "app/native_preview/host_channel_call.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "engine/method_channel.h"

#include <QMimeData>
#include <QVariantList>
#include <QVariantMap>

#include <cstring>

namespace kestrovan::fuzz {
namespace {

constexpr const char* kChannelTarget = "channel_arguments";

// Keys the readers look for; a map key may name one of them by index so that deep reads are reached.
const char* const kChannelKeys[] = {"sourcePath", "pairedLensPath", "sourceKind", "sourceTimeMs", "viewport", "calibration",
                                    "frames", "outputPath", "yawDeg", "pitchDeg", "rollDeg", "fovDeg", "width", "height",
                                    "lrvPath", "lrvProxy", "backRotationDeg", "radiusScale", "maxThetaDeg", "seamBlendWidth",
                                    "sourceInMs", "sourceOutMs", "results", "backend", "prototype", "assetId", "cursor",
                                    "viewportSamples"};

// Reads codec values from bytes: a tag byte, then the value. Depth and element counts are bounded, so
// any input decodes to a value in linear time.
class ChannelValueReader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader.
    ChannelValueReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The bytes 07 01 88 01 01 read as a map (7) with 1 entry, the known key 8, "yawDeg", and a
    // bool (1) from an odd byte: {"yawDeg": true}. Input that runs out yields an empty value
    // instead of an error.
    QVariant read(int depth = 0) {
        if (at_ >= size_) return {};
        const uint8_t tag = data_[at_++];
        switch (tag % 8) {
        case 0: return {};
        case 1: return QVariant(byte() % 2 == 1);
        // Takes 8 bytes in the machine's own byte order. If fewer are left, the rest of v keeps
        // its zeros.
        case 2: { qint64 v = 0; copy(&v, sizeof v); return QVariant::fromValue<qlonglong>(v); }
        case 3: { double v = 0; copy(&v, sizeof v); return QVariant(v); }
        case 4: return QVariant(text());
        case 5: return QVariant(bytes(byte()));
        case 6: {
            QVariantList list;
            // A list holds at most 8 elements. At depth 6 it stays empty and its count byte is not
            // consumed, so the following byte is read as the next tag.
            const int count = depth < 6 ? byte() % 9 : 0;
            for (int i = 0; i < count && at_ < size_; ++i) list.push_back(read(depth + 1));
            return list;
        }
        default: {
            QVariantMap map;
            const int count = depth < 6 ? byte() % 9 : 0;
            for (int i = 0; i < count && at_ < size_; ++i) {
                // Read in its own statement because the order in which call arguments are
                // evaluated is not fixed, and the key's bytes come before the value's. A repeated
                // key replaces the earlier entry.
                const QString key = text();
                map.insert(key, read(depth + 1));
            }
            return map;
        }
        }
    }

private:
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    void copy(void* out, size_t n) {
        // at_ never passes size_, so the subtraction cannot wrap and a short input gives a short
        // copy.
        const size_t take = std::min(n, size_ - at_);
        std::memcpy(out, data_ + at_, take);
        at_ += take;
    }
    QByteArray bytes(size_t n) {
        const size_t take = std::min(n, size_ - at_);
        QByteArray out(reinterpret_cast<const char*>(data_ + at_), static_cast<qsizetype>(take));
        at_ += take;
        return out;
    }
    // A length with the high bit set names a known key; otherwise that many bytes of UTF-8.
    QString text() {
        const uint8_t length = byte();
        // The remainder keeps the index inside the table of 28 keys: 0x9e is 30 without its high
        // bit and names key 2, "sourceKind".
        if (length & 0x80) return QString::fromLatin1(kChannelKeys[(length & 0x7f) % std::size(kChannelKeys)]);
        return QString::fromUtf8(bytes(length));
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void readChannelValue(const QVariant& value) {
    // The decoder above may build only values that the codec can carry; otherwise the readers
    // would be tested with something no channel delivers.
    KESTROVAN_FUZZ_CHECK(kChannelTarget, isCodecValue(value));
    // Looked up whatever the value's type is, so the readers must also cope with a list, a number
    // or an empty value.
    for (const char* key : {"sourceTimeMs", "width", "height", "frames"}) {
        (void)channelIntegerEntry(value, QString::fromLatin1(key));
        (void)channelNumberEntry(value, QString::fromLatin1(key));
    }
    (void)videoPath(value);
    (void)sphericalSourceKind(value);
    (void)pairedVideoUrl(value);
    (void)SphericalViewportPayload::from(value);
    (void)FisheyeCalibrationPayload::from(value);
    (void)nativeSphericalSourceKindFrom(value);
    (void)channelWholeNumber(value, -1);
    (void)channelReal(value, -1);
    (void)channelIsTrue(value);
    (void)NativePreviewCapabilities::fromReply(value);
    // A viewport or calibration normally sits one level down in the arguments, so each member of a
    // map is offered to both readers too.
    if (value.typeId() == QMetaType::QVariantMap)
        for (const QVariant& inner : value.toMap()) {
            (void)SphericalViewportPayload::from(inner);
            (void)FisheyeCalibrationPayload::from(inner);
        }
}

// An even first byte decodes a channel value from the rest, an odd one treats the rest as a drop
// payload.
void runChannelArgumentsTarget(const uint8_t* data, size_t size) {
    const SelectedInput input = selectReader(data, size, 2);
    if (input.reader == 0) {
        readChannelValue(ChannelValueReader(input.data, input.size).read());
        return;
    }
    const QByteArray payload = inputBytes(input.data, input.size);
    QMimeData mime;
    // The same bytes go under both types, so one input exercises both timeline readers as well as
    // the audio decoder.
    mime.setData(OverlayTimelineDragPayload::mimeType(), payload);
    mime.setData(TransitionTimelineDragPayload::mimeType(), payload);
    (void)OverlayTimelineDragPayload::readFrom(mime);
    (void)TransitionTimelineDragPayload::readFrom(mime);
    (void)AiAudioDragPayload::decode(payload);
}

// Builds the key form that text() understands; the index must stay below 28, or the remainder
// there picks another name.
QByteArray channelKey(int index) { return QByteArray(1, char(0x80 | index)); }
// Tag 3 and the double's raw bytes, in the same machine order in which read() copies them back.
QByteArray channelDouble(double v) { return QByteArray(1, 3) + QByteArray(reinterpret_cast<const char*>(&v), sizeof v); }
// Tag 4, a length byte and the text. The text must be shorter than 128 bytes, because a set high
// bit would turn the length into a key index; "/media/a.insv" gives 13.
QByteArray channelString(const QByteArray& s) { return QByteArray(1, 4) + QByteArray(1, char(s.size())) + s; }

std::vector<QByteArray> channelArgumentsSeeds() {
    // {"sourcePath": "/media/a.insv", "sourceKind": "dualFisheye", "viewport": {"yawDeg": 10, "pitchDeg": -5, "fovDeg": 90}}
    const QByteArray viewport = QByteArray(1, 7) + QByteArray(1, 3) + channelKey(8) + channelDouble(10) + channelKey(9) +
                                channelDouble(-5) + channelKey(11) + channelDouble(90);
    // The leading 7 is the map tag and the 3 its entry count. An entry added here or to the
    // viewport needs the count raised, or the reader stops before it.
    const QByteArray arguments = QByteArray(1, 7) + QByteArray(1, 3) + channelKey(0) + channelString("/media/a.insv") +
                                 channelKey(2) + channelString("dualFisheye") + channelKey(4) + viewport;
    // Written by the payload's own writer, so this seed follows the format when that changes.
    OverlayTimelineDragPayload overlay;
    overlay.overlayId = QStringLiteral("speedometer");
    QMimeData written;
    overlay.writeTo(written);
    return {selectorSeed(0, arguments), selectorSeed(1, written.data(OverlayTimelineDragPayload::mimeType())),
            selectorSeed(1, QByteArray(R"({"overlayId":"textOverlay","textOverlay":{"text":"Hi"},"placement":{"x":0.1}})"))};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kChannelTarget, InputShape::bytes, runChannelArgumentsTarget, channelArgumentsSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
