#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrovan {

struct NativeCrashScanInput;
struct NativeCrashScanResult;

// The allow-list of crash events read from the host's own crash records. Stricter than the general
// privacy filter: only addresses, image identities and a few classified facts pass.

// A new event holding only the allowed parts of `event`. Never fails on odd values.
nlohmann::ordered_json sanitizeNativeCrashEvent(const nlohmann::ordered_json& event);

// The few facts of a crash kept as evidence on a failure event.
struct NativeCrashEvidence {
    QString module, code, offset, version;  // empty: absent

    // "native_source" ("linux_crash" for that source, else "windows_event"), "native_module",
    // "native_code", "native_offset" and "native_app_version", each only when allowed.
    // An object of texts, in that order.
    nlohmann::ordered_json tags(const QString& source) const;

    // The evidence tags of a crash record of the program at `executablePath` (UTF-8 text, malformed
    // sequences already replaced), or none for another program's or an unreadable record.
    static std::optional<nlohmann::ordered_json> parse(std::string_view recordText, const QString& executablePath);
    // The evidence tags of at most 5 recent records, read on a worker.
    static QCoro::Task<NativeCrashScanResult> scan(NativeCrashScanInput input);
};

// The evidence sources.
inline constexpr const char* kNativeCrashSourceLinux = "linux_crash";
inline constexpr const char* kNativeCrashSourceOther = "windows_event";

}  // namespace kestrovan
