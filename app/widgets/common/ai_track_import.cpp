#include "app/widgets/common/ai_track_import.h"

#include "app/ai/ai_audio_models.h"
#include "app/state/project_state.h"

namespace kestrovan {

AudioImportOptions generatedAiImportOptions(const AiMedia& track) {
    AudioImportOptions options;
    options.kind = AudioAssetKind::generatedAi;
    options.aiMediaId = track.id;
    options.aiModel = track.model;
    options.aiPrompt = track.prompt;
    options.clipName = track.title;  // the file is named by the track's id
    return options;
}

}  // namespace kestrovan
