#include "host/native/native_export_failure.h"

#include "app/util/enum_text.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace kestrovan {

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

NativeExportFailure::NativeExportFailure(NativeInsta360ExportError reason)
    : std::runtime_error(nativeExportErrorDescription(reason).toStdString()),
      message_(nativeExportErrorDescription(reason)),
      reason_(reason) {}

NativeExportFailure::NativeExportFailure(const QString& message, std::optional<int> posixCode)
    : std::runtime_error(message.toStdString()), message_(message), posixCode_(posixCode) {}

NativeExportFailure NativeExportFailure::fromAverror(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    // FFmpeg's own codes are four-character tags far below every errno.
    const bool errnoBased = averror < 0 && -averror < 4096;
    return NativeExportFailure(QString::fromUtf8(text), errnoBased ? std::optional<int>(-averror) : std::nullopt);
}

NativeExportFailure NativeExportFailure::fromErrno(int code) {
    return NativeExportFailure(QString::fromLocal8Bit(std::strerror(code)), code);
}

QVariantMap nativeExportFailureDetails(const NativeExportFailure& failure) {
    QVariantMap details;
    if (failure.reason()) details.insert(QStringLiteral("native_export_reason"), enumText(*failure.reason()));
    if (failure.posixCode()) {
        details.insert(QStringLiteral("native_error_domain"), QStringLiteral("NSPOSIXErrorDomain"));
        details.insert(QStringLiteral("native_error_code"), *failure.posixCode());
    }
    return details;
}

}  // namespace kestrovan
