/*
 * Gives test programs their contact with the system: child processes, temporary files, thread
 * limits and an X display. Children are forked with their output sent to files and then polled
 * until they end or a deadline passes, and their wait status is folded into one number. The
 * display helpers go through shell commands and repeat them until a window or an image appears.
 * Thread settings made here act on the whole process, and one is applied during static
 * initialisation, before main runs.
 */
#include "testUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

namespace testutil {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/polarcut-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        // leaving a folder in /tmp is harmless
    }
}

std::string binPath(const std::string& name) { return std::string(POLARCUT_BIN_DIR) + "/" + name; }
std::string sourcePath(const std::string& rel) { return std::string(POLARCUT_SOURCE_DIR) + "/" + rel; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

namespace {

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL, signal 9, gives 128 + 9 =
// 137.
int decodeStatus(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

// The child leaves only through execv or _exit. _exit skips the exit handlers and buffered output
// inherited from the test program, which would otherwise run or appear twice. Status 127 means
// that the folder or the program could not be used.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
            const std::string& errFile, const std::string& argv0)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Comes before the files are opened and the program is started, so relative paths of
        // either count from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // A program that reads standard input meets end of file at once instead of waiting for a
        // terminal.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        // Only the name the program sees is replaced by argv0; execv below still loads the file
        // argv[0].
        for (size_t i = 0; i < argv.size(); ++i)
            args.push_back(const_cast<char*>(i == 0 && !argv0.empty() ? argv0.c_str() : argv[i].c_str()));
        args.push_back(nullptr);
        execv(argv[0].c_str(), args.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

ProcResult runProcess(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSec,
                      const std::string& argv0)
{
    // Must live until both files are read, since its destructor removes them. Files rather than
    // pipes also let the child write any amount without blocking while the parent only waits.
    TempDir tmp;
    BackgroundProc p;
    p.outFile = tmp.file("out");
    p.errFile = tmp.file("err");
    p.pid = spawn(argv, cwd, p.outFile, p.errFile, argv0);
    ProcResult r;
    r.status = waitProcess(p, timeoutSec);
    r.out = readFile(p.outFile);
    r.err = readFile(p.errFile);
    return r;
}

BackgroundProc startProcess(const std::vector<std::string>& argv, const std::string& dir)
{
    BackgroundProc p;
    // The names are fixed, so a second process started with the same folder truncates the output
    // of the first.
    p.outFile = dir + "/bg.out";
    p.errFile = dir + "/bg.err";
    p.pid = spawn(argv, "", p.outFile, p.errFile, "");
    return p;
}

// Polls every 20 ms, since waitpid has no time limit of its own. With WNOHANG it returns 0 while
// the child still runs.
int waitProcess(BackgroundProc& p, int timeoutSec)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(p.pid, &st, WNOHANG);
        if (r == p.pid)
            return decodeStatus(st);
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(p.pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays behind. The caller gets
            // -1 and not 137, which keeps a time-out apart from a kill from elsewhere.
            waitpid(p.pid, &st, 0);
            return -1;
        }
        sleepMs(20);
    }
}

std::string shell(const std::string& cmd, int* status)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads to end of file before pclose, so a command with much output is not stopped by a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    if (status)
        *status = decodeStatus(st);
    return out;
}

namespace {

// POLARCUT_TEST_OPENCV_THREADS=N sets the number of threads of OpenCV's own pool for the whole test
// program, before any test runs. The ThreadSanitizer stage runs the orientation workers' tests with
// 1: its subject is our threads, and the pool's own waits (inside uninstrumented OpenCV and TBB)
// would otherwise be reported or not depending on how many workers this machine's pool starts.
const bool gOpenCvThreadsSet = [] {
    const char* n = std::getenv("POLARCUT_TEST_OPENCV_THREADS");
    if (n != nullptr && *n != '\0')
        cv::setNumThreads(std::atoi(n));
    return true;
}();

}  // namespace

int processThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        // Skips "." and ".."; the remaining entries are named by thread id.
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

void fillThreadPool(int threads)
{
    // kept for the rest of the process: the pool may not shrink under a later loop
    static tbb::global_control* const limit =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    (void)limit;
    cv::setNumThreads(threads);
    std::atomic<int> begun{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    cv::parallel_for_(
        cv::Range(0, threads),
        [&](const cv::Range& r) {
            // A range may bundle several stripes, so its size is added and not 1: with 4 threads,
            // ranges of 2, 1 and 1 still bring the count to 4.
            begun += r.size();
            while (begun.load() < threads && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        threads);
}

void leaveNoRoomForThreadStacks()
{
    // 2^48 bytes: more than the 47-bit user address space of x86-64 (and of other 64-bit Linux
    // systems with 4-level page tables), so that mapping the stack fails whatever the overcommit.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{1} << 48);
    // Copies the attributes, so the local object can be destroyed straight away, whether the call
    // succeeded or not.
    const int rc = pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("pthread_setattr_default_np failed");
}

bool singleThreadedOpenCV()
{
    cv::setNumThreads(1);
    return true;
}

bool windowExists(const std::string& title)
{
    int st = 0;
    // The title is used as a regular expression inside single quotes, so a dot in it matches any
    // character.
    std::string out = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null", &st);
    return st == 0 && !out.empty();
}

unsigned long waitForWindow(const std::string& title, double timeoutSec)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(timeoutSec * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        std::string out = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null", &st);
        // strtoul stops at the first line break, so of "123\n456\n" only 123 is returned.
        if (st == 0 && !out.empty())
            return std::strtoul(out.c_str(), nullptr, 10);
        sleepMs(100);
    }
    return 0;
}

cv::Mat screenshot()
{
    TempDir tmp;
    std::string file = tmp.file("screen.png");
    shell("import -window root '" + file + "' 2>/dev/null");
    // The image is decoded into memory before the folder goes. If import failed, the result is an
    // empty image, which locate answers with score 1.
    return cv::imread(file, cv::IMREAD_COLOR);
}

cv::Point locate(const cv::Mat& screen, const cv::Mat& img, double* score)
{
    // matchTemplate needs a template no larger than the screen. The result has one entry per
    // possible corner: a 100 x 50 image on a 1024 x 768 screen gives 925 x 719.
    if (screen.empty() || img.empty() || screen.cols < img.cols || screen.rows < img.rows) {
        if (score)
            *score = 1.0;
        return cv::Point(-1, -1);
    }
    cv::Mat res;
    cv::matchTemplate(screen, img, res, cv::TM_SQDIFF_NORMED);
    double minVal;
    cv::Point minLoc;
    cv::minMaxLoc(res, &minVal, nullptr, &minLoc, nullptr);
    if (score)
        *score = minVal;
    return minLoc;
}

cv::Point waitForImageOnScreen(const cv::Mat& img, double timeoutSec, double maxScore)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(timeoutSec * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        double score = 1;
        // Takes a new screenshot each round, as the window may still be drawing.
        cv::Point at = locate(screenshot(), img, &score);
        if (score < maxScore)
            return at;
        sleepMs(200);
    }
    return cv::Point(-1, -1);
}

void clickAt(int x, int y)
{
    // The pause between move and click gives the window time to notice the pointer; the one after
    // the command gives it time to react.
    shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
    sleepMs(200);
}

void pressKey(const std::string& key)
{
    // Key events go to the window under the pointer's focus; give the focus to the active one.
    shell("xdotool key " + key);
    sleepMs(200);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace testutil
