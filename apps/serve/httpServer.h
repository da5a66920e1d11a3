// httpServer: the HTTP/1.1 layer of `polarcut serve`, on which the routes of server.cpp are set.
//
// One event-loop thread owns every socket: it accepts connections, reads each request's head and
// body, and writes each answer, all without blocking, so that a slow or stalled client costs a
// connection and never a worker (64 clients sending a byte a second leave the others answered at
// once). A request read whole goes to one of a few worker threads, which run its handler and give
// the answer back to the loop. Handlers take cpp-httplib's Request and Response, so that routes read
// as with cpp-httplib's own server; the socket handling of that server is not used.
//
// What is refused from the head alone, before any body is read (the connection is then closed):
//   400  a malformed request line or header, no Host, a negative or non-numeric Content-Length,
//        two different Content-Lengths, or Content-Length together with Transfer-Encoding;
//   403  a Host that is not this server's address (DNS rebinding), or a POST or DELETE whose Origin
//        is present and not this server's origin (a page of another site); no Origin is fine;
//   404  a path no route has; 405 a method a path does not take (with Allow);
//   411  a POST or PUT with neither Content-Length nor chunked encoding;
//   413  a Content-Length beyond the body limit (a chunked body: as soon as it passes the limit);
//   431  a head of more than kMaxHeadBytes; 501 a transfer coding other than chunked.
// An `Expect: 100-continue` gets its 100 once the head has passed. A request followed by the
// client's half-close (shutdown of its sending side) is answered before the connection closes.
// The server's addresses: 127.0.0.1, localhost and [::1], the host it was bound to and, when that
// is a wildcard (0.0.0.0 or ::), every address of this machine and its host name, each with the
// port (alone when the port is 80). The listening socket never shares its port (no SO_REUSEPORT):
// a port in use is refused by bind().
//
// Time limits: a request's head must arrive within kHeadSeconds of the connection's waiting for it
// (408, or a quiet close of an idle kept-alive connection); a body or an answer that makes no
// progress for kStallSeconds ends its connection. At most kMaxConnections are open; more get 503.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <httplib.h>

namespace polarcutserve {

/// The Host values (lower case) of a server bound to `host` on `port`; `wildcard` when `host` is
/// 0.0.0.0 or ::. IPv6 addresses are in brackets.
std::set<std::string> serverAddresses(const std::string& host, int port, bool wildcard);

class HttpServer
{
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    /// `workers` threads run the handlers; bodies beyond `maxBody` bytes are refused (413).
    HttpServer(int workers, size_t maxBody);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Routes: `pattern` is a regular expression matched against the whole decoded path; its groups
    /// are in Request::matches. A GET route answers HEAD too.
    HttpServer& Get(const std::string& pattern, Handler handler);
    HttpServer& Post(const std::string& pattern, Handler handler);
    HttpServer& Delete(const std::string& pattern, Handler handler);

    /// Listens on `host` (a name or an address) and `port` (0: any free port). Returns an empty
    /// string, or why it cannot ("port 8080 is in use ...").
    std::string bind(const std::string& host, int port);
    /// The port bound to.
    int port() const;
    /// Serves until stop(); returns once every worker has finished its request.
    void run();
    /// Ends run() (from any thread); harmless when not running.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace polarcutserve
