/*
 * Turns crash record files from disk into JSON values: full events rebuilt from the faulting
 * thread's frames, or smaller sets of evidence tags taken mainly from its first frame. Both kinds
 * go through one scan loop, which filters directory entries by name, type, age and size before it
 * opens a file, then checks the text and parses it. The coroutines run this blocking work on a Qt
 * Concurrent pool thread and await the result. A scan deletes nothing: it returns the paths it
 * tried to read, and removeSpentNativeCrashRecords takes that list once the results are no longer
 * needed on disk.
 */
#include "app/diagnostics/native_crash_records.h"

#include "app/diagnostics/native_crash_event.h"
#include "app/diagnostics/native_crash_handler.h"
#include "app/util/bounded_json.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// Counts entries at the start of the frame list, before unusable ones are dropped, so an event may
// hold fewer frames.
constexpr size_t kMaxNativeCrashFramesTaken = 100;

// Returned by readOwnCrashRecord only once both parts are known to be JSON objects, so users can
// look up keys without checking that again.
struct OwnCrashRecord {
    Json header;
    Json body;
};

// The record's two parts when it is an application crash of the program at `executablePath`.
std::optional<OwnCrashRecord> readOwnCrashRecord(std::string_view text, const QString& executablePath) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    // Only the first newline splits the text, so the body may itself span several lines. A part
    // that fails to parse is not an object and is refused by the next check.
    OwnCrashRecord record{parseBoundedJsonOrDiscarded(text.substr(0, newline)), parseBoundedJsonOrDiscarded(text.substr(newline + 1))};
    if (!record.header.is_object() || !record.body.is_object()) return std::nullopt;
    // The returned pointer refers into the record's own JSON and is null for a missing key or a
    // value that is not a string.
    const auto text_of = [](const Json& object, const char* key) -> const std::string* {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* bugType = text_of(record.header, "bug_type");
    const std::string* procName = text_of(record.body, "procName");
    const std::string* procPath = text_of(record.body, "procPath");
    // The comparison is with the string "309"; a record holding the number 309 yields a null
    // pointer here and is refused.
    if (!bugType || *bugType != "309" || !procName || *procName != "Kestrovan" || !procPath) return std::nullopt;
    // The paths must match character for character. The scan passes the path named by the record
    // itself when crashRecordProgram finds one, so records of other copies get past this line.
    if (QString::fromStdString(*procPath) != executablePath) return std::nullopt;
    return record;
}

// The program a record names when it is an application crash of a copy of Kestrovan: the records
// folder is shared by every copy of one user (a build tree, an installed tree), and each record is
// read once, by whichever copy starts first after the crash, so that copy sends it for the one that
// wrote it. Empty for anything else.
QString crashRecordProgram(std::string_view text) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return {};
    const Json header = parseBoundedJsonOrDiscarded(text.substr(0, newline));
    const Json body = parseBoundedJsonOrDiscarded(text.substr(newline + 1));
    if (!header.is_object() || !body.is_object()) return {};
    const auto bugType = header.find("bug_type");
    const auto procName = body.find("procName");
    const auto procPath = body.find("procPath");
    if (bugType == header.end() || *bugType != "309" || procName == body.end() || *procName != "Kestrovan") return {};
    if (procPath == body.end() || !procPath->is_string()) return {};
    return QString::fromStdString(procPath->get<std::string>());
}

// Accepts only JSON integers from 0 up: 7 gives 7, while -1, 7.0 and "7" give none. This lets
// callers compare the result with a container size without a sign check.
std::optional<uint64_t> nonNegativeInteger(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return uint64_t(value.get<int64_t>());
    return std::nullopt;
}

// Null for a missing key and also when `object` is not an object, so lookups can be chained on
// unchecked input. The pointer refers into `object` and must not outlive it. A key whose value is
// JSON null still gives a non-null pointer, so callers check the type themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

