// Fuzz target: the HTTP/1.1 reading of `polarcut serve` (serve/httpWire.h) as the event loop
// chains it on one connection: the head found among the bytes received, parsed and checked
// (Host, Origin, route), the framing of its body and the body read, then the next request of the
// same connection, until a refusal or the end of the bytes.
//
// The first byte chooses how the rest arrives: in pieces of a size it gives (as recv() may cut them).
// The requests read, and the refusal that ends the connection, must be the same as when every
// byte arrives at once; each request read must be one a handler can trust (a token method, a
// path without NUL, header values without CR, LF or NUL, a body within the limit), and each
// refusal must have a client-error status and a well-formed answer with a JSON body.
//
// So that short inputs reach the limits of a head or a chunk line, the bytes 0xFF 0xFE N stand
// for kMaxHeadBytes - 128 + N letters 'x'.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzzCommon.h"
#include "serve/httpServer.h"
#include "serve/httpWire.h"

namespace {

using namespace polarcutserve;

// Small, so that 413 is within reach of short inputs.
constexpr size_t kMaxBody = 1000;

const std::set<std::string>& hosts()
{
    static const std::set<std::string> h = serverAddresses("127.0.0.1", 8080, false);
    return h;
}

// Routes shaped like the server's.
const std::vector<RouteRule>& rules()
{
    static const std::vector<RouteRule> r = {
        {"GET", std::regex("/")},
        {"GET", std::regex("/api/info")},
        {"POST", std::regex("/api/images")},
        {"GET", std::regex(R"(/api/images/([^/]+))")},
        {"POST", std::regex(R"(/api/images/([^/]+)/segment)")},
        {"DELETE", std::regex(R"(/api/images/([^/]+))")},
        {"DELETE", std::regex(R"(/api/images/([^/]+)/regions/([^/]+))")},
    };
    return r;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The answer to a refusal: a status line of the refusal's status, header lines of "Name: value"
// without stray CR or LF, the Content-Length of its body, which is JSON {"error": {...}}.
void checkRefusalAnswer(const Refusal& r, bool head)
{
    const std::set<int> statuses = {400, 403, 404, 405, 411, 413, 431, 501};
    check(statuses.count(r.status) == 1);
    const std::string bytes = refusalBytes(r, head);
    const size_t end = bytes.find("\r\n\r\n");
    check(end != std::string::npos);
    check(bytes.rfind("HTTP/1.1 " + std::to_string(r.status) + " ", 0) == 0);
    size_t length = std::string::npos;
    for (size_t line = bytes.find("\r\n") + 2; line < end + 2;) {
        const size_t e = bytes.find("\r\n", line);
        const std::string field = bytes.substr(line, e - line);
        check(field.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && field.find(": ") != std::string::npos);
        if (field.rfind("Content-Length: ", 0) == 0)
            length = std::stoul(field.substr(16));
        line = e + 2;
    }
    const std::string body = bytes.substr(end + 4);
    check(length == (head ? 0 : body.size()) || (head && length != std::string::npos));
    if (!head) {
        const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
        check(!j.is_discarded() && j["error"]["status"] == r.status);
    }
}

void checkRequest(const httplib::Request& req)
{
    check(!req.method.empty() && req.method.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos);
    check(!req.path.empty() && req.path[0] == '/' && req.path.find('\0') == std::string::npos);
    check(req.version == "HTTP/1.1" || req.version == "HTTP/1.0");
    for (const auto& [name, value] : req.headers)
        check(!name.empty() && value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    check(req.body.size() <= kMaxBody);
}

// What one connection sending `bytes` in pieces of `piece` bytes (0: all at once) gets, as text:
// a line per request read, then the refusal or the end.
std::string transcript(const std::string& bytes, size_t piece)
{
    std::string out;
    std::string in;
    bool inHead = true;
    httplib::Request req;
    BodyReader body;
    size_t sent = 0;
    for (;;) {
        // what the loop does with the bytes it holds, until it needs more
        for (;;) {
            std::optional<Refusal> refusal;
            if (inHead) {
                std::string head;
                const HeadScan scan = takeHead(in, head);
                if (scan == HeadScan::tooLarge) {
                    refusal = Refusal{431, "the request's head is too large", ""};
                } else if (scan == HeadScan::incomplete) {
                    break;
                } else {
                    check(head.size() <= kMaxHeadBytes);
                    req = httplib::Request();
                    Framing framing;
                    size_t route = 0;
                    refusal = parseHead(head, req);
                    if (!refusal)
                        refusal = addressedHere(req, hosts());
                    if (!refusal)
                        refusal = findRoute(rules(), req, route);
                    if (!refusal)
                        refusal = bodyFraming(req, kMaxBody, framing);
                    if (!refusal) {
                        check(route < rules().size());
                        check(framing.chunked || framing.length <= kMaxBody);
                        body = BodyReader(framing, kMaxBody);
                        inHead = false;
                        out += req.method + " " + req.target + " " + std::to_string(route) +
                               (framing.chunked ? " chunked" : " " + std::to_string(framing.length)) +
                               (wantsContinue(req, framing) ? " continue" : "") + "\n";
                    }
                }
            }
            if (!refusal && !inHead) {
                Refusal r{0, "", ""};
                const BodyReader::Result result = body.take(in, req.body, r);
                if (result == BodyReader::Result::refused) {
                    refusal = r;
                } else if (result == BodyReader::Result::more) {
                    break;
                } else {
                    checkRequest(req);
                    out += "  body " + std::to_string(req.body.size()) + ": " + req.body + "\n";
                    inHead = true;
                    continue;
                }
            }
            if (refusal) {
                checkRefusalAnswer(*refusal, req.method == "HEAD");
                return out + "refused " + std::to_string(refusal->status) + "\n";
            }
        }
        if (sent == bytes.size())
            return out + (in.empty() && inHead ? "end\n" : "cut\n");
        const size_t n = piece == 0 ? bytes.size() - sent : std::min(piece, bytes.size() - sent);
        in.append(bytes, sent, n);
        sent += n;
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
    std::string bytes;
    for (size_t i = 1; i < size; ++i) {
        if (i + 2 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            bytes.append(kMaxHeadBytes - 128 + data[i + 2], 'x');
            i += 2;
        } else {
            bytes.push_back(static_cast<char>(data[i]));
        }
    }
    // (pieces of at least 1/256 of a long input, so that its finding of heads stays fast)
    const size_t piece = std::max<size_t>(data[0] < 128 ? 1u + data[0] : (data[0] - 127u) * 128u, bytes.size() / 256);
    const std::string whole = transcript(bytes, 0);
    const std::string pieces = transcript(bytes, piece);
    if (whole != pieces) {
        std::fprintf(stderr, "at once:\n%s\nin pieces of %zu bytes:\n%s\n", whole.c_str(), piece, pieces.c_str());
        std::abort();
    }
    return 0;
}
