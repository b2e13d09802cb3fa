/*
 * Turns ffmpeg's error output into a failure reason and words it for the user. The reason from
 * classifyFfmpegFailure goes into an FfmpegFailure together with the stage, and ffmpegFailureText
 * builds the sentence from both. The constructor and userText() use that same function, so what()
 * and the user text agree.
 */
#include "app/export/ffmpeg_failure.h"

#include <array>
#include <initializer_list>

namespace kestrovan {
namespace {

struct ClassificationRule {
    std::initializer_list<const char*> phrases;
    FailureReason reason;
};

// Phrases must be lower case, as the output is lowered before the search. Order decides when
// several occur: output with both "No such file or directory" and "Invalid data found" is
// classified as fileNotFound.
const std::array<ClassificationRule, 7>& classificationRules() {
    static const std::array<ClassificationRule, 7> rules{{
        {{"permission denied"}, FailureReason::permissionDenied},
        {{"no such file or directory"}, FailureReason::fileNotFound},
        {{"no space left on device"}, FailureReason::diskFull},
        {{"cannot allocate memory", "out of memory"}, FailureReason::outOfMemory},
        {{"operation timed out", "connection timed out"}, FailureReason::timeout},
        {{"moov atom not found"}, FailureReason::missingMediaMetadata},
        {{"matches no streams", "invalid data found"}, FailureReason::invalidInput},
    }};
    return rules;
}

QString stageWords(FailureStage stage) {
    switch (stage) {
    case FailureStage::probe: return QStringLiteral("media inspection");
    case FailureStage::audioMix: return QStringLiteral("audio mixing");
    default: return QStringLiteral("audio muxing");
    }
}

}  // namespace

// The base class is initialised before the members, so the text is built from `fileName` before
// that parameter is moved away.
FfmpegFailure::FfmpegFailure(int exitCode, FailureStage stage, FailureReason reason, std::optional<QString> fileName,
                             std::optional<QString> path)
    : std::runtime_error(ffmpegFailureText(stage, reason, fileName).toStdString()),
      fileName_(std::move(fileName)),
      path_(std::move(path)),
      exitCode_(exitCode),
      stage_(stage),
      reason_(reason) {}

QString FfmpegFailure::userText() const { return ffmpegFailureText(stage_, reason_, fileName_); }

FailureReason classifyFfmpegFailure(const QString& errorOutput) {
    const QString text = errorOutput.toLower();
    for (const ClassificationRule& rule : classificationRules()) {
        for (const char* phrase : rule.phrases) {
            if (text.contains(QLatin1String(phrase))) return rule.reason;
        }
    }
    return FailureReason::processFailed;
}

// The name is what follows the last slash: "/media/clip.mp4" gives "clip.mp4". Without a slash
// lastIndexOf returns -1, so the whole path is kept.
FfmpegFailure unreadableSourceFailure(int exitCode, const QString& path) {
    return FfmpegFailure(exitCode, FailureStage::input, FailureReason::fileNotFound, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1),
                         path);
}

QString ffmpegFailureText(FailureStage stage, FailureReason reason, const std::optional<QString>& fileName) {
    // A named input gets its own sentence and the reason is left out, whatever it is. An input
    // failure without a name falls through to the general wording below.
    if (stage == FailureStage::input && fileName && !fileName->isEmpty()) {
        return QStringLiteral("The file '") + *fileName + QStringLiteral("' can no longer be read. Link it again and export.");
    }
    QString text = QStringLiteral("Export ") + stageWords(stage) + QStringLiteral(" failed");
    if (fileName && !fileName->isEmpty()) text += QStringLiteral(" for \u201C") + *fileName + QStringLiteral("\u201D");
    text += QStringLiteral(". ") + failureReasonDescription(reason);
    // For these two reasons the file itself may be incomplete, so the advice is added after the
    // reason's own description.
    if (reason == FailureReason::invalidInput || reason == FailureReason::missingMediaMetadata) {
        text += QStringLiteral(" Finish copying or downloading the original file, check that it plays, then relink it and retry.");
    }
    return text;
}

}  // namespace kestrovan
