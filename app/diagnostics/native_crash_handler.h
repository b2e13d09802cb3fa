#pragma once

#include <QString>

namespace kestrovan {

// Writes a crash record of this process when a fatal signal arrives (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP), then lets the signal end the process as it would have. A record is
// "<records folder>/Kestrovan-<epoch ms>-<pid>.crash" (mode 0600): a header object on the first line,
// then the body object with the faulting thread's frames as image indexes and offsets (a frame
// outside every image, such as a call through a null pointer, as its absolute "address") and the
// loaded images with their debug ids, so the next start can symbolicate it.
//
// Everything the signal handler needs is prepared here, on the UI thread: the handler itself only
// formats into fixed buffers and calls async-signal-safe functions.
class NativeCrashHandler {
public:
    struct Identity {
        QString recordsDirectory;
        QString version;
        QString buildNumber;
    };

    // Creates the records folder and takes the six signals (on an alternate stack for the calling
    // thread). Installing again replaces the identity. Throws std::runtime_error when the folder
    // cannot be made or a signal cannot be taken.
    static void install(const Identity& identity);
    // Gives the signals back to what had them before.
    static void uninstall();
    // Reads the loaded images again, so libraries loaded since `install` are named in a record.
    static void refreshImages();

    // The running program's path, resolved through /proc/self/exe.
    static QString executablePath();

    // The file names of crash records.
    static constexpr const char* kRecordPrefix = "Kestrovan-";
    static constexpr const char* kRecordSuffix = ".crash";
};

}  // namespace kestrovan
