// kestrovan-standin: a loopback stand-in for the product's web server and the crash-reporting
// service, for development and tests. It contacts no outside service.

#include "server/accounts.h"
#include "server/standin_app.h"
#include "server/standin_options.h"

#include "app/util/quit_signals.h"

#include <sodium.h>

#include <QGuiApplication>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace kestrovan;
using namespace kestrovan::standin;

namespace {

// One line of standard input, with echo off on a terminal.
std::optional<QString> readPassword() {
    // The prompt and echo change apply only to a terminal; piped input is read silently. The
    // prompt uses standard error, leaving standard output free of it.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        // The change is made on a copy, so `saved` can restore the terminal exactly after the
        // read.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        std::fprintf(stderr, "\n");
    }
    // End of input before any character means no password, while a bare newline yields an empty
    // string that is passed on. A last line without a newline is still accepted.
    if (!got && line.empty()) return std::nullopt;
    // Input with CRLF line ends would otherwise leave a carriage return in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

int changeAccount(const StandinOptions& options) {
    try {
        const DataFolder folder(options.dataDir);
        // Held until the function returns. StandinApp::start takes the same lock, so a server
        // cannot start on this folder while the account is being changed.
        const auto lock = FolderLock::tryTake(folder);
        if (!lock) {
            std::fprintf(stderr, "kestrovan-standin: a stand-in is running on %s; stop it first\n",
                         qPrintable(folder.path()));
            return 1;
        }
        // Done before the prompt, so a failure thrown here comes before anyone types a password.
        folder.checkEntry(QStringLiteral("users.json"));
        const std::optional<QString> password = readPassword();
        if (!password) {
            std::fprintf(stderr, "kestrovan-standin: no password on standard input\n");
            return 1;
        }
        const QString error = options.command == StandinOptions::Command::addUser
                                  ? Accounts::addUserOffline(folder, options.email, *password)
                                  : Accounts::setPasswordOffline(folder, options.email, *password);
        // The offline calls report success as an empty string.
        if (!error.isEmpty()) {
            std::fprintf(stderr, "kestrovan-standin: %s\n", qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "%s\n", options.command == StandinOptions::Command::addUser ? "account created"
                                                                                         : "password changed");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrovan-standin: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The label font needs a GUI application; no display is ever used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable above must be set first.
    QGuiApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const auto parsed = parseStandinOptions(arguments);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "kestrovan-standin: %s\n%s", qPrintable(*error), qPrintable(standinUsage()));
        return 1;
    }
    const StandinOptions options = std::get<StandinOptions>(parsed);
    if (options.command == StandinOptions::Command::help) {
        std::printf("%s", qPrintable(standinUsage()));
        return 0;
    }
    // sodium_init returns 1 when already initialised, so only a negative value is a failure. It
    // runs ahead of both the account commands and serving.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "kestrovan-standin: libsodium could not start\n");
        return 1;
    }
    if (options.command != StandinOptions::Command::serve) return changeAccount(options);

    // Declared before `quit`, whose callbacks refer to it, so it is destroyed after them.
    StandinApp standin(options);
    // Signals are watched before the readiness line goes out, so a SIGTERM right after it quits cleanly.
    QuitSignals quit({
        .flushSaves = [&standin]() -> QCoro::Task<void> {
            // This step stops accepting and waits for running answers; the accounts are flushed in
            // the shutdown step.
            QCoro::Task<void> stopping = standin.stopAnswering();
            co_await stopping;
        },
        .shutdown = [&standin]() -> QCoro::Task<void> {
            QCoro::Task<void> ending = standin.shutdown();
            co_await ending;
        },
        .exit = [](int status) { QCoreApplication::exit(status); },
    });
    if (!quit.install()) {
        std::fprintf(stderr, "kestrovan-standin: cannot watch SIGTERM and SIGINT\n");
        return 1;
    }
    // A value means startup failed and becomes the exit code: 2 for a taken port, 1 otherwise. No
    // value means serving, so the event loop runs.
    if (const auto status = standin.start()) return *status;
    return app.exec();
}
