// Helpers shared by the test programs: temporary folders, running programs, and driving an X
// display (Xvfb) with xdotool and ImageMagick's import.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testutil {

/// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Path of a built program (tests, programs and data files share one folder).
std::string binPath(const std::string& name);
/// Path below the source tree.
std::string sourcePath(const std::string& rel);

struct ProcResult
{
    int status = -1;        ///< exit status, or 128 + signal when killed by a signal
    std::string out;        ///< what the program wrote to standard output
    std::string err;        ///< what it wrote to standard error
};

/// Runs `argv` (argv[0] is the program path, also passed as its name unless `argv0` is given),
/// waits for it and returns its status and output. `timeoutSec` kills it after that long.
ProcResult runProcess(const std::vector<std::string>& argv, const std::string& cwd = "",
                      int timeoutSec = 120, const std::string& argv0 = "");

/// Process id of a program started in the background with its output sent to files.
struct BackgroundProc
{
    int pid = -1;
    std::string outFile;
    std::string errFile;
};
BackgroundProc startProcess(const std::vector<std::string>& argv, const std::string& dir);
/// Waits up to `timeoutSec` for it to end; returns its status, or -1 (and kills it) on time-out.
int waitProcess(BackgroundProc& p, int timeoutSec);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// ---- threads ------------------------------------------------------------------------------------

/// The number of threads this process has now (the entries of /proc/self/task).
int processThreadCount();
/// Makes OpenCV's thread pool (TBB's workers) run `threads` threads, the calling one among them,
/// whatever the machine's core count or the processors the process may use: TBB's limit is raised
/// to `threads` for the rest of the process, OpenCV is told to use as many, and one loop of
/// `threads` stripes holds every stripe until all have begun (20 s at most), so that the pool's
/// workers have all been started when it returns. For child processes (death tests, whose
/// changes die with them): the raised limit stays in force.
void fillThreadPool(int threads);
/// Makes every later thread start with default attributes fail as it does when no memory is left
/// for the thread's stack (pthread_create's EAGAIN): the default stack size becomes larger than the
/// whole address space. Threads started with a stack size of their own (TBB's workers) are not
/// touched. For child processes: it stays in force.
void leaveNoRoomForThreadStacks();

// ---- X display helpers (the test program runs under xvfb-run) ---------------------------------

/// Keeps OpenCV's own worker pool from ever starting in this process. Tests that fork a child
/// which then shows windows call it first: a child forked while pool threads hold a lock could
/// wait for them forever. Returns true, so that it can initialise a static.
bool singleThreadedOpenCV();

/// Runs a shell command and returns what it printed on standard output.
std::string shell(const std::string& cmd, int* status = nullptr);
/// Window id of the first visible window whose name is exactly `title`, waiting up to
/// `timeoutSec`; 0 if none appears.
unsigned long waitForWindow(const std::string& title, double timeoutSec = 90);
/// True if a window titled `title` exists now.
bool windowExists(const std::string& title);
/// The whole screen as a BGR image.
cv::Mat screenshot();
/// Top-left corner, on the screen, of the best match of `img` (BGR) in `screen`; the match score
/// (normalised squared difference, 0 = perfect) goes to `score`.
cv::Point locate(const cv::Mat& screen, const cv::Mat& img, double* score = nullptr);
/// Waits until `img` is shown somewhere on the screen (score below `maxScore`); returns its
/// top-left corner or (-1, -1) after `timeoutSec`.
cv::Point waitForImageOnScreen(const cv::Mat& img, double timeoutSec = 60, double maxScore = 0.02);
void clickAt(int x, int y);
void pressKey(const std::string& key = "space");
void sleepMs(int ms);

}  // namespace testutil
