// fuzzCommon: what every fuzz target shares.
//
// The targets call the library's readers, which refuse bad input by throwing polarcut::Error (the
// segmentation layer's readers end the process instead, so they are not targets). Inputs reach
// the file readers through a file in a private folder under /dev/shm (or /tmp).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <opencv2/core/utils/logger.hpp>

namespace fuzzing {

/// Silences OpenCV's log; call once from LLVMFuzzerInitialize.
inline void setUp() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); }

/// A private folder of this process for input files, made on first use and removed at exit.
inline const std::string& workDir()
{
    static const std::string dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string d = std::string(base) + "/polarcut-fuzz-" + std::to_string(getpid());
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        if (ec)
            std::abort();
        return d;
    }();
    static const bool cleanUpAtExit = [] {
        std::atexit([] {
            if (DIR* d = opendir(workDir().c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.')
                        unlink((workDir() + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(workDir().c_str());
        });
        return true;
    }();
    (void)cleanUpAtExit;
    return dir;
}

/// Writes `size` bytes at `data` into the file `name` of the work folder and returns its path.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = workDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
    return path;
}

}  // namespace fuzzing
