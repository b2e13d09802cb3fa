#pragma once

// How a generated AI track enters the project, the same from the AI Audio panel's "Add to timeline"
// and from a track dragged onto the timeline.

namespace kestrovan {

struct AiMedia;
struct AudioImportOptions;

// As generated music carrying the track's id, model and prompt, the clip named by its title.
AudioImportOptions generatedAiImportOptions(const AiMedia& track);

}  // namespace kestrovan
