#include "app/diagnostics/native_crash_handler.h"

#include "app/util/durable_files.h"
#include "app/util/stack_trace.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace kestrovan {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char* kCrashSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
constexpr int kCrashSignalCount = int(std::size(kCrashSignals));
constexpr size_t kMaxCrashImages = 512;
constexpr size_t kCrashImageNameBytes = 256;
constexpr int kMaxCrashFrames = 128;
constexpr size_t kCrashAltStackBytes = 256 * 1024;

// One loaded image as a record names it; `name` and `uuid` are JSON text with their quotes.
struct CrashImage {
    uintptr_t base = 0;
    uint64_t size = 0;
    char name[kCrashImageNameBytes] = {};
    char uuid[48] = {};
};

struct CrashImageTable {
    size_t count = 0;
    CrashImage images[kMaxCrashImages];
};

struct CrashHandlerState {
    char directory[4096] = {};     // ends in '/'
    char header[160] = {};         // the whole first line, newline included
    char procPath[8192] = {};      // JSON text with quotes
    char bundleInfo[512] = {};     // the "bundleInfo" object as JSON text
    CrashImageTable tables[2];     // written by refreshImages, read by the handler
    std::atomic<int> activeTable{0};
    std::atomic<bool> installed{false};
    std::atomic<bool> handling{false};
    struct sigaction previous[kCrashSignalCount] = {};
};

// Made once and never freed: a signal may arrive at any moment of the process's life.
CrashHandlerState* crashHandlerState = nullptr;

// Buffered output to a file descriptor using write(2) only.
class CrashRecordOutput {
public:
    explicit CrashRecordOutput(int fd) : fd_(fd) {}
    void put(const char* text, size_t length) {
        while (length > 0) {
            if (used_ == sizeof(buffer_)) flush();
            const size_t room = sizeof(buffer_) - used_;
            const size_t take = length < room ? length : room;
            std::memcpy(buffer_ + used_, text, take);
            used_ += take;
            text += take;
            length -= take;
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void putUnsigned(uint64_t value, int minimumDigits = 1) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 || count < minimumDigits);
        char ordered[24];
        for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
        put(ordered, size_t(count));
    }
    void flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += size_t(written);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[4096];
    size_t used_ = 0;
};

// A fixed-size text built without allocating.
struct CrashText {
    char text[4096 + 64] = {};
    size_t length = 0;
    void put(const char* part) {
        for (; *part && length + 1 < sizeof(text); ++part) text[length++] = *part;
        text[length] = '\0';
    }
    void putUnsigned(uint64_t value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char ordered[24];
        for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
        ordered[count] = '\0';
        put(ordered);
    }
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ" from epoch milliseconds (days to civil date after H. Hinnant).
void putUtcTime(CrashRecordOutput& out, int64_t epochMs) {
    const int64_t seconds = epochMs / 1000;
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out.putUnsigned(uint64_t(year), 4);
    out.put("-");
    out.putUnsigned(uint64_t(month), 2);
    out.put("-");
    out.putUnsigned(uint64_t(day), 2);
    out.put("T");
    out.putUnsigned(uint64_t(secondOfDay / 3600), 2);
    out.put(":");
    out.putUnsigned(uint64_t(secondOfDay / 60 % 60), 2);
    out.put(":");
    out.putUnsigned(uint64_t(secondOfDay % 60), 2);
    out.put(".");
    out.putUnsigned(uint64_t(epochMs % 1000), 3);
    out.put("Z");
}

// The interrupted thread's program counter; false without a context or on another architecture.
bool faultingAddress(void* context, uintptr_t& pc) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc) return false;
#if defined(__x86_64__)
    pc = uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
    return true;
#elif defined(__aarch64__)
    pc = uintptr_t(uc->uc_mcontext.pc);
    return true;
#elif defined(__i386__)
    pc = uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
    return true;
#else
    (void)pc;
    return false;
#endif
}

int crashImageIndex(const CrashImageTable& table, uintptr_t address) {
    for (size_t i = 0; i < table.count; ++i)
        if (address >= table.images[i].base && address - table.images[i].base < table.images[i].size) return int(i);
    return -1;
}

// A frame inside a loaded image as its index and offset; one outside every image (a jump to no code,
// generated code) as its absolute address.
void putCrashFrame(CrashRecordOutput& out, const CrashImageTable& table, uintptr_t address, bool& first) {
    const int index = crashImageIndex(table, address);
    out.put(first ? "{" : ",{");
    first = false;
    if (index < 0) {
        out.put("\"address\":");
        out.putUnsigned(uint64_t(address));
        out.put("}");
        return;
    }
    out.put("\"imageIndex\":");
    out.putUnsigned(uint64_t(index));
    out.put(",\"imageOffset\":");
    out.putUnsigned(uint64_t(address - table.images[index].base));
    out.put("}");
}

// Copies `length` bytes at `address` without faulting on an unmapped one: the kernel checks the
// address of a write into a pipe.
bool readSafely(uintptr_t address, void* into, size_t length) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    const bool read = ::write(ends[1], reinterpret_cast<const void*>(address), length) == ssize_t(length) &&
                      ::read(ends[0], into, length) == ssize_t(length);
    ::close(ends[0]);
    ::close(ends[1]);
    return read;
}

