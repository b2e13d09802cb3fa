// Replaces an installed Kestrovan tree with a staged one after the editor that started this helper
// has exited, then starts the new editor.
//
//   kestrovan-update-helper <parent pid> <staged tree> <target root> [<log path>]
//   kestrovan-update-helper --recover <target root> [<log path>]
//
// The second form only mends what an earlier run cut short left beside the target (see
// recoverEarlierRuns); it answers 0 when the target stands afterwards, else 3.
//
// Exit codes: 0 replaced and relaunched; 2 the editor did not exit in time; 3 no staged tree;
// 4 the replacement failed and the installed tree was left as it was; 1 bad arguments.
//
// The installed tree is never removed before the new one is in its place: the new tree is first put
// beside it on the same file system and the two names are then exchanged in one step, so every
// failure leaves a complete, runnable install behind.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string logPath;

void logLine(const std::string& message) {
    if (logPath.empty()) return;
    FILE* out = std::fopen(logPath.c_str(), "a");
    if (!out) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::fprintf(out, "%s %s\n", stamp, message.c_str());
    std::fclose(out);
}

std::string errorText(int error) { return std::strerror(error); }

#ifdef KESTROVAN_UPDATE_HELPER_TEST_HOOKS
// Tests cannot make a step fail through permissions (they may run as root), so they name the step.
bool faultAt(const char* step) {
    const char* fault = std::getenv("KESTROVAN_UPDATE_HELPER_FAULT");
    return fault && std::strcmp(fault, step) == 0;
}
int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value >= 0 && value < 1000000) ? int(value) : fallback;
}
#else
bool faultAt(const char*) { return false; }
int envNumber(const char*, int fallback) { return fallback; }
#endif

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathPresent(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Deletes a tree without following links.
bool removeTree(const std::string& path) {
    if (!pathPresent(path)) return true;
    return ::nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, std::size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::fchmod(out, mode & 07777) == 0 && ok;
    ::close(in);
    return ::close(out) == 0 && ok;
}

// Copies a tree keeping modes and links as links, for a staged tree on another file system.
bool copyTree(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
        std::string target(std::size_t(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
        if (length < 0) return false;
        target.resize(std::size_t(length));
        return ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISREG(info.st_mode)) return copyFile(from, to, info.st_mode);
    if (!S_ISDIR(info.st_mode)) return true;  // no devices or pipes in an install tree
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    DIR* folder = ::opendir(from.c_str());
    if (!folder) return false;
    bool ok = true;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!copyTree(from + "/" + name, to + "/" + name)) {
            ok = false;
            break;
        }
    }
    ::closedir(folder);
    return ::chmod(to.c_str(), info.st_mode & 07777) == 0 && ok;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Starts the new editor in a session of its own, detached from this helper.
bool relaunch(const std::string& program) {
    const pid_t first = ::fork();
    if (first < 0) return false;
    if (first == 0) {
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0) ::_exit(second < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts the staged tree beside the target, on the target's file system.
bool placeIncoming(const std::string& staged, const std::string& incoming) {
    if (faultAt("place")) {
        logLine("placing the new tree failed: injected fault");
        return false;
    }
    if (::rename(staged.c_str(), incoming.c_str()) == 0) return true;
    if (errno != EXDEV) {
        logLine("placing the new tree failed: " + errorText(errno));
        return false;
    }
    if (copyTree(staged, incoming)) return true;
    logLine("copying the new tree failed: " + errorText(errno));
    return false;
}

enum class Exchange { done, unsupported, failed };

Exchange exchangeNames(const std::string& incoming, const std::string& target) {
    if (faultAt("exchange")) {
        logLine("exchange failed: injected fault");
        return Exchange::failed;
    }
    if (faultAt("noexchange") || faultAt("movein")) return Exchange::unsupported;
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Exchange::done;
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return Exchange::unsupported;
    logLine("exchange failed: " + errorText(error));
    return Exchange::failed;
}

// For file systems that cannot exchange two names: the old tree steps aside, the new one moves in,
// and the old one comes back when that fails. Answers the path the old tree ends up at.
bool swapThroughAside(const std::string& incoming, const std::string& target, const std::string& aside) {
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        logLine("moving the old tree aside failed: " + errorText(errno));
        return false;
    }
    if (!faultAt("movein") && ::rename(incoming.c_str(), target.c_str()) == 0) return true;
    logLine("moving the new tree in failed: " + errorText(errno));
    if (::rename(aside.c_str(), target.c_str()) != 0) logLine("restoring the old tree failed: " + errorText(errno));
    return false;
}

// The stamp the helper puts in the names of the trees it leaves beside the target: milliseconds
// since the epoch, always 13 digits for centuries to come.
std::string nameStamp() { return std::to_string(nowMs()); }

// Whether `name` is "<prefix><stamp>" in the helper's own stamp form; other programs' entries that
// happen to share the prefix are never touched.
bool hasHelperStamp(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return false;
    const std::string stamp = name.substr(prefix.size());
    return stamp.size() == 13 && std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An install tree stands at `path`: a real folder (not a link) holding the editor.
bool isInstallTree(const std::string& path) {
    struct stat info {};
    return isDirectory(path) && ::lstat((path + "/bin/kestrovan").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What earlier runs cut short (a kill, a power cut) left beside the target. Between the two renames
// of the way through the side only "<target>.previous-<ms>" holds an editor: when no install tree
// stands at the target it is put back, the newest first; whatever else stands there (a dangling
// link, a file) is first moved aside to "<target>.displaced-<ms>", never deleted. The other leftovers
// of the helper's own runs (half-copied incoming trees, old trees that were not removed) go, but only
// once an install tree stands.
void recoverEarlierRuns(const std::string& target) {
    const std::string folder = parentOf(target);
    const std::string previousPrefix = baseNameOf(target) + ".previous-";
    const std::string incomingPrefix = baseNameOf(target) + ".incoming-";
    std::vector<std::string> previous, incoming;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (!isDirectory(folder + "/" + name)) continue;
            if (hasHelperStamp(name, previousPrefix)) previous.push_back(name);
            else if (hasHelperStamp(name, incomingPrefix)) incoming.push_back(name);
        }
        ::closedir(listing);
    }
    // The stamps are milliseconds of one length, so the names sort by age.
    std::sort(previous.begin(), previous.end());
    if (!isInstallTree(target) && !previous.empty() && pathPresent(target)) {
        const std::string aside = target + ".displaced-" + nameStamp();
        if (::rename(target.c_str(), aside.c_str()) == 0) logLine("moved " + target + " aside to " + aside + ": it is no install tree");
        else logLine("moving " + target + " aside failed: " + errorText(errno));
    }
    if (!pathPresent(target)) {
        while (!previous.empty()) {
            const std::string newest = folder + "/" + previous.back();
            previous.pop_back();
            if (::rename(newest.c_str(), target.c_str()) == 0) {
                logLine("restored the installed tree from " + newest);
                break;
            }
            logLine("restoring " + newest + " failed: " + errorText(errno));
        }
    }
    if (!isInstallTree(target)) return;
    for (const std::string& name : previous) {
        if (removeTree(folder + "/" + name)) logLine("removed the old tree " + name);
    }
    for (const std::string& name : incoming) {
        if (removeTree(folder + "/" + name)) logLine("removed the unfinished tree " + name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--recover") == 0) {
        // Run by the launcher and at the editor's start: only the leftovers of earlier runs.
        std::string target = argv[2];
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        if (argc >= 4) logPath = argv[3];
        recoverEarlierRuns(target);
        return isInstallTree(target) ? 0 : 3;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <parent pid> <staged tree> <target root> [<log path>]\n", argv[0]);
        return 1;
    }
    if (argc >= 5) logPath = argv[4];
    const std::string pidText = argv[1];
    std::string staged = argv[2];
    std::string target = argv[3];
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    while (staged.size() > 1 && staged.back() == '/') staged.pop_back();
    logLine("helper start parent=" + pidText + " staged=" + staged + " target=" + target);

    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    if (*end != '\0' || pid <= 0) {
        logLine("bad parent pid " + pidText);
        return 1;
    }
    const int rounds = envNumber("KESTROVAN_UPDATE_HELPER_WAIT_ROUNDS", 60);
    const int roundMs = envNumber("KESTROVAN_UPDATE_HELPER_ROUND_MS", 500);
    for (int round = 0; round < rounds && processExists(pid_t(pid)); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(roundMs));
    if (processExists(pid_t(pid))) {
        logLine("parent still running after wait; aborting");
        return 2;
    }
    if (!isDirectory(staged)) {
        logLine("staged app missing at " + staged);
        return 3;
    }

    recoverEarlierRuns(target);
    if (!isDirectory(target)) {
        logLine("installed tree missing at " + target);
        return 4;
    }
    const std::string stamp = nameStamp();
    const std::string incoming = target + ".incoming-" + stamp;
    if (!placeIncoming(staged, incoming)) {
        removeTree(incoming);
        logLine("swap failed");
        return 4;
    }
    std::string old = incoming;  // after the exchange the old tree carries the incoming name
    switch (exchangeNames(incoming, target)) {
    case Exchange::done:
        break;
    case Exchange::unsupported:
        old = target + ".previous-" + stamp;
        if (swapThroughAside(incoming, target, old)) break;
        [[fallthrough]];
    case Exchange::failed:
        removeTree(incoming);
        logLine("swap failed");
        return 4;
    }
    if (!removeTree(old)) logLine("removing the old tree failed: " + errorText(errno));
    const std::string stagingFolder = parentOf(staged);
    if (baseNameOf(stagingFolder).rfind("staging-", 0) == 0) removeTree(stagingFolder);
    logLine("swap ok (direct)");
    if (!relaunch(target + "/bin/kestrovan")) logLine("relaunch failed");
    else logLine("relaunched");
    return 0;
}