// The crashed thread's frame list, or none when the thread cannot be found.
const Json* crashedThreadFrames(const Json& body) {
    const Json* threads = member(body, "threads");
    const Json* faulting = member(body, "faultingThread");
    if (!threads || !threads->is_array() || !faulting) return nullptr;
    const std::optional<uint64_t> index = nonNegativeInteger(*faulting);
    // Thread indexes start at 0: with two threads, a faultingThread of 2 is out of range and gives
    // no frames.
    if (!index || *index >= threads->size()) return nullptr;
    const Json* frames = member((*threads)[size_t(*index)], "frames");
    return frames && frames->is_array() ? frames : nullptr;
}

// The longest result is "0x" plus 16 digits and the terminator, 19 bytes, so it fits the buffer.
std::string hexAddress(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool isCrashRecordName(const char* name) {
    const size_t length = std::strlen(name);
    const size_t prefix = std::strlen(NativeCrashHandler::kRecordPrefix), suffix = std::strlen(NativeCrashHandler::kRecordSuffix);
    // The length test comes first because it keeps `length - suffix` from wrapping below zero and
    // stops the prefix and suffix from sharing characters. The shortest accepted name has 16
    // characters, 10 for the prefix and 6 for the suffix.
    return length >= prefix + suffix && std::strncmp(name, NativeCrashHandler::kRecordPrefix, prefix) == 0 &&
           std::strcmp(name + length - suffix, NativeCrashHandler::kRecordSuffix) == 0;
}

// Fractions of a millisecond are cut off: 1 s and 999,999,999 ns give 1999.
qint64 modifiedEpochMs(const struct stat& info) { return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000; }

// At most `limit` + 1 bytes of the file, read in pieces; none when it cannot be read.
std::optional<QByteArray> readCrashRecordBytes(int directoryFd, const char* name, qint64 limit) {
    // O_NOFOLLOW makes the open fail if the name is now a symbolic link, and O_NONBLOCK keeps it
    // from waiting if the name is now a FIFO. Both matter because the entry can change after the
    // caller's fstatat.
    const int fd = ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    struct stat info {};
    // The size is only a hint for the allocation; the loop below decides how much is read, since
    // the file can still grow.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(qsizetype(std::min<qint64>(info.st_size, limit) + 1));
    char piece[65536];
    bool failed = false;
    // The loop goes on at exactly `limit` bytes so that callers can tell a full-sized file from a
    // larger one. With the 2,097,152 byte limit, 32 full pieces reach it exactly; the next read
    // returns 0 for a file that ends there, or more bytes that push the size past the limit.
    while (bytes.size() <= limit) {
        const ssize_t count = ::read(fd, piece, sizeof(piece));
        if (count < 0 && errno == EINTR) continue;
        // Keeps an error apart from the end of the file: an empty file returns an empty array, a
        // failed read returns none and drops the bytes already read.
        if (count < 0) failed = true;
        if (count <= 0) break;
        bytes.append(piece, qsizetype(count));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return bytes;
}

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF), checked without
// converting the text.
bool isStrictUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        // The allowed range of the second byte, narrowed below for four lead bytes. After 0xe0 it
        // starts at 0xa0, which excludes overlong forms; after 0xed it ends at 0x9f, which
        // excludes the surrogates from U+D800. After 0xf0 it starts at 0x90, and after 0xf4 it
        // ends at 0x8f, so that F4 8F BF BF, U+10FFFF, is the highest code point.
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) length = 2;
        else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else return false;
        // The remaining length is tested first, so a sequence cut off at the end is refused before
        // p[1] is read.
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xbf) return false;
        p += length;
    }
    return true;
}

// Besides the output, the kind decides how bad UTF-8 is treated: full events skip such a record,
// evidence repairs the text and goes on.
enum class CrashScanKind { fullEvents, evidence };

