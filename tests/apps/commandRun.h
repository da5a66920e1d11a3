// What the tests of the headless command share: running it, listing what it wrote, reading its
// JSON.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testUtil.h"

namespace commandtest {

/// The command run with `args` (its standard streams and status), at most 120 seconds.
inline testutil::ProcResult polarcut(std::vector<std::string> args)
{
    args.insert(args.begin(), testutil::binPath("polarcut"));
    return testutil::runProcess(args, "", 120);
}

/// The names in `dir` (sorted, without . and ..); none when it cannot be read.
inline std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The JSON file at `path`.
inline nlohmann::json readJson(const std::string& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

}  // namespace commandtest
