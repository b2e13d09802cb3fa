#pragma once

// The composition preview's log: one line per event, written as "[composition] <line>". Lines start
// with "session ", "provider ", "spherical ", "audio " or "compositor: " so that one preview can be
// followed through a busy log. Safe from any thread.

#include <QString>

#include <functional>

namespace kestrovan {

void compositionLog(const QString& line);

// Sends every line to `sink` instead of the system log while set; an empty function restores it.
// Tests capture the lines with it.
void setCompositionLogSinkForTesting(std::function<void(const QString& line)> sink);

}  // namespace kestrovan