// Goes through the folder in the order readdir gives, which is not sorted by age, so when a limit
// is reached the records taken need not be the newest. A missing folder or support path gives an
// empty result, not an error.
NativeCrashScanResult scanCrashRecords(const NativeCrashScanInput& input, CrashScanKind kind) {
    NativeCrashScanResult scan;
    if (!input.supportDirectory) return scan;
    const QString support = input.supportDirectory();
    if (support.isEmpty()) return scan;
    const QString executable = input.executablePath.isEmpty() ? NativeCrashHandler::executablePath() : input.executablePath;
    const QString directory = nativeCrashRecordsDirectory(support);
    DIR* listing = ::opendir(QFile::encodeName(directory).constData());
    if (!listing) return scan;
    // The descriptor belongs to `listing` and is closed by closedir, so it must not be closed
    // separately.
    const int directoryFd = ::dirfd(listing);
    int examined = 0, read = 0;
    while (true) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (!entry) break;  // the end, or a failing listing: keep what was found
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Foreign files count towards the examined limit too, which bounds the work in a crowded
        // folder. The result limit is tested before the next entry is handled, so a sixth result
        // is never added.
        if (++examined > kMaxNativeCrashEntriesExamined || scan.results.size() >= kMaxNativeCrashResults) break;
        // Some file systems report DT_UNKNOWN for every entry; those go on to the fstatat check,
        // which settles the type.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!isCrashRecordName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (!S_ISREG(info.st_mode)) continue;
        // A record modified in the same millisecond as sinceEpochMs is left out.
        if (modifiedEpochMs(info) <= input.sinceEpochMs) continue;
        if (info.st_size > kMaxNativeCrashRecordBytes) continue;
        if (++read > kMaxNativeCrashRecordsRead) break;
        // Listed before it is opened, so a record that proves unreadable or malformed is also
        // handed over for deletion and does not use up the read limit on each later run.
        scan.recordsRead.append(directory + QLatin1Char('/') + QFile::decodeName(entry->d_name));
        try {
            std::optional<QByteArray> bytes = readCrashRecordBytes(directoryFd, entry->d_name, kMaxNativeCrashRecordBytes);
            if (!bytes) continue;
            std::optional<Json> result;
            if (kind == CrashScanKind::fullEvents) {
                if (bytes->size() > kMaxNativeCrashRecordBytes) continue;
                if (!isStrictUtf8(*bytes)) continue;
                const std::string_view text(bytes->constData(), size_t(bytes->size()));
                const QString program = crashRecordProgram(text);
                result = nativeCrashEventFromIps(text, program.isEmpty() ? executable : program);
            } else {
                // A record that grew past the limit while being read counts as empty.
                QByteArray bytesRead;
                // Invalid sequences become U+FFFD. A text left empty has no newline, so parse
                // returns none for it.
                if (bytes->size() <= kMaxNativeCrashRecordBytes) bytesRead = isStrictUtf8(*bytes) ? *bytes : QString::fromUtf8(*bytes).toUtf8();
                const std::string_view text(bytesRead.constData(), size_t(bytesRead.size()));
                const QString program = crashRecordProgram(text);
                result = NativeCrashEvidence::parse(text, program.isEmpty() ? executable : program);
            }
            if (result) scan.results.push_back(std::move(*result));
        } catch (...) {
            // This record is skipped; the others still count.
        }
    }
    ::closedir(listing);
    return scan;
}

}  // namespace

// The scan and the removal both take the folder from here, so they stay on the same one.
QString nativeCrashRecordsDirectory(const QString& supportDirectory) {
    return supportDirectory + QStringLiteral("/native-diagnostics/crash-reports");
}

