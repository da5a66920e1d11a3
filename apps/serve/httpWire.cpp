/*
 * Turns the raw bytes of HTTP/1.x requests into checked requests and turns answers back into
 * bytes, working on strings alone and touching no socket. takeHead cuts a head off the input
 * buffer and parseHead fills a Request from it; addressedHere, findRoute and bodyFraming then read
 * that Request, so they need a head that parsed. bodyFraming's result tells wantsContinue whether
 * a body is due, and BodyReader::take collects that body over as many calls as its bytes need. A
 * check that fails yields a Refusal, which refusalBytes turns into a complete closing answer.
 * Bytes beyond the current head or body stay in the buffer for the next step.
 */
#include "serve/httpWire.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "serve/serveRequest.h"

namespace polarcutserve {

namespace {

std::string lower(std::string s) { return lowerAscii(std::move(s)); }

// Strips spaces and tabs only, so a stray CR or LF inside a header value survives for parseHead to
// refuse.
std::string trim(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    // The second search cannot fail, since a character to keep was already found. For "  a b " the
    // positions are 2 and 4, giving length 3 and "a b".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A character of an HTTP token (a method or a header name).
bool isTokenChar(char c)
{
    // strchr also matches the terminating NUL of its list, so this returns true for '\0'; isToken
    // excludes that character before asking.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c != '\0' && isTokenChar(c); });
}

// Returns -1 for anything but a hexadecimal digit, so callers can test the sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `s` with %XX sequences decoded (and '+' as a space in a query); nullopt when malformed.
std::optional<std::string> percentDecoded(const std::string& s, bool plusIsSpace)
{
    // One pass, so the output is never decoded again: "%41" becomes 4 * 16 + 1 = 65, 'A', while
    // "%2541" becomes the text "%41".
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // A sequence cut off by the end of the string counts as malformed: in "%4" the second
            // digit is missing, so lo is -1.
            const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // A status not listed still gets a non-empty phrase; clients go by the number.
    default: return "Status";
    }
}

// The one length the Content-Length headers of `req` state (every header, and every item of a
// list in one, the same whole number), nullopt when there is none; ULLONG_MAX for one too long to
// hold. A refusal in `refusal` for a malformed or conflicting one.
std::optional<unsigned long long> contentLength(const httplib::Request& req, std::optional<Refusal>& refusal)
{
    std::optional<unsigned long long> length;
    const auto range = req.headers.equal_range("Content-Length");
    for (auto it = range.first; it != range.second; ++it) {
        // The bound is <= so that an empty value, or the empty item after a trailing comma, is
        // still looked at and refused: "5," leaves from at 2, equal to the size.
        for (size_t from = 0; from <= it->second.size();) {
            const size_t comma = std::min(it->second.find(',', from), it->second.size());
            const std::string item = trim(it->second.substr(from, comma - from));
            from = comma + 1;
            if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) {
                refusal = Refusal{400, "bad Content-Length '" + it->second + "': a whole number of bytes is needed", ""};
                return std::nullopt;
            }
            // Nineteen digits make at most 9999999999999999999, which fits in 64 bits, so stoull
            // cannot throw here. Anything longer becomes ULLONG_MAX, which bodyFraming compares
            // with the body limit like any other length.
            const unsigned long long v = item.size() > 19 ? ULLONG_MAX : std::stoull(item);
            // Repeats of one number are accepted ("5, 5" gives 5), but "5, 6" is refused: with two
            // lengths it would be unclear where this body ends and the next request begins.
            if (length && *length != v) {
                refusal = Refusal{400, "two different Content-Lengths: " + std::to_string(*length) + " and " + item, ""};
                return std::nullopt;
            }
            length = v;
        }
    }
    return length;
}

}  // namespace

// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass through untouched.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Call again with the same buffer, grown by new bytes, while the result is incomplete. `head` is
// set only on found, and then lacks the CRLF that ends its last line; the bytes left in `in` are
// the start of the body or of the next request.
HeadScan takeHead(std::string& in, std::string& head)
{
    // empty lines before a request are allowed
    size_t skip = 0;
    // A lone CR at the end of the buffer does not match, so it waits there for its LF.
    while (in.compare(skip, 2, "\r\n") == 0)
        skip += 2;
    in.erase(0, skip);
    const size_t end = in.find("\r\n\r\n");
    // a head of kMaxHeadBytes is taken however its blank line arrives: until kMaxHeadBytes + 4
    // bytes are there, that line may still be coming
    if (end == std::string::npos || end > kMaxHeadBytes)
        return in.size() >= kMaxHeadBytes + 4 ? HeadScan::tooLarge : HeadScan::incomplete;
    head = in.substr(0, end);
    in.erase(0, end + 4);
    return HeadScan::found;
}

// Fills `req` as it goes, so after a refusal the request may be partly filled; its method, if
// already set, is still readable. Repeated parameters and headers are all kept, which lets the
// later checks count them.
std::optional<Refusal> parseHead(const std::string& head, httplib::Request& req)
{
    const size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string line = head.substr(0, lineEnd);
    // Splitting at the first and the last space puts any extra space into the target, where the
    // test below refuses it: "GET /a b HTTP/1.1" gives the target "/a b". A line with a single
    // space has sp1 equal to sp2.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return Refusal{400, "malformed request line", ""};
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    if (!isToken(req.method) || req.target.empty() || req.target[0] != '/' ||
        req.target.find_first_of(" \t") != std::string::npos || (req.version != "HTTP/1.1" && req.version != "HTTP/1.0"))
        return Refusal{400, "malformed request line", ""};

    // the path, decoded, and the query's parameters
    const size_t q = req.target.find('?');
    // The target is split at '?' before decoding, so an encoded %3F stays part of the path. When
    // there is no '?', q is npos and substr takes the whole target.
    const std::optional<std::string> path = percentDecoded(req.target.substr(0, q), false);
    // A %00 decodes without error, so the NUL has to be looked for afterwards; it would end the
    // path early for code that reads it as a C string.
    if (!path || path->find('\0') != std::string::npos)
        return Refusal{400, "malformed path", ""};
    req.path = *path;
    if (q != std::string::npos) {
        const std::string query = req.target.substr(q + 1);
        for (size_t from = 0; from <= query.size();) {
            const size_t amp = std::min(query.find('&', from), query.size());
            const std::string pair = query.substr(from, amp - from);
            from = amp + 1;
            if (pair.empty())
                continue;
            // Splitting at '&' and '=' comes before decoding, so that %26 and %3D can stand inside
            // a key or value. A pair without '=' gets an empty value.
            const size_t eq = pair.find('=');
            const auto key = percentDecoded(pair.substr(0, eq), true);
            const auto value = percentDecoded(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
            if (!key || !value)
                return Refusal{400, "malformed query", ""};
            req.params.emplace(*key, *value);
        }
    }

    // the headers, one a line
    for (size_t pos = lineEnd + 2; pos < head.size();) {
        const size_t end = std::min(head.find("\r\n", pos), head.size());
        const std::string field = head.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = field.find(':');
        // The name must be a token right up to the colon, so "Host : x" is refused, and so is a
        // continuation line that begins with a space.
        if (colon == std::string::npos || !isToken(field.substr(0, colon)))
            return Refusal{400, "malformed header line", ""};
        const std::string value = trim(field.substr(colon + 1));
        // The explicit length 3 keeps the NUL in the set; without it the string would stop before
        // the NUL.
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return Refusal{400, "malformed header line", ""};
        req.headers.emplace(field.substr(0, colon), value);
    }
    return std::nullopt;
}

// `hosts` must hold lower-case names with their ports, as serverAddresses gives them, because both
// headers are lowered before the lookup.
std::optional<Refusal> addressedHere(const httplib::Request& req, const std::set<std::string>& hosts)
{
    // Counting, rather than testing for presence, also refuses two Host headers, of which only one
    // would be compared.
    if (req.get_header_value_count("Host") != 1)
        return Refusal{400, "a request needs one Host header", ""};
    const std::string host = lower(req.get_header_value("Host"));
    if (hosts.count(host) == 0)
        return Refusal{403,
                       "Host '" + req.get_header_value("Host") +
                           "' is not this server's address: requests through another name are refused",
                       ""};
    // Every method outside these three counts as a change, so a new kind of route is covered
    // without an edit here.
    const bool changes = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if (changes && req.has_header("Origin")) {
        const std::string origin = lower(req.get_header_value("Origin"));
        if (origin.rfind("http://", 0) != 0 || hosts.count(origin.substr(7)) == 0)
            return Refusal{403,
                           "a page of another site (Origin '" + req.get_header_value("Origin") +
                               "') cannot change this server's images",
                           ""};
    }
    return std::nullopt;
}

// The first rule matching both path and method wins, so the order of `rules` matters where
// patterns overlap. `index` is written only when nullopt is returned.
std::optional<Refusal> findRoute(const std::vector<RouteRule>& rules, const httplib::Request& req, size_t& index)
{
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::set<std::string> allowed;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!std::regex_match(req.path, rules[i].pattern))
            continue;
        // A path match with another method is remembered and the search goes on, since a later
        // rule may take the same path with this method.
        if (rules[i].method == method) {
            index = i;
            return std::nullopt;
        }
        allowed.insert(rules[i].method);
    }
    if (allowed.empty())
        return Refusal{404, "no such resource", ""};
    // HEAD is served by the GET rule, so it is offered along with it. The set keeps the list
    // sorted and free of duplicates: "GET, HEAD, POST".
    if (allowed.count("GET"))
        allowed.insert("HEAD");
    std::string allow;
    for (const std::string& m : allowed)
        allow += (allow.empty() ? "" : ", ") + m;
    return Refusal{405, req.method + " is not allowed on " + req.path + ": use " + allow, allow};
}

