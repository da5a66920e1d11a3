#include "cli/outputSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/cliError.h"

namespace polarcutcli {

namespace {

// ---- state shared with the signal and exit handlers -------------------------------------------
//
// The handlers may only use async-signal-safe calls, so they read fixed buffers: the output
// folder's path, the lengths of its prefixes that this run created (deepest last), and the staging
// folder's path. The phase decides what a handler may do; it changes by compare-and-swap, so that
// a handler running on another thread and the committing thread never both act.

enum Phase : int
{
    kIdle,        // nothing staged: remove created folders
    kStaging,     // files in the staging folder: remove them too
    kCommitting,  // publishing: a signal waits until the set is complete
    kCleaning,    // a handler is removing everything
    kDone,        // published, or cleaned up
};

constexpr int kMaxCreated = 256;

std::atomic<int> gPhase{kDone};
std::atomic<int> gPendingSignal{0};
char gDir[PATH_MAX];
size_t gCreatedLength[kMaxCreated];
std::atomic<int> gCreatedCount{0};
char gStaging[PATH_MAX];
std::atomic<bool> gHaveStaging{false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every entry of the folder `path` and the folder itself (async-signal-safe).
void removeFlatFolder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        for (;;) {
            const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long pos = 0; pos < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
                unsigned short reclen;
                std::memcpy(&reclen, buf + pos + 16, sizeof reclen);
                const char* name = buf + pos + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    unlinkat(fd, name, 0);
                pos += reclen;
            }
        }
        close(fd);
    }
    rmdir(path);
}

// Removes, deepest first, the folders this run created, where empty (async-signal-safe).
void removeCreatedFolders()
{
    char path[PATH_MAX];
    for (int i = gCreatedCount.load() - 1; i >= 0; --i) {
        const size_t n = gCreatedLength[i];
        std::memcpy(path, gDir, n);
        path[n] = '\0';
        rmdir(path);
    }
    gCreatedCount = 0;
}

// Undoes everything of an unfinished run, unless it is committing or already undone.
void undoUnfinished()
{
    int phase = gPhase.load();
    while (phase == kIdle || phase == kStaging) {
        if (gPhase.compare_exchange_weak(phase, kCleaning)) {
            if (phase == kStaging && gHaveStaging.load())
                removeFlatFolder(gStaging);
            removeCreatedFolders();
            gPhase = kDone;
            return;
        }
    }
}

void onSignal(int sig)
{
    if (gPhase.load() == kCommitting) {
        gPendingSignal = sig;
        return;
    }
    undoUnfinished();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void onExit() { undoUnfinished(); }

// Holds back the cleanup signals on the calling thread while it lives.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

std::string errnoText() { return std::strerror(errno); }

// Entries of `dir` (names only).
std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The folder for hidden working folders' names.
constexpr const char* kStagingTemplate = "/.polarcut-XXXXXX";
constexpr const char* kAsideTemplate = "/.polarcut-old-XXXXXX";

// A working folder's name as mkdtemp makes it from one of the templates above: `prefix` and six
// letters or digits.
bool isWorkingFolderName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder and what it holds (links are removed, never followed).
void removeTree(const std::string& path)
{
    for (const auto& n : listFolder(path)) {
        const std::string p = path + "/" + n;
        if (isFolder(p))
            removeTree(p);
        else
            unlink(p.c_str());
    }
    rmdir(path.c_str());
}

// Removes the working folders that runs which are gone (killed while writing) left in `dir`; the
// caller holds the folder's lock, so no live run owns one. An earlier output that such a run had
// moved aside comes back where no file of its name has taken its place (so no file that was in
// the folder is lost); what it staged and never published goes. Folders only (not links), of
// exactly the working folders' names.
void removeFoldersOfRunsGone(const std::string& dir)
{
    const std::string stagingPrefix = std::string(kStagingTemplate + 1, std::strlen(kStagingTemplate) - 7);
    const std::string asidePrefix = std::string(kAsideTemplate + 1, std::strlen(kAsideTemplate) - 7);
    for (const auto& n : listFolder(dir)) {
        const std::string path = dir + "/" + n;
        const bool aside = isWorkingFolderName(n, asidePrefix);
        if ((!aside && !isWorkingFolderName(n, stagingPrefix)) || !isFolder(path))
            continue;
        if (aside)
            for (const auto& f : listFolder(path)) {
                struct stat st;
                const std::string back = dir + "/" + f;
                if (lstat(back.c_str(), &st) != 0 && errno == ENOENT)
                    std::rename((path + "/" + f).c_str(), back.c_str());
            }
        removeTree(path);
    }
}

}  // namespace

void installOutputCleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(onExit);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
}

void abandonOutputs() { undoUnfinished(); }