// Whether the unwinder may start at `pc`: it reads the instructions there, and a fault inside this
// handler would end the process with the record still empty.
bool mayUnwindFrom(const CrashImageTable& table, uintptr_t pc) {
    char byte;
    return crashImageIndex(table, pc) >= 0 || readSafely(pc, &byte, 1);
}

// The walk from the faulting function's caller, for when the unwinder cannot pass the faulting pc (a
// call to a null or wild pointer, code without unwind tables). At the callee's first instruction the
// caller's state is the interrupted one with the return address as pc: on the stack's top on x86-64,
// in the link register on AArch64. The unwinder reads the interrupted registers from `context`, so
// they are set to that state for a second walk and put back. Gives the frames from the caller on
// (the return address first), or 0 when there is no such walk.
int callerWalk(void* context, const CrashImageTable& table, void** frames, int capacity) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc || capacity < 1) return 0;
    uintptr_t returnAddress = 0;
#if defined(__x86_64__)
    greg_t& pc = uc->uc_mcontext.gregs[REG_RIP];
    greg_t& sp = uc->uc_mcontext.gregs[REG_RSP];
    if (!readSafely(uintptr_t(sp), &returnAddress, sizeof returnAddress) || !mayUnwindFrom(table, returnAddress)) return 0;
    const greg_t savedPc = pc, savedSp = sp;
    pc = greg_t(returnAddress);
    sp += greg_t(sizeof(uintptr_t));
    const int depth = ::backtrace(frames, capacity);
    pc = savedPc;
    sp = savedSp;
#elif defined(__aarch64__)
    auto& pc = uc->uc_mcontext.pc;
    returnAddress = uintptr_t(uc->uc_mcontext.regs[30]);
    if (!mayUnwindFrom(table, returnAddress)) return 0;
    const auto savedPc = pc;
    pc = returnAddress;
    const int depth = ::backtrace(frames, capacity);
    pc = savedPc;
#else
    (void)frames;
    return 0;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    for (int i = 0; i < depth; ++i) {
        if (uintptr_t(frames[i]) != returnAddress) continue;
        for (int j = i; j < depth; ++j) frames[j - i] = frames[j];
        return depth - i;
    }
    // The unwinder did not get as far as the caller either: the return address alone.
    frames[0] = reinterpret_cast<void*>(returnAddress);
    return 1;
#endif
}

// Runs inside the signal handler: async-signal-safe calls only, no allocation. backtrace() is used
// after install() made it load its unwinder, which is then safe here (glibc documents this).
void writeCrashRecord(CrashHandlerState& state, int signalNumber, void* context) {
    const char* signalName = "SIGSEGV";
    for (int i = 0; i < kCrashSignalCount; ++i)
        if (kCrashSignals[i] == signalNumber) signalName = kCrashSignalNames[i];

    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t epochMs = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;

    CrashText path;
    path.put(state.directory);
    path.put("Kestrovan-");
    path.putUnsigned(uint64_t(epochMs));
    path.put("-");
    path.putUnsigned(uint64_t(::getpid()));
    path.put(".crash");
    const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;

    const CrashImageTable& table = state.tables[state.activeTable.load() & 1];
    uintptr_t pc = 0;
    const bool hasPc = faultingAddress(context, pc);
    // The walk goes through the interrupted code; from a pc that points at nothing it starts at the caller.
    void* stack[kMaxCrashFrames];
    const int depth = !hasPc || mayUnwindFrom(table, pc) ? ::backtrace(stack, kMaxCrashFrames) : 0;
    // The walk starts in this handler; the interrupted code begins at the faulting address, and its
    // callers follow it.
    int callersAt = depth;
    for (int i = 0; i < depth; ++i)
        if (hasPc && uintptr_t(stack[i]) == pc) {
            callersAt = i + 1;
            break;
        }
    void* const* callers = stack + callersAt;
    int callerCount = depth - callersAt;
    void* fromCaller[kMaxCrashFrames];
    if (hasPc && callerCount == 0) {
        callerCount = callerWalk(context, table, fromCaller, kMaxCrashFrames);
        callers = fromCaller;
    }

    CrashRecordOutput out(fd);
    out.put(state.header);
    out.put("{\"procName\":\"Kestrovan\",\"procPath\":");
    out.put(state.procPath);
    out.put(",\"captureTime\":\"");
    putUtcTime(out, epochMs);
    out.put("\",\"exception\":{\"type\":\"");
    out.put(signalName);
    out.put("\"},\"bundleInfo\":");
    out.put(state.bundleInfo);
    out.put(",\"threads\":[{\"frames\":[");
    bool first = true;
    if (hasPc) putCrashFrame(out, table, pc, first);
    for (int i = 0; i < callerCount; ++i) putCrashFrame(out, table, uintptr_t(callers[i]), first);
    out.put("]}],\"faultingThread\":0,\"usedImages\":[");
    for (size_t i = 0; i < table.count; ++i) {
        const CrashImage& image = table.images[i];
        out.put(i == 0 ? "{\"name\":" : ",{\"name\":");
        out.put(image.name);
        out.put(",\"base\":");
        out.putUnsigned(uint64_t(image.base));
        out.put(",\"size\":");
        out.putUnsigned(image.size);
        out.put(",\"uuid\":");
        out.put(image.uuid);
        out.put("}");
    }
    out.put("]}\n");
    out.flush();
    ::fsync(fd);
    ::close(fd);
}