// `framing` is meaningful only when nullopt is returned: the chunked flag is set even beside a
// refusal. A method outside POST, PUT and PATCH that states no body keeps the default framing.
std::optional<Refusal> bodyFraming(const httplib::Request& req, size_t maxBody, Framing& framing)
{
    framing = Framing();
    std::optional<Refusal> refusal;
    const std::optional<unsigned long long> length = contentLength(req, refusal);
    const bool post = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (refusal) {
    } else if (req.has_header("Transfer-Encoding")) {
        if (length)
            refusal = Refusal{400, "both Content-Length and Transfer-Encoding: send one", ""};
        else if (req.get_header_value_count("Transfer-Encoding") != 1 ||
                 lower(req.get_header_value("Transfer-Encoding")) != "chunked")
            refusal = Refusal{501, "transfer coding '" + req.get_header_value("Transfer-Encoding") +
                                       "' is not supported: send a Content-Length or chunked",
                              ""};
        framing.chunked = true;
    } else if (length) {
        // Compared as unsigned long long before the cast, so a length too large for size_t is
        // refused rather than truncated. A body of exactly maxBody bytes passes.
        if (*length > maxBody)
            refusal = Refusal{413, "the request body is " + (*length == ULLONG_MAX ? std::string("too many") : std::to_string(*length)) +
                                       " bytes, more than the server's limit of " + std::to_string(maxBody) +
                                       " (--max-upload)",
                              ""};
        else
            framing.length = static_cast<size_t>(*length);
    } else if (post) {
        refusal = Refusal{411, "a " + req.method + " needs a Content-Length (or chunked encoding), even with no body", ""};
    }
    return refusal;
}

// With no body to come the client is not waiting for permission to send, and HTTP/1.0 has no 100
// answer.
bool wantsContinue(const httplib::Request& req, const Framing& framing)
{
    return lower(req.get_header_value("Expect")) == "100-continue" && req.version == "HTTP/1.1" &&
           (framing.chunked || framing.length > 0);
}

