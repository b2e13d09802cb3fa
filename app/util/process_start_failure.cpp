#include "app/util/process_start_failure.h"

#include <QProcess>

#include <cerrno>
#include <cstring>

namespace kestrovan {

// Compares the error text with the system's wording for each listed code, ignoring case, and gives
// the first match; causes outside the list give nothing.
std::optional<int> processStartErrorCode(const QProcess& process) {
    const QString text = process.errorString();
    for (const int code : {ENOENT, EACCES, EPERM, ENOEXEC, ENOMEM, E2BIG, ENOTDIR, ELOOP, ETXTBSY, EAGAIN, EMFILE, ENFILE, EISDIR}) {
        if (text.contains(QString::fromLocal8Bit(std::strerror(code)), Qt::CaseInsensitive)) return code;
    }
    return std::nullopt;
}

}  // namespace kestrovan