bool testFails(const char* point)
{
#ifdef POLARCUT_TEST_HOOKS
    const char* at = std::getenv("POLARCUT_TEST_FAIL_AT");
    if (at != nullptr && std::strcmp(at, point) == 0) {
        errno = EIO;
        return true;
    }
#else
    (void)point;
#endif
    return false;
}

void testPause(const char* point)
{
#ifdef POLARCUT_TEST_HOOKS
    const char* at = std::getenv("POLARCUT_TEST_PAUSE_AT");
    if (at == nullptr || std::strcmp(at, point) != 0)
        return;
    std::fprintf(stderr, "polarcut-test: paused at %s\n", point);
    std::fflush(stderr);
    for (int i = 0; i < 60; ++i) {
        const timespec tick{0, 50 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
#else
    (void)point;
#endif
}

OutputSet::OutputSet(const std::string& dir, const std::vector<std::string>& plannedNames,
                     std::function<bool(const std::string&)> isEarlierOutput)
    : isEarlierOutput_(std::move(isEarlierOutput))
{
    if (dir.empty())
        throw CliError("the output folder's name is empty");
    dir_ = dir;
    while (dir_.size() > 1 && dir_.back() == '/')
        dir_.pop_back();

    // ---- lengths: every folder name, every file name, the longest path ----------------------
    size_t longestName = 0;
    for (const auto& n : plannedNames)
        longestName = std::max(longestName, n.size());
    const std::string staged = std::string(kAsideTemplate);  // the longer of the two hidden folders
    const size_t longestPath = dir_.size() + staged.size() + 1 + longestName;
    if (longestPath >= PATH_MAX)
        throw CliError("output folder '" + dir_ + "': its files' paths would be " + std::to_string(longestPath) +
                       " bytes long, the limit is " + std::to_string(PATH_MAX - 1));
    for (size_t start = 0; start < dir_.size();) {
        size_t end = dir_.find('/', start);
        if (end == std::string::npos)
            end = dir_.size();
        if (end - start > NAME_MAX)
            throw CliError("output folder '" + dir_ + "': the name '" + dir_.substr(start, end - start) + "' is " +
                           std::to_string(end - start) + " bytes long, the limit is " + std::to_string(NAME_MAX));
        start = end + 1;
    }
    for (const auto& n : plannedNames)
        if (n.size() > NAME_MAX)
            throw CliError("output file name '" + n + "' is " + std::to_string(n.size()) +
                           " bytes long, the limit is " + std::to_string(NAME_MAX) + " (use a shorter --prefix)");

    // ---- the folder: make what is missing, remembering it for removal ---------------------
    std::snprintf(gDir, sizeof gDir, "%s", dir_.c_str());
    gCreatedCount = 0;
    gHaveStaging = false;
    gPhase = kIdle;
    try {
        std::vector<size_t> missing;  // lengths of missing prefixes, deepest first
        for (size_t len = dir_.size();;) {
            const std::string prefix = dir_.substr(0, len);
            struct stat st;
            if (stat(prefix.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    throw CliError("output folder '" + dir_ + "': '" + prefix + "' is not a folder");
                break;
            }
            if (errno != ENOENT && errno != ENOTDIR)
                throw CliError("output folder '" + dir_ + "': '" + prefix + "': " + errnoText());
            missing.push_back(len);
            const size_t slash = prefix.find_last_of('/');
            if (slash == std::string::npos)
                break;  // relative: the current folder exists
            if (slash == 0) {
                break;  // the root exists
            }
            len = slash;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const std::string prefix = dir_.substr(0, *it);
            if (mkdir(prefix.c_str(), 0755) != 0)
                throw CliError("cannot create output folder '" + dir_ + "': " + errnoText());
            if (gCreatedCount.load() < kMaxCreated) {
                gCreatedLength[gCreatedCount.load()] = *it;
                ++gCreatedCount;
            }
        }

        // ---- the lock, on the folder itself -------------------------------------------------
        lockFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd_ < 0)
            throw CliError("cannot open output folder '" + dir_ + "': " + errnoText());
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                throw CliError("output folder '" + dir_ + "' is in use by another polarcut run; try again when it "
                               "has finished");
            throw CliError("cannot lock output folder '" + dir_ + "': " + errnoText());
        }

        // ---- what runs killed while writing left behind ----------------------------------------
        removeFoldersOfRunsGone(dir_);

        // ---- writable: a working folder can be made and removed -------------------------------
        std::string probe = dir_ + kStagingTemplate;
        if (mkdtemp(probe.data()) == nullptr)
            throw CliError("output folder '" + dir_ + "' cannot be written: " + errnoText());
        rmdir(probe.c_str());

        // ---- what is there already: only files may be replaced --------------------------------
        for (const auto& n : listFolder(dir_)) {
            const bool planned = std::find(plannedNames.begin(), plannedNames.end(), n) != plannedNames.end();
            if (!planned && !isEarlierOutput_(n))
                continue;
            struct stat st;
            if (lstat((dir_ + "/" + n).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                throw CliError("'" + dir_ + "/" + n + "' exists and is not a file: an output cannot replace it");
        }
    } catch (...) {
        cleanUp();
        throw;
    }
}

OutputSet::~OutputSet()
{
    if (!committed_)
        cleanUp();
}

void OutputSet::cleanUp()
{
    undoUnfinished();
    if (lockFd_ >= 0) {
        close(lockFd_);
        lockFd_ = -1;
    }
}

void OutputSet::stage(const std::string& name, const std::function<bool(const std::string& path)>& write)
{
    if (staging_.empty()) {
        SignalsHeld held;  // the handlers must see the staging folder as soon as it exists
        std::string tmpl = dir_ + kStagingTemplate;
        std::snprintf(gStaging, sizeof gStaging, "%s", tmpl.c_str());
        if (mkdtemp(gStaging) == nullptr)
            throw CliError("cannot write into output folder '" + dir_ + "': " + errnoText());
        staging_ = gStaging;
        gHaveStaging = true;
        gPhase = kStaging;
    }
    const std::string path = staging_ + "/" + name;
    staged_.push_back(name);
    struct stat st;
    if (!write(path) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CliError("cannot write '" + dir_ + "/" + name + "'");
    testPause(staged_.size() == 1 ? "staged-first" : "staged-next");
}

void OutputSet::stageBytes(const std::string& name, const std::string& bytes)
{
    stage(name, [&](const std::string& path) {
        int err = 0;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            err = errno;
        else if (testFails("write-full"))
            err = ENOSPC;
        for (size_t done = 0; err == 0 && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                err = n < 0 ? errno : EIO;
            else
                done += static_cast<size_t>(n);
        }
        if (fd >= 0 && close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0)
            throw CliError("cannot write '" + dir_ + "/" + name + "': " + std::strerror(err));
        return true;
    });
}

void OutputSet::commit()
{
    testPause("staged-all");
    SignalsHeld held;
    int expected = staging_.empty() ? kIdle : kStaging;
    if (!gPhase.compare_exchange_strong(expected, kCommitting))
        throw CliError("interrupted");  // a handler on another thread is undoing the run

    // earlier outputs go aside first
    std::vector<std::string> aside;
    std::string asideDir;
    auto undo = [&](size_t newMoved) {
        for (size_t i = 0; i < newMoved; ++i)
            std::rename((dir_ + "/" + staged_[i]).c_str(), (staging_ + "/" + staged_[i]).c_str());
        for (const auto& n : aside)
            std::rename((asideDir + "/" + n).c_str(), (dir_ + "/" + n).c_str());
        if (!asideDir.empty())
            rmdir(asideDir.c_str());
        gPhase = staging_.empty() ? kIdle : kStaging;
    };
    for (const auto& n : listFolder(dir_)) {
        struct stat st;
        if (!isEarlierOutput_(n) || lstat((dir_ + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (asideDir.empty()) {
            std::string tmpl = dir_ + kAsideTemplate;
            if (mkdtemp(tmpl.data()) == nullptr) {
                const std::string why = errnoText();
                undo(0);
                throw CliError("cannot write into output folder '" + dir_ + "': " + why);
            }
            asideDir = tmpl;
        }
        if (std::rename((dir_ + "/" + n).c_str(), (asideDir + "/" + n).c_str()) != 0) {
            const std::string why = errnoText();
            undo(0);
            throw CliError("cannot move the earlier '" + dir_ + "/" + n + "' aside: " + why);
        }
        aside.push_back(n);
    }
    testPause("commit-aside");

    // the new set into place
    for (size_t i = 0; i < staged_.size(); ++i) {
        const bool failHere = i + 1 == (staged_.size() + 1) / 2 && testFails("commit-half");
        if (failHere || std::rename((staging_ + "/" + staged_[i]).c_str(), (dir_ + "/" + staged_[i]).c_str()) != 0) {
            const std::string why = errnoText();
            undo(i);
            throw CliError("cannot move '" + staged_[i] + "' into '" + dir_ + "': " + why);
        }
        if (i + 1 == (staged_.size() + 1) / 2)
            testPause("commit-half");
    }
    committed_ = true;

    // the earlier set goes
    for (const auto& n : aside)
        unlink((asideDir + "/" + n).c_str());
    if (!asideDir.empty())
        rmdir(asideDir.c_str());
    if (!staging_.empty())
        rmdir(staging_.c_str());
    fsync(lockFd_);
    testPause("commit-done");
    gCreatedCount = 0;
    gPhase = kDone;
    close(lockFd_);
    lockFd_ = -1;
    if (const int sig = gPendingSignal.exchange(0)) {
        std::signal(sig, SIG_DFL);
        // delivered once the signals are no longer held, when `held` ends
        raise(sig);
    }
}

}  // namespace polarcutcli
