/*
 * Turns the command line into a StandinOptions value or into one usage error, and supplies the
 * default folder and the help text. parseStandinOptions starts from the defaults and walks the
 * arguments once from left to right, checking each numeric value through positive before narrowing
 * it. It stops at the first error; rules that span several options are checked where the order
 * allows it, or after the loop. Nothing here prints, opens files or creates folders.
 */
#include "server/standin_options.h"

#include <QDir>
#include <QRegularExpression>

namespace kestrovan::standin {

QString defaultDataDir() {
    // An unset and an empty variable both read as empty and fall through to the home folder.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty()) return QDir(state).filePath(QStringLiteral("kestrovan-standin"));
    return QDir(QDir::homePath()).filePath(QStringLiteral(".local/state/kestrovan-standin"));
}

QString standinUsage() {
    return QStringLiteral(
        "usage: kestrovan-standin [--data DIR] [--port N] [--access-ttl S] [--refresh-ttl S] [--download-ttl S]\n"
        "                         [--stream-delay-ms N] [--crash-project DIGITS] [--crash-key KEY] [--record-bodies]\n"
        "                         [--tls-cert FILE --tls-key FILE]\n"
        "       kestrovan-standin [--data DIR] --add-user EMAIL | --set-password EMAIL   (password on standard input)\n");
}

namespace {

// Accepts plain ASCII digits only, so signs, spaces and units give none. Twelve digits at most
// always fit a qint64, so the conversion can't overflow; both bounds are inclusive, and zero
// passes if `min` allows it.
std::optional<qint64> positive(const QString& text, qint64 min, qint64 max) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// A repeated value option overwrites the earlier one. Asking for help doesn't end the loop, so a
// later faulty option still yields an error.
std::variant<StandinOptions, QString> parseStandinOptions(const QStringList& arguments) {
    StandinOptions options;
    options.dataDir = defaultDataDir();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        // Options without a value are handled before the check for a following argument, so they
        // may stand last.
        if (name == QStringLiteral("--record-bodies")) {
            options.recordBodies = true;
            continue;
        }
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
            options.command = StandinOptions::Command::help;
            continue;
        }
        if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(name);
        // Moves the index past the value, so the loop doesn't read it as an option. With "--port
        // 8080" at positions 0 and 1, the next round starts at 2.
        const QString value = arguments[++i];
        auto number = [&](qint64 min, qint64 max) -> std::optional<qint64> { return positive(value, min, max); };
        if (name == QStringLiteral("--data")) {
            if (value.isEmpty()) return QStringLiteral("--data needs a folder");
            options.dataDir = value;
        } else if (name == QStringLiteral("--port")) {
            const auto port = number(0, 65535);
            if (!port) return QStringLiteral("--port needs a number from 0 to 65535");
            // The range check makes the cast lossless: 65535 is the largest quint16, and 65536 has
            // already been refused.
            options.port = quint16(*port);
        } else if (name == QStringLiteral("--access-ttl")) {
            const auto s = number(1, 315'360'000);
            if (!s) return QStringLiteral("--access-ttl needs a number of seconds");
            options.accessTtlSeconds = *s;
        } else if (name == QStringLiteral("--refresh-ttl")) {
            const auto s = number(1, 315'360'000);
            if (!s) return QStringLiteral("--refresh-ttl needs a number of seconds");
            options.refreshTtlSeconds = *s;
        } else if (name == QStringLiteral("--download-ttl")) {
            const auto s = number(1, 315'360'000);
            if (!s) return QStringLiteral("--download-ttl needs a number of seconds");
            options.downloadTtlSeconds = *s;
        } else if (name == QStringLiteral("--stream-delay-ms")) {
            const auto ms = number(0, 60'000);
            if (!ms) return QStringLiteral("--stream-delay-ms needs a number of milliseconds");
            options.streamDelayMs = int(*ms);
        } else if (name == QStringLiteral("--crash-project")) {
            // Kept as text, so leading zeros survive: "007" stays "007".
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
            if (!digits.match(value).hasMatch()) return QStringLiteral("--crash-project needs digits");
            options.crashProject = value;
        } else if (name == QStringLiteral("--crash-key")) {
            static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9]{8,128}$"));
            if (!key.match(value).hasMatch()) return QStringLiteral("--crash-key needs 8 to 128 letters or digits");
            // Stays unset when the option is absent, which lets the reader of the options tell
            // "not given" from a given key.
            options.crashKey = value;
        } else if (name == QStringLiteral("--tls-cert")) {
            options.tlsCert = value;
        } else if (name == QStringLiteral("--tls-key")) {
            options.tlsKey = value;
        } else if (name == QStringLiteral("--add-user") || name == QStringLiteral("--set-password")) {
            // The command must still be the default here, so a second account command, or one
            // after --help, is an error.
            if (options.command != StandinOptions::Command::serve)
                return QStringLiteral("--add-user and --set-password are used alone");
            options.command = name == QStringLiteral("--add-user") ? StandinOptions::Command::addUser
                                                                 : StandinOptions::Command::setPassword;
            // Trimmed and lower-cased, so spellings that differ only in case or outer spaces give
            // the same text.
            options.email = value.trimmed().toLower();
        } else {
            return QStringLiteral("unknown option %1").arg(name);
        }
    }
    // Checked after the loop, since the two may come in either order. Both empty or both filled
    // pass; exactly one filled is an error.
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty())
        return QStringLiteral("--tls-cert and --tls-key go together");
    return options;
}

}  // namespace kestrovan::standin
