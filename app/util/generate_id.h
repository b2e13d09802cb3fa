#pragma once

#include <QString>

namespace kestrovan {

// A new random version-4 UUID, lower case, without braces ("1b4e28ba-2fa1-41d2-883f-0016d3cca427").
// Every new project, asset, clip, track, transition and binding gets one.
QString generateId();

}  // namespace kestrovan
