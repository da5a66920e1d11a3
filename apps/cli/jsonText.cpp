/*
 * Turns a JSON tree into indented text and repairs strings that are not UTF-8. One function that
 * measures the valid sequence at a position drives both the repair and the validity test, so the
 * two cannot disagree. The recursive writer lays out brackets, commas and line breaks itself and
 * leaves scalars and keys to the library's dump for quoting and escaping.
 */
#include "cli/jsonText.h"

namespace polarcutcli {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there.
size_t utf8SequenceLength(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch
    // together with stray continuation bytes and anything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // This must come before the reads at i + 1 and beyond: a sequence cut off by the end of the
    // string is invalid.
    if (i + n > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

// An array whose elements are numbers, or arrays of numbers only.
bool isLeafArray(const nlohmann::ordered_json& j)
{
    if (!j.is_array())
        return false;
    // An empty array passes, and so does a mix such as [1, [2, 3]]; [[[1]]] does not, being one
    // level too deep.
    for (const auto& e : j) {
        if (e.is_number())
            continue;
        if (!e.is_array())
            return false;
        for (const auto& f : e)
            if (!f.is_number())
                return false;
    }
    return true;
}

std::string compact(const nlohmann::ordered_json& j)
{
    // Indent -1 keeps the text on one line, and the replace handler substitutes U+FFFD for invalid
    // bytes where the default would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write(const nlohmann::ordered_json& j, int depth, std::string& out)
{
    // The caller has already placed the start of this value, so only its children and closing
    // bracket are indented: 4 and 2 spaces at depth 1.
    const std::string indent(2 * (depth + 1), ' '), closing(2 * depth, ' ');
    // Empty containers skip both multi-line branches: [] comes from the number-array branch and {}
    // from the final one.
    if (j.is_object() && !j.empty()) {
        out += "{\n";
        size_t k = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++k) {
            out += indent + compact(nlohmann::ordered_json(validUtf8(it.key()))) + ": ";
            write(it.value(), depth + 1, out);
            out += k + 1 < j.size() ? ",\n" : "\n";
        }
        out += closing + "}";
    } else if (j.is_array() && !j.empty() && !isLeafArray(j)) {
        out += "[\n";
        for (size_t k = 0; k < j.size(); ++k) {
            out += indent;
            write(j[k], depth + 1, out);
            out += k + 1 < j.size() ? ",\n" : "\n";
        }
        out += closing + "]";
    } else if (isLeafArray(j)) {
        // one line, a space after each comma
        out += "[";
        for (size_t k = 0; k < j.size(); ++k) {
            out += k ? ", " : "";
            if (j[k].is_array()) {
                out += "[";
                for (size_t m = 0; m < j[k].size(); ++m)
                    out += (m ? ", " : "") + compact(j[k][m]);
                out += "]";
            } else {
                out += compact(j[k]);
            }
        }
        out += "]";
    } else {
        out += compact(j);
    }
}

}  // namespace

std::string validUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8SequenceLength(bytes, i);
        if (n == 0) {
            // Advancing by a single byte lets the scan pick up again at the next valid character;
            // a three-byte sequence cut to two bytes gives two replacements.
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

bool isValidUtf8(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8SequenceLength(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

nlohmann::ordered_json pathJson(const std::string& path)
{
    nlohmann::ordered_json j = {{"path", validUtf8(path)}};
    if (!isValidUtf8(path)) {
        static const char* const kHex = "0123456789abcdef";
        std::string hex;
        // The unsigned type keeps the table index within 0 to 15 for bytes above 0x7F: 0xE9 gives
        // 14 and 9, written "e9".
        for (unsigned char c : path) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        j["path_bytes"] = hex;
    }
    return j;
}

std::string readableJson(const nlohmann::ordered_json& j)
{
    std::string out;
    write(j, 0, out);
    return out + "\n";
}

}  // namespace polarcutcli
