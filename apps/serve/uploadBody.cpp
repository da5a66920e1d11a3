/*
 * Takes the uploaded file out of a request body held whole in memory. A body whose type is not
 * multipart comes back unchanged; otherwise the boundary is read from the content type, the body
 * is walked delimiter by delimiter into parts, and one part is chosen as the file. One header
 * parser serves both the boundary and the filename test. Broken input leaves by a RequestError
 * with status 400.
 */
#include "serve/uploadBody.h"

#include <vector>

#include "serve/serveRequest.h"

namespace polarcutserve {

namespace {

// Lowers ASCII letters only and keeps the length, so an offset found in the lowered copy is valid
// in the original too.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of parameter `name` in a header value such as `form-data; name="file"; filename="a.jpg"`
// (quoted or not); empty when absent, `present` telling the two apart.
std::string parameter(const std::string& header, const std::string& name, bool& present)
{
    present = false;
    const std::string low = lower(header);
    for (size_t at = low.find(';'); at != std::string::npos; at = low.find(';', at + 1)) {
        size_t k = low.find_first_not_of(" \t", at + 1);
        // `name` must be given in lower case, since it is compared with the lowered header. The
        // `=` check below rejects longer names that merely start with it: `filename*=` does not
        // count as `filename`.
        if (k == std::string::npos || low.compare(k, name.size(), name) != 0)
            continue;
        k += name.size();
        k = low.find_first_not_of(" \t", k);
        if (k == std::string::npos || low[k] != '=')
            continue;
        k = low.find_first_not_of(" \t", k + 1);
        present = true;
        if (k == std::string::npos)
            return "";
        // The value is cut from `header`, not `low`: a boundary must match the body's bytes with
        // its case kept.
        if (header[k] == '"') {
            const size_t end = header.find('"', k + 1);
            return header.substr(k + 1, end == std::string::npos ? std::string::npos : end - k - 1);
        }
        const size_t end = header.find_first_of("; \t", k);
        return header.substr(k, end == std::string::npos ? std::string::npos : end - k);
    }
    return "";
}

struct Part
{
    bool hasFilename = false;
    std::string content;
};

}  // namespace

std::string uploadedFile(const std::string& body, const std::string& contentType)
{
    if (lower(contentType).rfind("multipart/form-data", 0) != 0)
        return body;

    bool present = false;
    const std::string boundary = parameter(contentType, "boundary", present);
    if (boundary.empty() || boundary.size() > 200)
        throw RequestError(400, "multipart upload without a boundary in its Content-Type");
    const std::string delimiter = "--" + boundary;

    // the parts: each opens with the delimiter line, then its headers, a blank line and its content,
    // which ends at CRLF and the next delimiter; the last delimiter is followed by "--"
    std::vector<Part> parts;
    size_t at = body.compare(0, delimiter.size(), delimiter) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string::npos)
        throw RequestError(400, "malformed multipart upload: no part opens with its boundary");
    at += at == 0 ? delimiter.size() : delimiter.size() + 2;
    for (;;) {
        // `at` may equal the body's size here; both comparisons then fail and a body cut off after
        // a delimiter is refused.
        if (body.compare(at, 2, "--") == 0)
            break;  // the closing delimiter
        if (body.compare(at, 2, "\r\n") != 0)
            throw RequestError(400, "malformed multipart upload: a boundary line does not end");
        // Searching from the delimiter line's own CRLF lets a part without headers be found, with
        // `headersEnd == at`.
        const size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            throw RequestError(400, "malformed multipart upload: a part has no end to its headers");
        Part part;
        for (size_t line = at + 2; line < headersEnd + 2;) {
            const size_t end = body.find("\r\n", line);
            const std::string field = body.substr(line, end - line);
            line = end + 2;
            if (lower(field).rfind("content-disposition:", 0) == 0)
                parameter(field, "filename", part.hasFilename);
        }
        const size_t contentStart = headersEnd + 4;
        // With boundary `b`, the body `--b CRLF A:1 CRLF CRLF hi CRLF --b--` (spaces not sent) has
        // `headersEnd` 8, content from 12 to `next` 14, and `at` moves to 19, the closing `--`.
        const size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            throw RequestError(400, "malformed multipart upload: the last part is not closed by its boundary");
        part.content = body.substr(contentStart, next - contentStart);
        parts.push_back(std::move(part));
        at = next + 2 + delimiter.size();
    }

    // the file: the one part with a filename, else the one part
    std::vector<const Part*> files;
    for (const Part& p : parts)
        if (p.hasFilename)
            files.push_back(&p);
    if (files.empty() && parts.size() == 1)
        files.push_back(&parts[0]);
    // A body with only the closing delimiter has no parts and ends here with 0 files.
    if (files.size() != 1)
        throw RequestError(400, "multipart upload with " + std::to_string(files.size()) +
                                    " files: send one file (curl -F file=@photo.jpg)");
    return files[0]->content;
}

std::string uploadedFile(const httplib::Request& req)
{
    return uploadedFile(req.body, req.get_header_value("Content-Type"));
}

}  // namespace polarcutserve
