#pragma once

#include <QString>

namespace kestrovan {

// The user's choice about crash reporting, kept in "<support>/crash-reporting.json" as
// {"version": 1, "enabled": true|false}.
struct CrashReportingPreference {
    // True when reporting may start: the file says so, or there is no file yet (a new user).
    // Any other content, unreadable text or a file-system error other than "no such file" is off.
    static bool read(const QString& supportDirectory);

    // Removes what earlier reporting left in the support directory, ignoring each failure. Links are
    // removed themselves, never followed.
    static void removeLeftovers(const QString& supportDirectory);
};

}  // namespace kestrovan
