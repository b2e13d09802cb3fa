/*
 * Turns a caught export error into the sentence shown to the user, and that sentence into a short
 * analytics category. The category is read from the text alone, so rewording a message can move
 * its errors to another category.
 */
#include "app/export/export_failure_message.h"

#include "app/export/export_canceled.h"
#include "app/export/export_save_exception.h"
#include "app/export/ffmpeg_failure.h"
#include "app/util/native_call_error.h"

namespace kestrovan {

// Rethrows the pointer to regain the concrete type. The first matching handler wins, so the
// specific types must stand before std::exception. A null pointer throws nothing and ends at
// "Unknown error".
QString exportFailureMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NativeCallError& e) {
        if (!e.message().isEmpty()) return e.message();
        return QStringLiteral("Native video export failed (") + e.code() + QStringLiteral(").");
    } catch (const FfmpegFailure& e) {
        return e.userText();
    } catch (const ExportSaveException& e) {
        return e.userText();
    } catch (const ExportCanceled& e) {
        return QString::fromUtf8(e.what());
    } catch (const ExportFileSystemError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        // The user reads what happened; the words "Exception: " in front would only say it was code.
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QString failureCategory(const QString& errorText) {
    // The order decides: "FFmpeg: permission denied" counts as ffmpeg. "cancel" matches both
    // "canceled" and "cancelled".
    const QString text = errorText.toLower();
    if (text.contains(QLatin1String("ffmpeg"))) return QStringLiteral("ffmpeg");
    if (text.contains(QLatin1String("duration"))) return QStringLiteral("missing_duration");
    if (text.contains(QLatin1String("permission"))) return QStringLiteral("permission");
    if (text.contains(QLatin1String("cancel"))) return QStringLiteral("cancelled");
    return QStringLiteral("export_failed");
}

QString failureCategory(std::exception_ptr error) { return failureCategory(exportFailureMessage(error)); }

}  // namespace kestrovan
