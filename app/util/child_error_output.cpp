#include "app/util/child_error_output.h"

#include <QProcess>

namespace kestrovan {
namespace {

// Bytes at the end of `bytes` that start a UTF-8 sequence still waiting for its continuation bytes.
qsizetype unfinishedSequenceLength(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
        int needed = 0;
        if ((byte & 0xE0) == 0xC0) needed = 2;
        else if ((byte & 0xF0) == 0xE0) needed = 3;
        else if ((byte & 0xF8) == 0xF0) needed = 4;
        return needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

ChildErrorOutput::ChildErrorOutput(bool keepWholeText) : keepWhole_(keepWholeText) {}

void ChildErrorOutput::append(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    QByteArray data = pending_ + bytes;
    const qsizetype held = unfinishedSequenceLength(data);
    pending_ = data.right(held);
    data.chop(held);
    // fromUtf8 replaces every malformed sequence with U+FFFD instead of failing.
    appendText(QString::fromUtf8(data));
}

void ChildErrorOutput::drain(QProcess& process) { append(process.readAllStandardError()); }

void ChildErrorOutput::finish() {
    if (pending_.isEmpty()) return;
    appendText(QString::fromUtf8(pending_));
    pending_.clear();
}

void ChildErrorOutput::appendText(const QString& text) {
    if (text.isEmpty()) return;
    if (keepWhole_) whole_ += text;
    tail_ += text;
    if (tail_.size() > kTailLimit) tail_ = tail_.right(kTailLimit);
}

}  // namespace kestrovan
