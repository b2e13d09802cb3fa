#pragma once

// Why a native base-video export stopped: one of the exporter's own cases, or an error of the system
// or of the FFmpeg libraries, with the diagnostic keys the UI receives as the failure's details.

#include "app/util/enum_names.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace kestrovan {

enum class NativeInsta360ExportError {
    appendFailed,
    missingFrontFrame,
    missingVideoTrack,
    readerOutputUnavailable,
    readerStartFailed,
    renderFailed,
    writerFinishFailed,
    writerInputUnavailable,
    writerStartFailed,
    canceled,
};

template <>
struct EnumNames<NativeInsta360ExportError> {
    static constexpr std::array<std::string_view, 10> names{
        "appendFailed",       "missingFrontFrame", "missingVideoTrack",      "readerOutputUnavailable", "readerStartFailed",
        "renderFailed",       "writerFinishFailed", "writerInputUnavailable", "writerStartFailed",       "canceled"};
};

// The sentence the user reads for a case.
QString nativeExportErrorDescription(NativeInsta360ExportError error);

class NativeExportFailure : public std::runtime_error {
public:
    explicit NativeExportFailure(NativeInsta360ExportError reason);
    // A failure of the system or of FFmpeg; `posixCode` is its errno when it has one.
    NativeExportFailure(const QString& message, std::optional<int> posixCode);
    // One of the exporter's own cases caused by an FFmpeg status: the case's sentence, then what the
    // system said in words when the status is an errno (a lack of memory, a full disk).
    NativeExportFailure(NativeInsta360ExportError reason, int averror);

    // An FFmpeg status: errno-based codes keep their errno and read as the system error table says
    // (about `path` where given), the rest av_strerror's text.
    static NativeExportFailure fromAverror(int averror, const QString& path = {});
    static NativeExportFailure fromErrno(int code, const QString& path = {});

    const QString& message() const { return message_; }
    const std::optional<NativeInsta360ExportError>& reason() const { return reason_; }
    const std::optional<int>& posixCode() const { return posixCode_; }

private:
    QString message_;
    std::optional<NativeInsta360ExportError> reason_;
    std::optional<int> posixCode_;
};

// "native_export_reason" for an own case; "native_error_domain" "NSPOSIXErrorDomain" with
// "native_error_code" for a failure carrying an errno; nothing else.
QVariantMap nativeExportFailureDetails(const NativeExportFailure& failure);

}  // namespace kestrovan
