/*
 * Builds the exception an export throws and the details map made from it. A status code is first
 * sorted into errno or FFmpeg tag: an errno is kept as a number and worded by systemErrorText,
 * while a tag leaves just text. The exporter's own reason and an errno are stored independently,
 * so a failure can carry either, both or neither, and the details map has keys just for what is
 * present.
 */
#include "host/native/native_export_failure.h"

#include "app/util/enum_text.h"
#include "app/util/system_error_text.h"

extern "C" {
#include <libavutil/error.h>
}


namespace kestrovan {

// The switch has no default, which lets a compiler warn when a new case lacks its sentence. A
// value outside the enum gives an empty string.
QString nativeExportErrorDescription(NativeInsta360ExportError error) {
    switch (error) {
    case NativeInsta360ExportError::appendFailed: return QStringLiteral("Could not append a rendered Insta360 frame.");
    case NativeInsta360ExportError::missingFrontFrame: return QStringLiteral("Could not decode the front Insta360 lens frame.");
    case NativeInsta360ExportError::missingVideoTrack:
        return QStringLiteral("The Insta360 source does not expose the requested video track.");
    case NativeInsta360ExportError::readerOutputUnavailable: return QStringLiteral("Could not create the Insta360 lens reader.");
    case NativeInsta360ExportError::readerStartFailed: return QStringLiteral("Could not start decoding the Insta360 lens video.");
    case NativeInsta360ExportError::renderFailed: return QStringLiteral("Could not render the Insta360 reframe.");
    case NativeInsta360ExportError::writerFinishFailed: return QStringLiteral("Could not finish the native Insta360 export file.");
    case NativeInsta360ExportError::writerInputUnavailable:
        return QStringLiteral("Could not create the native Insta360 export writer.");
    case NativeInsta360ExportError::writerStartFailed: return QStringLiteral("Could not start the native Insta360 export writer.");
    case NativeInsta360ExportError::canceled: return QStringLiteral("Native Insta360 export was canceled.");
    }
    return {};
}

// The sentence is stored twice: as UTF-8 for what(), and as a QString for message(). No errno is
// set.
NativeExportFailure::NativeExportFailure(NativeInsta360ExportError reason)
    : std::runtime_error(nativeExportErrorDescription(reason).toStdString()),
      message_(nativeExportErrorDescription(reason)),
      reason_(reason) {}

NativeExportFailure::NativeExportFailure(const QString& message, std::optional<int> posixCode)
    : std::runtime_error(message.toStdString()), message_(message), posixCode_(posixCode) {}

namespace {

// FFmpeg's own codes are four-character tags far below every errno.
std::optional<int> errnoOf(int averror) { return averror < 0 && -averror < 4096 ? std::optional<int>(-averror) : std::nullopt; }

QString causedDescription(NativeInsta360ExportError reason, int averror) {
    const std::optional<int> code = errnoOf(averror);
    QString text = nativeExportErrorDescription(reason);
    // For example, AVERROR(EIO) with EIO at 5 arrives as -5, so the system's text for 5 follows
    // the sentence after a space. An FFmpeg tag adds nothing.
    if (code) text += QStringLiteral(" ") + systemErrorText(*code);
    return text;
}

}  // namespace

NativeExportFailure::NativeExportFailure(NativeInsta360ExportError reason, int averror)
    : NativeExportFailure(causedDescription(reason, averror), errnoOf(averror)) {
    // Set in the body because a delegating constructor cannot initialise members itself.
    // Delegating gives what() and message() the same combined text.
    reason_ = reason;
}

NativeExportFailure NativeExportFailure::fromAverror(int averror, const QString& path) {
    // With ENOENT at 2, a status of -2 goes to fromErrno as 2. A tag such as AVERROR_EOF falls
    // through to av_strerror, and there the path is not used.
    if (const std::optional<int> code = errnoOf(averror)) return fromErrno(*code, path);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return NativeExportFailure(QString::fromUtf8(text), std::nullopt);
}

NativeExportFailure NativeExportFailure::fromErrno(int code, const QString& path) {
    return NativeExportFailure(systemErrorText(code, path), code);
}

QVariantMap nativeExportFailureDetails(const NativeExportFailure& failure) {
    QVariantMap details;
    // A failure built from a tag alone has neither reason nor errno and yields an empty map, so
    // its message is then the sole explanation.
    if (failure.reason()) details.insert(QStringLiteral("native_export_reason"), enumText(*failure.reason()));
    if (failure.posixCode()) {
        details.insert(QStringLiteral("native_error_domain"), QStringLiteral("NSPOSIXErrorDomain"));
        details.insert(QStringLiteral("native_error_code"), *failure.posixCode());
    }
    return details;
}

}  // namespace kestrovan
