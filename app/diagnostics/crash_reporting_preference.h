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

    // Removes one leftover: a folder with its contents, or a link itself (never what it points to).
    static void removeFolderOrLink(const QString& path);

    // Writes the choice as {"version":1,"enabled":value} through a temporary file and a rename.
    // Throws the file system's error.
    static void write(const QString& supportDirectory, bool enabled);
};

}  // namespace kestrovan