// Rebuilds absolute addresses from image bases and offsets, then describes only the images those
// frames use. Unusable frames are skipped one by one; the event is given up only if none remains.
std::optional<Json> nativeCrashEventFromIps(std::string_view recordText, const QString& executablePath) {
    const std::optional<OwnCrashRecord> record = readOwnCrashRecord(recordText, executablePath);
    if (!record) return std::nullopt;
    const Json& body = record->body;
    const Json* frames = crashedThreadFrames(body);
    const Json* usedImages = member(body, "usedImages");
    if (!frames || !usedImages || !usedImages->is_array()) return std::nullopt;

    Json frameList = Json::array();
    std::vector<size_t> imageOrder;
    const size_t count = std::min(frames->size(), kMaxNativeCrashFramesTaken);
    for (size_t i = 0; i < count; ++i) {
        const Json& frame = (*frames)[i];
        const Json* indexValue = member(frame, "imageIndex");
        const Json* offsetValue = member(frame, "imageOffset");
        // A frame outside every loaded image (a call through a null or wild pointer) has its address.
        if (const Json* addressValue = member(frame, "address"); addressValue && !indexValue) {
            // An address that is not a non-negative integer drops the frame. A frame kept here
            // adds no image to imageOrder.
            if (const std::optional<uint64_t> address = nonNegativeInteger(*addressValue))
                frameList.push_back(Json{{"instruction_addr", hexAddress(*address)}});
            continue;
        }
        if (!indexValue || !offsetValue) continue;
        const std::optional<uint64_t> index = nonNegativeInteger(*indexValue);
        if (!index || *index >= usedImages->size()) continue;
        const Json& image = (*usedImages)[size_t(*index)];
        const Json* baseValue = member(image, "base");
        const Json* sizeValue = member(image, "size");
        const std::optional<uint64_t> offset = nonNegativeInteger(*offsetValue);
        const std::optional<uint64_t> base = baseValue ? nonNegativeInteger(*baseValue) : std::nullopt;
        const std::optional<uint64_t> size = sizeValue ? nonNegativeInteger(*sizeValue) : std::nullopt;
        // The offset must lie inside the image: for a size of 4096, offset 4095 is kept and 4096
        // is dropped.
        if (!offset || !base || !size || *size <= *offset) continue;
        frameList.push_back(Json{{"instruction_addr", hexAddress(*base + *offset)}});
        // Keeps each image once, in order of first use. An index gets here only after its base and
        // size were checked, which the image loop below relies on.
        if (std::find(imageOrder.begin(), imageOrder.end(), size_t(*index)) == imageOrder.end()) imageOrder.push_back(size_t(*index));
    }
    if (frameList.empty()) return std::nullopt;

    Json event = Json::object();
    // The header's id wins over the body's; with neither, the event has no event_id.
    if (const Json* incident = member(record->header, "incident_id")) event["event_id"] = *incident;
    else if (const Json* bodyIncident = member(body, "incident")) event["event_id"] = *bodyIncident;
    if (const Json* captureTime = member(body, "captureTime")) event["timestamp"] = *captureTime;
    const Json* bundleValue = member(body, "bundleInfo");
    const Json bundle = bundleValue && bundleValue->is_object() ? *bundleValue : Json::object();
    const Json* version = member(bundle, "CFBundleShortVersionString");
    const Json* build = member(bundle, "CFBundleVersion");
    if (version && version->is_string() && build && build->is_string())
        event["release"] = "kestrovan@" + version->get<std::string>() + "+" + build->get<std::string>();
    event["environment"] = "prod";
    Json tags = Json{{"desktop_os", "linux"}};
    if (const Json* exception = member(body, "exception"))
        if (const Json* type = member(*exception, "type")) tags["native_exception"] = *type;
    event["tags"] = std::move(tags);
    Json reversed = Json::array();
    // The event lists frames in the opposite order to the record, so the record's first frame
    // comes last.
    for (auto it = frameList.rbegin(); it != frameList.rend(); ++it) reversed.push_back(*it);
    event["exception"] = Json{{"values", Json::array({Json{{"stacktrace", Json{{"frames", std::move(reversed)}}}}})}};
    Json images = Json::array();
    for (const size_t index : imageOrder) {
        const Json& image = (*usedImages)[index];
        Json entry = Json::object();
        entry["type"] = "elf";
        if (const Json* uuid = member(image, "uuid")) entry["debug_id"] = *uuid;
        // Dereferenced without a check because every index in imageOrder passed the base and size
        // checks in the frame loop.
        entry["image_addr"] = hexAddress(*nonNegativeInteger(image["base"]));
        entry["image_size"] = image["size"];
        images.push_back(std::move(entry));
    }
    event["debug_meta"] = Json{{"images", std::move(images)}};
    // This must stay the last step: a field added after it would bypass the allow-list, and one
    // added before it reaches the caller only if the list admits it.
    return sanitizeNativeCrashEvent(event);
}