// Takes what has arrived and may be called again on `more`, with the same `body`: progress lives
// in body.size(), chunk_ and chunkLeft_. `refusal` is written only when the result is refused.
BodyReader::Result BodyReader::take(std::string& in, std::string& body, Refusal& refusal)
{
    if (!framing_.chunked) {
        // `body` never grows past the stated length, so the subtraction cannot wrap; bytes beyond
        // it stay in `in`. A length of 0 is whole at once.
        const size_t take = std::min(framing_.length - body.size(), in.size());
        body.append(in, 0, take);
        in.erase(0, take);
        return body.size() == framing_.length ? Result::whole : Result::more;
    }
    // chunked: hexadecimal size lines, each chunk's data and CRLF, then trailer lines to an empty one
    size_t pos = 0;
    for (;;) {
        if (chunk_ == Chunk::data) {
            const size_t take = std::min(chunkLeft_, in.size() - pos);
            body.append(in, pos, take);
            pos += take;
            chunkLeft_ -= take;
            // Still short means the input is used up. With 10 bytes due and 4 there, 4 are
            // appended and 6 stay in chunkLeft_ for the next call.
            if (chunkLeft_ > 0)
                break;
            chunk_ = Chunk::dataEnd;
            continue;
        }
        if (chunk_ == Chunk::dataEnd) {
            // The CRLF may be split between two reads, so a lone CR is left in place until its LF
            // comes.
            if (in.size() - pos < 2)
                break;
            if (in.compare(pos, 2, "\r\n") != 0) {
                refusal = {400, "malformed chunked body", ""};
                return Result::refused;
            }
            pos += 2;
            chunk_ = Chunk::size;
            continue;
        }
        // a size or trailer line is at most kMaxHeadBytes long, whether it arrives at once or in
        // pieces (a line of that length whose CR is there may still end)
        const size_t end = in.find("\r\n", pos);
        // Without this bound a line that never ends would make `in` grow for as long as the client
        // sends.
        if ((end == std::string::npos && in.size() - pos > kMaxHeadBytes + 1) ||
            (end != std::string::npos && end - pos > kMaxHeadBytes)) {
            refusal = {400, "malformed chunked body", ""};
            return Result::refused;
        }
        if (end == std::string::npos)
            break;
        const std::string line = in.substr(pos, end - pos);
        pos = end + 2;
        if (chunk_ == Chunk::trailer) {
            if (line.empty()) {
                in.erase(0, pos);
                return Result::whole;
            }
            // Trailer fields are read past and dropped; they never reach the request's headers.
            continue;
        }
        // Anything after ';' is a chunk extension and is ignored: "1a;x=y" gives "1a", a chunk of
        // 26 bytes.
        const std::string digits = trim(line.substr(0, line.find(';')));
        // Fifteen hexadecimal digits stay below 2^60, so stoull cannot throw and, with a 64-bit
        // size_t, the sum with body.size() below does not wrap.
        if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            refusal = {400, "malformed chunked body", ""};
            return Result::refused;
        }
        const size_t size = std::stoull(digits, nullptr, 16);
        // Tested on the announced size, before any of the chunk's data is stored, so `body` never
        // exceeds maxBody_.
        if (body.size() + size > maxBody_) {
            refusal = {413, "the request body is more than the server's limit of " + std::to_string(maxBody_) +
                                " bytes (--max-upload)",
                       ""};
            return Result::refused;
        }
        chunkLeft_ = size;
        // A chunk of size 0 ends the data, so trailer lines follow it and not a data CRLF.
        chunk_ = size == 0 ? Chunk::trailer : Chunk::data;
    }
    in.erase(0, pos);
    return Result::more;
}

// The bytes of an answer. `head`: a HEAD request, whose answer has no body.
std::string serialised(const httplib::Response& res, bool head, bool close)
{
    // A negative status is the one httplib's Response starts with, meaning the handler set none.
    const int status = res.status < 0 ? 200 : res.status;
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    // These two headers are written below from the real body size and `close`; copying a handler's
    // own would send them twice, perhaps with different values.
    for (const auto& [name, value] : res.headers)
        if (lower(name) != "content-length" && lower(name) != "connection")
            out += name + ": " + value + "\r\n";
    // A HEAD answer states the length its GET would have, though the body is left out.
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!head)
        out += res.body;
    return out;
}

std::string refusalBytes(const Refusal& r, bool head)
{
    httplib::Response res;
    res.status = r.status;
    res.set_content(errorBody(r.status, r.message), "application/json");
    if (!r.allow.empty())
        res.set_header("Allow", r.allow);
    // Always closes: a refused request's body may be unread, and its bytes would otherwise be
    // taken for the next request's head.
    return serialised(res, head, true);
}

}  // namespace polarcutserve
