// The music assistant's reply stream: bytes split into pieces as the network hands them over, read
// by the reply-stream parser. However the bytes are split, the same events come out.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/ai/ai_audio_service.h"
#include "app/ai/ai_request_support.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kBriefStreamTarget = "brief_stream";

struct StreamRead {
    std::vector<std::pair<int, QString>> events;
    bool unreadable = false;
};

// Feeds `bytes` in pieces of `piece` bytes (the whole at once for 0), as the client does.
StreamRead readStream(const QByteArray& bytes, qsizetype piece, qint64 maxLineBytes) {
    StreamRead read;
    AiBriefStreamParser parser(maxLineBytes);
    bool ended = false;
    const auto onEvent = [&](const AiBriefStreamEvent& event) {
        KESTROVAN_FUZZ_CHECK(kBriefStreamTarget, !ended);  // nothing after "done" or an error
        read.events.emplace_back(int(event.kind), event.text);
        if (event.kind != AiBriefStreamEvent::Kind::delta) ended = true;
        return !ended;
    };
    try {
        bool going = true;
        for (qsizetype at = 0; going && at < bytes.size(); at += piece > 0 ? piece : bytes.size())
            going = parser.feed(bytes.mid(at, piece > 0 ? piece : bytes.size()), onEvent);
        if (going) parser.finish(onEvent);
    } catch (const AiAnswerUnreadable&) {
        read.unreadable = true;
    }
    return read;
}

void runBriefStreamTarget(const uint8_t* data, size_t size) {
    const SelectedInput input = selectReader(data, size, 64);
    const QByteArray bytes = inputBytes(input.data, input.size);
    // A small line cap, so that lines past it are reached.
    constexpr qint64 kLineCap = 4096;
    const StreamRead whole = readStream(bytes, 0, kLineCap);
    const StreamRead split = readStream(bytes, input.reader + 1, kLineCap);
    for (const auto& [kind, text] : whole.events)
        if (kind == int(AiBriefStreamEvent::Kind::delta)) KESTROVAN_FUZZ_CHECK(kBriefStreamTarget, text.size() <= kLineCap);
    // A line that fails to read fails wherever the pieces were cut; before it, the same events.
    KESTROVAN_FUZZ_CHECK(kBriefStreamTarget, whole.unreadable == split.unreadable);
    KESTROVAN_FUZZ_CHECK(kBriefStreamTarget, whole.events == split.events);
}

std::vector<QByteArray> briefStreamSeeds() {
    return {
        selectorSeed(3, "data: {\"type\":\"delta\",\"text\":\"Hel\"}\n\ndata:{\"type\":\"delta\",\"text\":\"lo\"}\r\n"
                        "data: {\"type\":\"done\"}\ndata: {\"type\":\"delta\",\"text\":\"late\"}\n"),
        selectorSeed(0, "event: delta\nid: 7\n: keep-alive\r\rdata: {\"type\":\"ping\"}\rdata: {\"type\":\"delta\"}"),
        selectorSeed(5, "data: {\"type\":\"delta\",\"text\":\"x\"}\ndata: {\"type\":\"error\",\"error\":\"Model overloaded\"}\n"),
        selectorSeed(1, "data: {\"type\":\"error\",\"error\":{\"a\":[1]}}\n"),
        selectorSeed(2, "data: [1]\n"),
        selectorSeed(9, "data: {oops\n"),
        selectorSeed(4, "data: {\"type\":\"delta\",\"text\":\"\xc3\x28\"}\n"),
        selectorSeed(6, QByteArray(5000, ' ')),
    };
}

KESTROVAN_REGISTER_FUZZ_TARGET(kBriefStreamTarget, InputShape::bytes, runBriefStreamTarget, briefStreamSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
