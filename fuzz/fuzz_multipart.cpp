// Fuzz target: the uploaded file of `polarcut serve`'s requests (serve/uploadBody.h), a body
// that is the file itself or a multipart/form-data form holding it.
//
// The first byte chooses the mode. Odd: the input up to its first LF is the Content-Type, the
// rest the body; the answer must be the body itself for a type other than multipart, else bytes
// of the body closed by CRLF and a delimiter, or a RequestError 400. Even: the input is cut at
// its first two bytes 0x00 into a boundary, a file's bytes and a field's value, from which a
// well-formed form is built (the field and the file, the file with a filename or not, in either
// order); the file must come back whole, unless its bytes hold the delimiter.
#include <cstdlib>
#include <string>

#include "fuzzCommon.h"
#include "serve/serveRequest.h"
#include "serve/uploadBody.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The characters of a boundary (RFC 2046), without the space.
bool isBoundaryChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("'()+_,-./:=?").find(c) != std::string::npos;
}

void raw(const std::string& input)
{
    const size_t lf = input.find('\n');
    const std::string type = input.substr(0, lf);
    const std::string body = lf == std::string::npos ? "" : input.substr(lf + 1);
    std::string file;
    try {
        file = polarcutserve::uploadedFile(body, type);
    } catch (const polarcutserve::RequestError& e) {
        check(e.status() == 400);
        return;
    }
    std::string low = type;
    for (char& c : low)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.rfind("multipart/form-data", 0) != 0)
        check(file == body);
    else
        check(body.find(file + "\r\n--") != std::string::npos);
}

void built(const std::string& input, unsigned mode)
{
    const size_t a = input.find('\0');
    const size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
    if (b == std::string::npos)
        return;
    const std::string boundary = input.substr(0, a), file = input.substr(a + 1, b - a - 1), field = input.substr(b + 1);
    if (boundary.empty() || boundary.size() > 70)
        return;
    for (char c : boundary)
        if (!isBoundaryChar(c))
            return;
    const std::string delimiter = "\r\n--" + boundary;
    const bool named = (mode & 2) != 0, fieldFirst = (mode & 4) != 0, quoted = (mode & 8) != 0;
    const std::string filePart = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"" +
                                 (named ? "; filename=\"photo.png\"" : "") +
                                 "\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n";
    const std::string fieldPart =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + field + "\r\n";
    // a form with a field and an unnamed file has no file to take: the file is then alone
    const bool withField = named;
    const std::string body = (withField && fieldFirst ? fieldPart : "") + filePart +
                             (withField && !fieldFirst ? fieldPart : "") + "--" + boundary + "--\r\n";
    const std::string type = "multipart/form-data; boundary=" + (quoted ? "\"" + boundary + "\"" : boundary);
    // the file (or the field before it) holding the delimiter cuts it
    const bool clean = (file + delimiter).find(delimiter) == file.size() &&
                       (!withField || (field + delimiter).find(delimiter) == field.size());
    try {
        const std::string got = polarcutserve::uploadedFile(body, type);
        if (clean)
            check(got == file);
    } catch (const polarcutserve::RequestError& e) {
        check(!clean && e.status() == 400);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        raw(input);
    else
        built(input, data[0]);
    return 0;
}
