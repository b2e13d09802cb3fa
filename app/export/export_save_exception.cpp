/*
 * Builds the error for a finished video that could not be published, and its text, which tells the
 * user where the video is kept.
 */
#include "app/export/export_save_exception.h"

#include "app/util/system_error_text.h"

namespace kestrovan {

ExportSaveException::ExportSaveException(FailureReason reason, PublicationStep step, QString preservedPath,
                                         std::optional<int> osErrorCode)
    : ExportFileSystemError(QStringLiteral("Could not save the completed export"), std::move(preservedPath), osErrorCode),
      reason_(reason),
      step_(step) {}

QString ExportSaveException::userText() const {
    QString cause;
    // A known reason wins over the system's error code; with neither, the text gives no cause.
    // Each cause ends in a space, so the next sentence can follow directly.
    if (reason_ == FailureReason::destinationExists) cause = QStringLiteral("That output name is already in use. ");
    else if (reason_ == FailureReason::incompleteCopy) cause = QStringLiteral("The video could not be copied in full. ");
    else if (osErrorCode()) cause = systemErrorText(*osErrorCode()) + QLatin1Char(' ');
    return QStringLiteral("Could not save to the selected folder. ") + cause + QStringLiteral("Your completed video is preserved at: ") +
           path() + QStringLiteral(". Copy it to another folder; you do not need to export again.");
}

}  // namespace kestrovan
