/*
 * Judges a path from its metadata and, for DICOM, its first 132 bytes; nothing is kept between
 * calls, so an answer holds only for that moment.
 */
#include "misc/fileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The text of `error`, without strerror's shared buffer (readers may run on several threads).
std::string errorText(int error)
{
    char buffer[256];
    // The result may point to static text instead of `buffer`, so only the returned pointer is
    // used.
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form: returns the text
}

}  // namespace

std::string whyUnreadable(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return "not a file";
    if (access(path.c_str(), R_OK) != 0)
        return errorText(errno);
    return "";
}

bool isDicomHeader(const unsigned char* header, std::size_t size)
{
    constexpr std::size_t kPreamble = 128;
    return header != nullptr && size >= kPreamble + 4 && std::memcmp(header + kPreamble, "DICM", 4) == 0;
}

bool isDicomFile(const std::string& path)
{
    unsigned char header[132];
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // A short file leaves the tail of `header` unset; `got` keeps isDicomHeader from reading it:
    // 100 bytes fail its 132-byte test.
    const std::size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    return isDicomHeader(header, got);
}
