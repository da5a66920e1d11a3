// fileAccess: whether a path names a file that can be read, and if not, why.
//
// Readers ask before they open: a folder, a device or a pipe would otherwise open and then fail
// (or block) in ways that say nothing useful to the user.
#pragma once

#include <cstddef>
#include <string>

/// Why `path` cannot be read as a regular file ("No such file or directory", "Permission denied",
/// "not a file", ...), or an empty string when it can.
std::string whyUnreadable(const std::string& path);

/// True when `header`, the first `size` bytes of a file, starts a DICOM file ("DICM" at byte 128).
/// The image readers refuse such files as unreadable: OpenCV hands them to a DICOM library that
/// stops the whole process on some malformed ones instead of reporting an error.
bool isDicomHeader(const unsigned char* header, std::size_t size);
/// The same for the file at `path` (false when it cannot be read).
bool isDicomFile(const std::string& path);
