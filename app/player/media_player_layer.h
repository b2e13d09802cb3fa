#pragma once

namespace kestrovan {

// Initialises the media player library once per process (later calls answer the first outcome).
// False when it could not be initialised; the editor still starts, without flat video playback.
bool initializeMediaPlayerLayer();

}  // namespace kestrovan
