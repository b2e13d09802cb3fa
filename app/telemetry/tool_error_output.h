#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

class QProcess;

namespace kestrovan {

// The extraction tool's standard error as it arrives. A damaged camera file can make the tool log
// some ten bytes per byte of input, so nothing here grows with the stream: the text is decoded as
// UTF-8 (malformed sequences replaced) and only its first kLimit characters are kept, while every
// complete line is checked for the tool's one-line JSON error report and the last one is kept, even
// when it comes after the kept text.
class ToolErrorOutput {
public:
    static constexpr qsizetype kLimit = 65536;

    void append(const QByteArray& bytes);
    // Reads what the process has on its error stream now.
    void drain(QProcess& process);
    // Ends the stream: a last line without a line break is checked too. Call it once.
    void finish();

    // The first kLimit characters.
    const QString& text() const { return text_; }
    // The last line that is a JSON object whose "error" is true, as written.
    const std::optional<QString>& reportLine() const { return reportLine_; }

private:
    void endLine();

    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString text_;
    QString line_;
    bool lineTooLong_ = false;
    std::optional<QString> reportLine_;
};

}  // namespace kestrovan
