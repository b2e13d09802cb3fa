#pragma once

#include <QByteArray>
#include <QString>

class QProcess;

namespace kestrovan {

// Collects a child's error output. ffmpeg echoes metadata and file names, so the bytes are decoded
// as UTF-8 with malformed sequences replaced: a stray byte never fails a run. The last 65,536
// characters are kept for classifying a failure; the whole text only when asked for.
class ChildErrorOutput {
public:
    static constexpr qsizetype kTailLimit = 65536;

    explicit ChildErrorOutput(bool keepWholeText = false);

    // Appends raw bytes; a sequence split between two chunks is decoded once both are there.
    void append(const QByteArray& bytes);
    // Reads everything the process has on its error stream now.
    void drain(QProcess& process);
    // Flushes an unfinished sequence at the end of the stream (as one replacement character).
    void finish();

    // The last `kTailLimit` characters.
    const QString& tail() const { return tail_; }
    // Everything read; empty unless constructed with keepWholeText.
    const QString& wholeText() const { return whole_; }

private:
    void appendText(const QString& text);

    QByteArray pending_;  // the start of a sequence whose remaining bytes have not arrived yet
    bool keepWhole_;
    QString tail_;
    QString whole_;
};

}  // namespace kestrovan
