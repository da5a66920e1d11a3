// jsonText: the command's JSON as text a person can read, with file paths that are always valid.
//
// A JSON string must be UTF-8, but a Linux path is any bytes. A path is therefore written as an
// object: "path" holds it as UTF-8 with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, and, only when such a replacement happened, "path_bytes" holds the exact bytes in
// lower-case hexadecimal, so that a program can still find the file.
//
// The text is indented by two spaces per level, except that an array of numbers, or of arrays of
// numbers (a point, a contour), stays on one line: a contour of thousands of points is one line.
// Nothing here throws for any content: strings that are not valid UTF-8 are repaired.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace polarcutcli {

/// `bytes` with each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(const std::string& bytes);

/// True when `bytes` is valid UTF-8.
bool isValidUtf8(const std::string& bytes);

/// {"path": validUtf8(path)} plus "path_bytes" (hex) when `path` is not valid UTF-8.
nlohmann::ordered_json pathJson(const std::string& path);

/// The indented text of `j` described above, ending with a newline.
std::string readableJson(const nlohmann::ordered_json& j);

}  // namespace polarcutcli
