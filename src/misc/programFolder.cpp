/*
 * Reads the process's own link and cuts off the file name; a failed read is reported through ec,
 * not by a filesystem_error.
 */
#include "misc/programFolder.h"

#include <filesystem>
#include <system_error>

#include "base/error.h"

std::string programFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        throw polarcut::Error("cannot read /proc/self/exe to find the folder of the running program");
    std::string folder = exe.parent_path().string();
    // For "/prog" the parent is "/", which this loop empties.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}
