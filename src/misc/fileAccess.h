// fileAccess: whether a path names a file that can be read, and if not, why.
//
// Readers ask before they open: a folder, a device or a pipe would otherwise open and then fail
// (or block) in ways that say nothing useful to the user.
#pragma once

#include <string>

/// Why `path` cannot be read as a regular file ("No such file or directory", "Permission denied",
/// "not a file", ...), or an empty string when it can.
std::string whyUnreadable(const std::string& path);