// Tolerates gaps that nativeCrashEventFromIps would not: once the record is accepted, a missing
// frame, image or version just leaves that string empty.
std::optional<Json> NativeCrashEvidence::parse(std::string_view recordText, const QString& executablePath) {
    const std::optional<OwnCrashRecord> record = readOwnCrashRecord(recordText, executablePath);
    if (!record) return std::nullopt;
    const Json& body = record->body;
    const auto textOf = [](const Json* value) { return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString(); };
    NativeCrashEvidence evidence;
    if (const Json* frames = crashedThreadFrames(body); frames && !frames->empty() && (*frames)[0].is_object()) {
        const Json& first = (*frames)[0];
        const Json* usedImages = member(body, "usedImages");
        if (const Json* indexValue = member(first, "imageIndex"); indexValue && usedImages && usedImages->is_array())
            if (const std::optional<uint64_t> index = nonNegativeInteger(*indexValue); index && *index < usedImages->size())
                evidence.module = textOf(member((*usedImages)[size_t(*index)], "name"));
        // Taken independently of the module, so it is kept even when the image index cannot be
        // resolved. It is written in hex without a prefix: 4660 becomes "1234".
        if (const Json* offsetValue = member(first, "imageOffset"))
            if (const std::optional<uint64_t> offset = nonNegativeInteger(*offsetValue)) evidence.offset = QString::number(*offset, 16);
    }
    const Json* exception = member(body, "exception");
    evidence.code = textOf(exception ? member(*exception, "type") : nullptr);
    const Json* bundle = member(body, "bundleInfo");
    evidence.version = textOf(bundle ? member(*bundle, "CFBundleShortVersionString") : nullptr);
    return evidence.tags(QString::fromLatin1(kNativeCrashSourceLinux));
}

NativeCrashScanResult scanNativeCrashEventsNow(const NativeCrashScanInput& input) {
    return scanCrashRecords(input, CrashScanKind::fullEvents);
}

NativeCrashScanResult scanNativeCrashEvidenceNow(const NativeCrashScanInput& input) {
    return scanCrashRecords(input, CrashScanKind::evidence);
}

// Takes the input by value and passes a copy to the pool thread, so the caller's object need not
// outlive the call. The supportDirectory function runs on that thread and must be callable there.
QCoro::Task<NativeCrashScanResult> scanNativeCrashEvents(NativeCrashScanInput input) {
    QFuture<NativeCrashScanResult> scan = QtConcurrent::run(scanNativeCrashEventsNow, input);
    co_return co_await scan;
}

QCoro::Task<NativeCrashScanResult> NativeCrashEvidence::scan(NativeCrashScanInput input) {
    QFuture<NativeCrashScanResult> scan = QtConcurrent::run(scanNativeCrashEvidenceNow, input);
    co_return co_await scan;
}

// Call it only after the results of the scan have been dealt with, because the listed files are
// gone afterwards. They are removed first, even if the support folder turns out to be empty and
// the sweep for old records is skipped.
QCoro::Task<void> removeSpentNativeCrashRecords(std::function<QString()> supportDirectory, QStringList records, qint64 nowEpochMs) {
    QFuture<void> removal = QtConcurrent::run([supportDirectory, records, nowEpochMs] {
        for (const QString& record : records) ::unlink(QFile::encodeName(record).constData());
        const QString support = supportDirectory ? supportDirectory() : QString();
        if (support.isEmpty()) return;
        DIR* listing = ::opendir(QFile::encodeName(nativeCrashRecordsDirectory(support)).constData());
        if (!listing) return;
        const int directoryFd = ::dirfd(listing);
        int examined = 0;
        while (const struct dirent* entry = ::readdir(listing)) {
            // Entries beyond the limit are left for a later call.
            if (++examined > kMaxNativeCrashEntriesExamined) break;
            if (!isCrashRecordName(entry->d_name)) continue;
            struct stat info {};
            if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
            // A record exactly 14 days old stays, and so does one dated in the future, whose
            // difference is negative.
            if (nowEpochMs - modifiedEpochMs(info) > kNativeCrashLookBackMs) ::unlinkat(directoryFd, entry->d_name, 0);
        }
        ::closedir(listing);
    });
    co_await removal;
}

}  // namespace kestrovan
