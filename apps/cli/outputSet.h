// outputSet: a run's output files appear in their folder together, or not at all.
//
// An OutputSet is made before any computation: it checks that every planned file name fits the
// file system (name and path lengths), creates the missing folders of the path, locks the folder
// and checks that it can be written. The lock is flock(2) on the folder itself, so it leaves no
// file behind; a second run into a locked folder is refused at once (CliError), never left waiting.
//
// The files are then written, one by one, into a hidden staging folder inside the output folder
// (".polarcut-XXXXXX"), and commit() publishes them: with SIGINT, SIGTERM and SIGHUP held back, the
// earlier outputs of the same name (chosen by the caller's predicate) are moved aside into a second
// hidden folder, the new files are renamed into place, and the old ones are deleted. A failure at
// any step moves everything back: the folder then holds exactly the earlier set.
//
// A run killed outright (SIGKILL) leaves its hidden folders; the next run into the folder removes
// them once it holds the lock (so their run is gone), bringing back any earlier output that was moved
// aside and not replaced.
//
// On an error (an exception, a fatal exit of the library) or a signal before commit, the staging
// folder and every folder this run created are removed, so nothing new is left; a signal that
// arrives during commit is acted on once the new set is complete. Only one OutputSet may exist in
// a process: the signal handlers and the exit handler refer to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace polarcutcli {

class OutputSet
{
public:
    /// Prepares `dir` for files named `plannedNames` (plain names, the longest ones the run may
    /// write). `isEarlierOutput(name)` says whether a file already in `dir` belongs to the set a
    /// commit replaces. Throws CliError, leaving nothing new behind, when a name or path is too
    /// long, a part of `dir` is not a folder or cannot be made, the folder is locked by another
    /// run or cannot be written, or a planned name (or an earlier output) exists there as
    /// something other than a file.
    OutputSet(const std::string& dir, const std::vector<std::string>& plannedNames,
              std::function<bool(const std::string&)> isEarlierOutput);
    /// Without a successful commit, removes the staging folder and the folders this run created.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    /// Writes file `name` of the set through `write(path)`, which returns false on failure; throws
    /// CliError when it fails or leaves no file.
    void stage(const std::string& name, const std::function<bool(const std::string& path)>& write);
    /// Writes file `name` of the set with the bytes `bytes`; throws CliError naming the reason
    /// (a full disk: "No space left on device") when the writing fails.
    void stageBytes(const std::string& name, const std::string& bytes);

    /// Publishes the staged files, replacing every earlier output. Throws CliError after undoing
    /// everything when a step fails.
    void commit();

    const std::string& dir() const { return dir_; }

private:
    void cleanUp();

    std::string dir_;
    std::string staging_;
    std::vector<std::string> staged_;
    std::function<bool(const std::string&)> isEarlierOutput_;
    int lockFd_ = -1;
    bool committed_ = false;
};

/// Installs the signal and exit handlers that clean up after an OutputSet (idempotent). The
/// program calls it once, first thing, so that an interruption during the computation also
/// removes folders the run created.
void installOutputCleanup();

/// Undoes at once what an unfinished OutputSet has made (its staging folder, the folders it
/// created), as the handlers do; for a program's last-resort exits (std::terminate). It is
/// async-signal-safe and does nothing during or after a commit.
void abandonOutputs();

/// Test builds only (POLARCUT_TEST_HOOKS): when the environment variable POLARCUT_TEST_PAUSE_AT
/// names `point`, writes "polarcut-test: paused at <point>" on standard error and sleeps up to
/// three seconds, so that a test can send a signal at that point. Does nothing otherwise.
void testPause(const char* point);

/// Test builds only: true when the environment variable POLARCUT_TEST_FAIL_AT names `point`, where
/// the caller then acts as if its step had failed (to exercise the undoing). False otherwise.
bool testFails(const char* point);

}  // namespace polarcutcli
