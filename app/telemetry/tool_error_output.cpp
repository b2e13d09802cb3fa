/*
 * Decodes incoming chunks once and uses the text twice: for the capped copy and for a line buffer
 * that survives between chunks. A line break passes the buffer to the report check, and finishing
 * the stream does the same for whatever is left.
 */
#include "app/telemetry/tool_error_output.h"

#include "app/util/bounded_json.h"

#include <QProcess>

namespace kestrovan {

void ToolErrorOutput::append(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // The decoder keeps its state between calls, so a character split across two chunks still
    // decodes correctly.
    const QString piece = decoder_.decode(bytes);
    if (text_.size() < kLimit) text_ += QStringView(piece).left(kLimit - text_.size());

    qsizetype start = 0;
    while (start < piece.size()) {
        qsizetype end = start;
        while (end < piece.size() && piece[end] != QLatin1Char('\n') && piece[end] != QLatin1Char('\r')) ++end;
        // A line longer than the kept text cannot be a report worth reading; it is only skipped.
        if (!lineTooLong_) {
            if (line_.size() + (end - start) > kLimit) {
                lineTooLong_ = true;
                line_.clear();
            } else {
                line_ += QStringView(piece).sliced(start, end - start);
            }
        }
        if (end == piece.size()) break;
        // A CR LF pair ends two lines; the second is empty and is dropped by the check for an
        // opening brace.
        endLine();
        start = end + 1;
    }
}

void ToolErrorOutput::drain(QProcess& process) { append(process.readAllStandardError()); }

void ToolErrorOutput::finish() { endLine(); }

void ToolErrorOutput::endLine() {
    // An overlong line is checked as empty, and the buffer is reset before the early returns so
    // the next line starts fresh.
    const QString line = lineTooLong_ ? QString() : line_.trimmed();
    line_.clear();
    lineTooLong_ = false;
    if (!line.startsWith(QLatin1Char('{'))) return;
    const auto report = parseBoundedJsonOrDiscarded(line.toStdString());
    if (!report.is_object()) return;
    const auto error = report.find("error");
    if (error != report.end() && error->is_boolean() && error->get<bool>()) reportLine_ = line;
}

}  // namespace kestrovan
