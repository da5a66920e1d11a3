// httpWire: the bytes of HTTP/1.1 as the server of httpServer.cpp reads and writes them, without
// any socket: finding a request's head among the bytes received, parsing and checking it, the
// framing of its body (Content-Length or chunked) and the reading of that body, and the bytes of an
// answer. The event loop calls these in this order; each is pure, so that it can be tested and
// fuzzed alone (fuzz/fuzz_http.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

namespace polarcutserve {

/// Longest request line and headers together, in bytes; a longer head gets 431.
constexpr size_t kMaxHeadBytes = 16384;

/// A request refused: the status, the message of the JSON body, the Allow header (or empty).
struct Refusal
{
    int status;
    std::string message;
    std::string allow;
};

/// What takeHead found at the front of the bytes received while a head is awaited.
enum class HeadScan { incomplete, tooLarge, found };

/// Drops the empty lines that may precede a request from the front of `in`; then, when a whole
/// head (up to its blank line) of at most kMaxHeadBytes is there, moves it without the blank line
/// into `head`, erases it with its blank line from `in` and returns found. tooLarge: `in` holds
/// more than kMaxHeadBytes and no head that short (the server answers 431); incomplete: more is needed.
HeadScan takeHead(std::string& in, std::string& head);

/// The request line and headers of `head` (the blank line excluded) into `req` (method, target,
/// version, decoded path, query parameters, headers); a 400 refusal when malformed.
std::optional<Refusal> parseHead(const std::string& head, httplib::Request& req);

/// Refuses (400/403) a request without one Host among `hosts` (lower case), and a state-changing
/// request whose Origin is present and not of one of `hosts`.
std::optional<Refusal> addressedHere(const httplib::Request& req, const std::set<std::string>& hosts);

/// A route: its method and the pattern its decoded paths match whole.
struct RouteRule
{
    std::string method;
    std::regex pattern;
};

/// The rule of `req` among `rules` into `index` (a GET rule takes HEAD too); 404 when no rule has
/// its path, 405 with Allow when none takes its method.
std::optional<Refusal> findRoute(const std::vector<RouteRule>& rules, const httplib::Request& req, size_t& index);

/// How a request's body is delimited.
struct Framing
{
    bool chunked = false;
    size_t length = 0;  ///< when not chunked: the body's length (0: no body)
};

/// The framing of `req`'s body into `framing`; a refusal (400, 411, 413, 501) when the body
/// cannot be taken: a malformed or conflicting Content-Length, one beyond `maxBody`, both it and
/// Transfer-Encoding, a coding other than chunked, or a POST, PUT or PATCH with neither.
std::optional<Refusal> bodyFraming(const httplib::Request& req, size_t maxBody, Framing& framing);

/// Whether `req`, of `framing`, gets a 100 Continue before its body.
bool wantsContinue(const httplib::Request& req, const Framing& framing);

/// The body of one request read as it arrives, of the framing its head states.
class BodyReader
{
public:
    enum class Result { more, whole, refused };

    BodyReader() = default;
    BodyReader(const Framing& framing, size_t maxBody) : framing_(framing), maxBody_(maxBody) {}

    /// Moves what `in` holds of the body into `body` (erasing it from `in`, bytes past the body's
    /// end kept); whole once the body is. refused: a malformed chunked body (400) or one beyond the
    /// limit (413), described in `refusal`; `in` is then left in an unspecified state.
    Result take(std::string& in, std::string& body, Refusal& refusal);

private:
    enum class Chunk { size, data, dataEnd, trailer };
    Framing framing_;
    size_t maxBody_ = 0;
    Chunk chunk_ = Chunk::size;
    size_t chunkLeft_ = 0;
};

/// The bytes of an answer. `head`: a HEAD request, whose answer has no body; `close`: the
/// connection closes after it.
std::string serialised(const httplib::Response& res, bool head, bool close);

/// The bytes of the answer to a request refused (its connection then closes): the refusal's
/// status with its JSON error body and Allow.
std::string refusalBytes(const Refusal& r, bool head);

/// `s` in lower case (ASCII letters).
std::string lowerAscii(std::string s);

}  // namespace polarcutserve