void onCrashSignal(int signalNumber, siginfo_t*, void* context) {
    const int savedErrno = errno;
    CrashHandlerState* state = crashHandlerState;
    bool idle = false;
    // One record per process: a second thread crashing meanwhile just ends the process.
    if (state && state->installed.load() && state->handling.compare_exchange_strong(idle, true))
        writeCrashRecord(*state, signalNumber, context);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    errno = savedErrno;
    // Delivered with the default action once this handler returns.
    ::raise(signalNumber);
}

// JSON text (with quotes) of `value`, cut to fit `capacity` bytes with its terminator; an entry that
// does not fit whole becomes the empty text.
void copyJsonText(char* into, size_t capacity, const QString& value) {
    const std::string text = nlohmann::json(value.toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string fitting = text.size() < capacity ? text : std::string("\"\"");
    std::memcpy(into, fitting.c_str(), fitting.size() + 1);
}

void fillImageTable(CrashImageTable& table) {
    const QString program = NativeCrashHandler::executablePath();
    table.count = 0;
    for (const LoadedImage& loaded : loadedImages()) {
        if (table.count == kMaxCrashImages) break;
        if (loaded.size == 0) continue;
        CrashImage& image = table.images[table.count];
        image.base = loaded.base;
        image.size = loaded.size;
        const QString name = QFileInfo(loaded.path.isEmpty() ? program : loaded.path).fileName();
        copyJsonText(image.name, sizeof(image.name), name);
        copyJsonText(image.uuid, sizeof(image.uuid), elfDebugId(loaded.buildId));
        ++table.count;
    }
}

void installAlternateSignalStack() {
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kCrashAltStackBytes) return;
    static void* memory = nullptr;
    if (!memory) memory = ::operator new(kCrashAltStackBytes);
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kCrashAltStackBytes;
    ::sigaltstack(&stack, nullptr);
}

}  // namespace

QString NativeCrashHandler::executablePath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void NativeCrashHandler::install(const Identity& identity) {
    if (!crashHandlerState) crashHandlerState = new CrashHandlerState();
    CrashHandlerState& state = *crashHandlerState;
    const bool wasInstalled = state.installed.exchange(false);

    createFolders(identity.recordsDirectory);
    const QByteArray directory = QFile::encodeName(identity.recordsDirectory) + '/';
    if (size_t(directory.size()) >= sizeof(state.directory)) throw std::runtime_error("crash records folder path too long");
    std::memcpy(state.directory, directory.constData(), size_t(directory.size()) + 1);

    const std::string incident = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const std::string header = "{\"bug_type\":\"309\",\"incident_id\":\"" + incident + "\"}\n";
    std::memcpy(state.header, header.c_str(), std::min(header.size() + 1, sizeof(state.header)));
    copyJsonText(state.procPath, sizeof(state.procPath), executablePath());
    nlohmann::json bundle = nlohmann::json::object();
    bundle["CFBundleShortVersionString"] = identity.version.toStdString();
    bundle["CFBundleVersion"] = identity.buildNumber.toStdString();
    const std::string bundleText = bundle.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::memcpy(state.bundleInfo, bundleText.size() < sizeof(state.bundleInfo) ? bundleText.c_str() : "{}",
                std::min(bundleText.size() + 1, sizeof(state.bundleInfo)));
    state.bundleInfo[sizeof(state.bundleInfo) - 1] = '\0';
    refreshImages();

    // The first backtrace() loads the unwinder, which allocates; it must not happen in the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);
    installAlternateSignalStack();

    if (!wasInstalled) {
        struct sigaction action {};
        action.sa_sigaction = &onCrashSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kCrashSignalCount; ++i)
            if (::sigaction(kCrashSignals[i], &action, &state.previous[i]) != 0) {
                for (int j = 0; j < i; ++j) ::sigaction(kCrashSignals[j], &state.previous[j], nullptr);
                throw std::runtime_error("could not take a fatal signal");
            }
    }
    state.installed.store(true);
}

void NativeCrashHandler::uninstall() {
    if (!crashHandlerState || !crashHandlerState->installed.exchange(false)) return;
    for (int i = 0; i < kCrashSignalCount; ++i) ::sigaction(kCrashSignals[i], &crashHandlerState->previous[i], nullptr);
}

void NativeCrashHandler::refreshImages() {
    if (!crashHandlerState) return;
    CrashHandlerState& state = *crashHandlerState;
    const int next = (state.activeTable.load() + 1) & 1;
    fillImageTable(state.tables[next]);
    state.activeTable.store(next);
}

}  // namespace kestrovan
