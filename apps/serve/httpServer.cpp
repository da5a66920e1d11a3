/*
 * Serves HTTP from one poll loop, which owns every socket, and a set of worker threads that run
 * the handlers. The loop reads a request's head and body, checks them and queues a Job; a worker
 * matches the path, calls the handler, serialises the answer into a Done and wakes the loop
 * through a pipe. Jobs and answers carry a connection's id, not a pointer, so an answer whose
 * connection has gone is dropped. Routes must be added and bind() must succeed before run(), which
 * blocks until stop() is called.
 */
#include "serve/httpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "serve/httpWire.h"
#include "serve/serveRequest.h"

namespace polarcutserve {

namespace {

using Clock = std::chrono::steady_clock;

// Time a client has to send a request's head once the connection waits for one.
constexpr double kHeadSeconds = 10;
// Longest pause in a body being received or an answer being sent.
constexpr double kStallSeconds = 30;
// After a refusal the client's unread body is drained this long before the connection closes, so
// that the closing does not reset the connection (and lose the answer) while the client still sends.
constexpr double kLingerSeconds = 2;
// Connections open at once; more are answered 503 and closed.
constexpr size_t kMaxConnections = 256;
// Bytes read from one connection per turn of the loop, so that one fast sender does not starve the rest.
constexpr size_t kReadPerTurn = 1 << 20;

// The steady clock keeps deadlines unaffected by changes to the system time. Fractions of a second
// survive the cast, so after(0.1) lies 100 ms ahead.
Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string lower(std::string s) { return lowerAscii(std::move(s)); }

// A request moves from head to body to handling to writing, then back to head for the next one on
// a kept-alive connection. A refusal jumps from head or body straight to writing, and then to
// lingering unless the client has already shut down its side.
enum class Phase { head, body, handling, writing, lingering };

// The loop's record of one client. `in` may already hold the start of the next request while the
// current one is being handled; it stays there until the current answer is sent, which keeps
// answers in the order of the requests.
struct Connection
{
    int fd = -1;  ///< -1 once closed: the connection is then dropped at the end of the loop's turn
    uint64_t id = 0;
    std::string peer;
    std::string in;   ///< received, not yet taken
    std::string out;  ///< to send, from `outSent` on
    size_t outSent = 0;
    Phase phase = Phase::head;
    Clock::time_point deadline;
    bool peerClosed = false;  ///< the client shut down its sending side
    bool closeAfter = false;  ///< close once `out` is sent
    bool linger = false;      ///< ... after draining what the client still sends

    // the request being read
    httplib::Request req;
    // Index into both Impl::routes and Impl::handlers, set by findRoute.
    size_t route = 0;
    BodyReader body;  ///< the body's reader, of the framing its head states
};

// A complete request on its way to a worker. It owns its data, so the worker never touches the
// Connection, which belongs to the loop's thread.
struct Job
{
    uint64_t connection;
    httplib::Request req;
    size_t route;
    bool head;
    bool close;
};

// A finished answer on its way back to the loop, already serialised so that the loop only has to
// send bytes.
struct Done
{
    uint64_t connection;
    std::string bytes;
    bool close;
};

// Gives the numeric address without port or brackets, or an empty string for a family other than
// IPv4 and IPv6. INET6_ADDRSTRLEN is long enough for both.
std::string addressText(const sockaddr_storage& a)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    return text;
}

bool isWildcard(const sockaddr* a)
{
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (a->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

}  // namespace

std::set<std::string> serverAddresses(const std::string& host, int port, bool wildcard)
{
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    // A colon marks an IPv6 literal, which needs brackets so that its own colons are not confused
    // with the one before the port.
    names.push_back(host.find(':') != std::string::npos ? "[" + lower(host) + "]" : lower(host));
    if (wildcard) {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i; i = i->ifa_next)
                if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)) {
                    sockaddr_storage a{};
                    // Only the size that belongs to the family is copied, because the source is a
                    // sockaddr_in or sockaddr_in6, both smaller than sockaddr_storage.
                    std::memcpy(&a, i->ifa_addr,
                                i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                    const std::string text = addressText(a);
                    names.push_back(a.ss_family == AF_INET6 ? "[" + text + "]" : text);
                }
            freeifaddrs(list);
        }
        char name[256] = "";
        // Passing one byte less than the zeroed buffer keeps the name terminated even if it is cut
        // short.
        if (gethostname(name, sizeof name - 1) == 0 && name[0])
            names.push_back(lower(name));
    }
    std::set<std::string> out;
    for (const std::string& n : names) {
        out.insert(n + ":" + std::to_string(port));
        // Clients leave the default port out of the Host header, so on port 80 the bare name
        // counts as well.
        if (port == 80)
            out.insert(n);
    }
    return out;
}

// State shared by the loop, the workers and the public methods. jobsMutex guards `jobs` and
// `workersStop`, doneMutex guards `done`, and `stopping` is atomic. `routes` and `handlers` are
// read by several threads without a lock, so they must not change while run() is active.
struct HttpServer::Impl
{
    int workerCount;
    size_t maxBody;
    std::vector<RouteRule> routes;
    // Runs parallel to `routes`: entry i handles what routes[i] matches, so the two must grow
    // together.
    std::vector<HttpServer::Handler> handlers;
    int listenFd = -1;
    int boundPort = 0;
    std::set<std::string> hosts;
    // Pipe that interrupts poll(): [0] is polled by the loop, [1] is written by notifyLoop. Both
    // ends are -1 if it could not be made, and run() then returns at once.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    std::mutex jobsMutex;
    std::condition_variable jobsCv;
    std::deque<Job> jobs;
    bool workersStop = false;
    std::mutex doneMutex;
    std::deque<Done> done;

    // touched by the loop's thread alone
    std::map<uint64_t, Connection> connections;
    // Ids only count up, whereas the system reuses descriptor numbers; a late answer therefore
    // cannot reach a newer connection that got the same descriptor.
    uint64_t nextId = 1;
    Clock::time_point acceptPausedUntil;

    // A worker count of zero or less becomes one, since without a worker no queued request would
    // be answered.
    Impl(int workers, size_t body) : workerCount(std::max(1, workers)), maxBody(body)
    {
        if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
            wake[0] = wake[1] = -1;
    }

    ~Impl()
    {
        for (int fd : {listenFd, wake[0], wake[1]})
            if (fd >= 0)
                close(fd);
    }

    // Makes poll() return. The write does not block: if the pipe is full it fails, which loses
    // nothing because the bytes already there wake the loop anyway.
    void notifyLoop()
    {
        const char c = 1;
        if (wake[1] >= 0)
            (void)!write(wake[1], &c, 1);
    }

    // ---- workers -----------------------------------------------------------------------------

    void workLoop()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(jobsMutex);
                jobsCv.wait(lock, [&] { return workersStop || !jobs.empty(); });
                // Tested before the queue is used, so on shutdown a worker leaves even if jobs are
                // waiting.
                if (workersStop)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            httplib::Response res;
            try {
                // The match results hold iterators into the path, so the match is made here, on
                // the request in its final place, and not before it was moved into the job.
                std::regex_match(job.req.path, job.req.matches, routes[job.route].pattern);
                handlers[job.route](job.req, res);
            } catch (...) {
                // Starts from a fresh response so that nothing a handler set before throwing is
                // sent along with the 500.
                res = httplib::Response();
                res.status = 500;
            }
            // An error status without a body, whether from a handler or from the catch above, gets
            // a JSON body; an error body the handler wrote itself is kept.
            if (res.status >= 400 && res.body.empty())
                res.set_content(errorBody(res.status, "the request cannot be answered"), "application/json");
            Done d{job.connection, serialised(res, job.head, job.close), job.close};
            {
                std::lock_guard<std::mutex> lock(doneMutex);
                done.push_back(std::move(d));
            }
            notifyLoop();
        }
    }

    // ---- one connection ----------------------------------------------------------------------

    void closeConnection(Connection& c)
    {
        if (c.fd >= 0)
            close(c.fd);
        // The map entry stays until the end of the loop's turn, so callers further up the stack
        // may still use their reference and need only test fd.
        c.fd = -1;
    }

    void queueOut(Connection& c, const std::string& bytes)
    {
        // Bytes that are still unsent, such as part of a 100 Continue, must stay in front of the
        // new ones. The buffer is reset only when all of it has gone.
        if (c.outSent == c.out.size()) {
            c.out.clear();
            c.outSent = 0;
        }
        c.out += bytes;
    }

    // Answers `r` and closes the connection after draining what the client still sends.
    void refuse(Connection& c, const Refusal& r)
    {
        queueOut(c, refusalBytes(r, c.req.method == "HEAD"));
        // What follows a refused head or body cannot be relied on to start a new request, so it is
        // discarded instead of being parsed.
        c.in.clear();
        c.closeAfter = c.linger = true;
        c.phase = Phase::writing;
        c.deadline = after(kStallSeconds);
        send(c);
    }

    // Sends as much as the socket takes. On EAGAIN it returns with outSent short of the end, which
    // makes the loop ask for POLLOUT and call it again. Only in Phase::writing does an emptied
    // buffer mean that the answer is complete; a 100 Continue goes out in other phases and must
    // not end the request.
    void send(Connection& c)
    {
        while (c.fd >= 0 && c.outSent < c.out.size()) {
            // MSG_NOSIGNAL turns a write to a connection the client has closed into an error;
            // otherwise SIGPIPE would by default end the process.
            const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n > 0) {
                c.outSent += static_cast<size_t>(n);
                if (c.phase == Phase::writing)
                    c.deadline = after(kStallSeconds);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                closeConnection(c);
                return;
            }
        }
        if (c.fd >= 0 && c.phase == Phase::writing && c.outSent == c.out.size())
            answered(c);
    }

    // An answer is sent: the connection closes, lingers, or waits for the next request.
    void answered(Connection& c)
    {
        c.out.clear();
        c.outSent = 0;
        if (c.linger && !c.peerClosed) {
            // Closing only the sending side tells the client that the answer is complete while its
            // remaining bytes can still be read.
            shutdown(c.fd, SHUT_WR);
            c.phase = Phase::lingering;
            c.deadline = after(kLingerSeconds);
        } else if (c.closeAfter || c.peerClosed) {
            closeConnection(c);
        } else {
            c.phase = Phase::head;
            c.deadline = after(kHeadSeconds);
            advance(c);  // a request sent before this answer may wait in `in`
        }
    }

    // Reads until the socket is empty, the client shuts down, or about 1 MiB is taken, which is 16
    // full buffers. Whatever is left makes poll() report the socket again on the next turn.
    void receive(Connection& c)
    {
        char buf[65536];
        for (size_t taken = 0; c.fd >= 0 && taken < kReadPerTurn;) {
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                taken += static_cast<size_t>(n);
                // While lingering, bytes are read only to be thrown away, and the deadline is not
                // renewed, so the drain stays limited to kLingerSeconds.
                if (c.phase != Phase::lingering)
                    c.in.append(buf, static_cast<size_t>(n));
                // Each piece of a body renews the time limit. A head gets no renewal, so sending
                // it byte by byte does not extend its ten seconds.
                if (c.phase == Phase::body)
                    c.deadline = after(kStallSeconds);
            } else if (n == 0) {
                // Not yet a reason to close: a client may shut down its sending side after a whole
                // request and still wait for the answer, so advance() looks at `in` first.
                c.peerClosed = true;
                break;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                closeConnection(c);
                return;
            }
        }
        if (c.fd < 0)
            return;
        if (c.phase == Phase::lingering) {
            if (c.peerClosed)
                closeConnection(c);
            return;
        }
        advance(c);
    }

    // Takes what `in` holds: a request's head, then its body; a whole request goes to a worker.
    void advance(Connection& c)
    {
        // Without a break between the two steps, a head and body that arrived together are handled
        // in one call. An incomplete head or body leaves the phase as it is, and the next
        // receive() continues from there.
        if (c.phase == Phase::head) {
            std::string head;
            const HeadScan scan = takeHead(c.in, head);
            if (scan != HeadScan::found) {
                if (scan == HeadScan::tooLarge)
                    refuse(c, {431, "the request's head is larger than " + std::to_string(kMaxHeadBytes) + " bytes", ""});
                else if (c.peerClosed)
                    closeConnection(c);
                return;
            }
            if (!startRequest(c, head))
                return;
        }
        if (c.phase == Phase::body) {
            const bool whole = takeBody(c);
            if (c.phase != Phase::body)
                return;  // refused
            if (whole)
                dispatch(c);
            else if (c.peerClosed)
                closeConnection(c);
        }
    }

    // Checks the head just read; false when refused.
    bool startRequest(Connection& c, const std::string& head)
    {
        c.req = httplib::Request();
        c.linger = false;
        Framing framing;
        // The checks run in order and the first refusal wins; the later ones rely on the request
        // that parseHead filled in.
        std::optional<Refusal> refusal = parseHead(head, c.req);
        if (!refusal)
            refusal = addressedHere(c.req, hosts);
        if (!refusal)
            refusal = findRoute(routes, c.req, c.route);
        // how the body is delimited, and whether it may be taken at all
        if (!refusal)
            refusal = bodyFraming(c.req, maxBody, framing);
        if (refusal) {
            refuse(c, *refusal);
            return false;
        }
        c.body = BodyReader(framing, maxBody);
        c.req.remote_addr = c.peer;
        // The phase is still head during this send, so send() does not take the interim reply for
        // the final answer.
        if (wantsContinue(c.req, framing)) {
            queueOut(c, "HTTP/1.1 100 Continue\r\n\r\n");
            send(c);
        }
        c.phase = Phase::body;
        c.deadline = after(kStallSeconds);
        return true;
    }

    // Moves the body from `in` into the request; true once it is whole (the connection is
    // refused, and leaves Phase::body, for a body that cannot be taken).
    bool takeBody(Connection& c)
    {
        Refusal refusal{0, "", ""};
        const BodyReader::Result r = c.body.take(c.in, c.req.body, refusal);
        if (r == BodyReader::Result::refused)
            refuse(c, refusal);
        return r == BodyReader::Result::whole;
    }

    void dispatch(Connection& c)
    {
        // Decided before the request is moved away. HTTP/1.0 clients, a "Connection: close" header
        // and a client that has stopped sending each end the connection after this answer.
        const bool close = c.req.version != "HTTP/1.1" || lower(c.req.get_header_value("Connection")) == "close" ||
                           c.peerClosed;
        Job job{c.id, std::move(c.req), c.route, false, close};
        job.head = job.req.method == "HEAD";
        // Clears the old method too, so that a refusal made before the next head is parsed, such
        // as 431 or 408, is not shaped by an earlier HEAD request.
        c.req = httplib::Request();
        c.phase = Phase::handling;
        // A handler has no time limit. The maximum also never wins the std::min in loop(), so it
        // does not affect the poll timeout.
        c.deadline = Clock::time_point::max();
        {
            std::lock_guard<std::mutex> lock(jobsMutex);
            jobs.push_back(std::move(job));
        }
        jobsCv.notify_one();
    }

    // ---- the loop ----------------------------------------------------------------------------

    void takeAnswers()
    {
        // Swapping the queue out keeps the lock short: workers can add answers while these are
        // being sent.
        std::deque<Done> ready;
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            ready.swap(done);
        }
        for (Done& d : ready) {
            const auto it = connections.find(d.connection);
            if (it == connections.end() || it->second.fd < 0)
                continue;
            Connection& c = it->second;
            queueOut(c, d.bytes);
            c.closeAfter = d.close;
            c.phase = Phase::writing;
            c.deadline = after(kStallSeconds);
            send(c);
        }
    }

    // Accepts until the non-blocking listener has nobody waiting.
    void acceptAll()
    {
        for (;;) {
            sockaddr_storage a{};
            socklen_t length = sizeof a;
            const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptPausedUntil = after(0.1);  // out of descriptors: retry soon, not at once
                return;
            }
            if (connections.size() >= kMaxConnections) {
                httplib::Response res;
                res.status = 503;
                res.set_content(errorBody(503, "the server has too many connections open: try again later"),
                                "application/json");
                // Sent once without waiting, since this socket never becomes a Connection that the
                // loop could return to.
                const std::string bytes = serialised(res, false, true);
                (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(fd);
                continue;
            }
            Connection c;
            c.fd = fd;
            c.id = nextId++;
            c.peer = addressText(a);
            c.deadline = after(kHeadSeconds);
            connections.emplace(c.id, std::move(c));
        }
    }

    // Called once a deadline has passed. A refusal here sets a new deadline for sending the 408,
    // so the connection survives this turn unless the sending ends it.
    void expire(Connection& c)
    {
        switch (c.phase) {
        case Phase::head:
            if (c.in.empty())
                closeConnection(c);  // an idle kept-alive connection
            else
                refuse(c, {408, "the request's head took too long to arrive", ""});
            break;
        case Phase::body: refuse(c, {408, "the request's body stopped arriving", ""}); break;
        case Phase::handling: break;
        case Phase::writing:
        case Phase::lingering: closeConnection(c); break;
        }
    }

    // Each turn rebuilds the poll list, waits, takes finished answers, accepts, serves the ready
    // sockets, applies time limits and finally erases closed entries. Erasing comes last so that
    // no reference or iterator used earlier in the turn is left dangling.
    void loop()
    {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        while (!stopping) {
            // what each socket waits for
            fds.assign({{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}});
            // A waiting client keeps the listener readable, so polling it during the pause would
            // return at once and spin.
            if (Clock::now() < acceptPausedUntil)
                fds[1].events = 0;
            ids.clear();
            // Wakes at least about once a second, or sooner if a connection's deadline comes
            // first.
            Clock::time_point next = after(1);
            for (auto& [id, c] : connections) {
                short events = 0;
                // Nothing is read while a request is handled or answered, so a client that sends
                // ahead is held back by TCP. After the client shuts down, its socket would be
                // readable all the time, hence the peerClosed test.
                if ((c.phase == Phase::head || c.phase == Phase::body || c.phase == Phase::lingering) && !c.peerClosed)
                    events |= POLLIN;
                if (c.outSent < c.out.size())
                    events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                ids.push_back(id);
                next = std::min(next, c.deadline);
            }
            // The cast drops part of a millisecond; the 1 added below makes up for it. With 0.4 ms
            // left, poll() waits 1 ms instead of returning at once several times before the
            // deadline.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait) + 1)) < 0 && errno != EINTR)
                break;

            if (fds[0].revents) {
                char drain[256];
                // The pipe is emptied before the answers are taken. In the opposite order, an
                // answer queued in between would lose its wake-up byte and wait for the next
                // timeout.
                while (read(wake[0], drain, sizeof drain) > 0) {
                }
                takeAnswers();
            }
            if (fds[1].revents & POLLIN)
                acceptAll();
            // ids[k] belongs to fds[k + 2], after the pipe and the listener. Connections accepted
            // in this turn are not in `ids` and are first polled in the next one.
            for (size_t k = 0; k < ids.size(); ++k) {
                const auto it = connections.find(ids[k]);
                if (it == connections.end() || it->second.fd < 0)
                    continue;
                Connection& c = it->second;
                const short r = fds[k + 2].revents;
                if (r & POLLOUT)
                    send(c);
                // Reading goes before the hang-up test, so that data which arrived before the
                // client closed is still used.
                if (c.fd >= 0 && (r & POLLIN))
                    receive(c);
                else if (c.fd >= 0 && (r & (POLLERR | POLLHUP | POLLNVAL)))
                    closeConnection(c);
            }

            // time limits, then the connections closed in this turn
            const Clock::time_point now = Clock::now();
            for (auto& [id, c] : connections)
                if (c.fd >= 0 && now >= c.deadline)
                    expire(c);
            for (auto it = connections.begin(); it != connections.end();)
                it = it->second.fd < 0 ? connections.erase(it) : std::next(it);
        }
    }
};

HttpServer::HttpServer(int workers, size_t maxBody) : impl_(std::make_unique<Impl>(workers, maxBody)) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
HttpServer::~HttpServer() = default;

// Adds the pattern and its handler at the same index and returns the server so that calls can be
// chained; Post and Delete work the same way.
HttpServer& HttpServer::Get(const std::string& pattern, Handler handler)
{
    impl_->routes.push_back({"GET", std::regex(pattern)});
    impl_->handlers.push_back(std::move(handler));
    return *this;
}

HttpServer& HttpServer::Post(const std::string& pattern, Handler handler)
{
    impl_->routes.push_back({"POST", std::regex(pattern)});
    impl_->handlers.push_back(std::move(handler));
    return *this;
}

HttpServer& HttpServer::Delete(const std::string& pattern, Handler handler)
{
    impl_->routes.push_back({"DELETE", std::regex(pattern)});
    impl_->handlers.push_back(std::move(handler));
    return *this;
}

// Listens on the first address of `host` that works and returns an empty string, or a message for
// the user if none does. With several failures the message describes the last one.
std::string HttpServer::bind(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0)
        return "cannot find the address '" + host + "': " + gai_strerror(rc);
    int error = 0;
    bool wildcard = false;
    for (addrinfo* a = found; a && impl_->listenFd < 0; a = a->ai_next) {
        // The listener must not block, because acceptAll() calls accept4 until it reports that
        // nobody is waiting.
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // SO_REUSEADDR lets a restarted server take its port at once; Linux still refuses a port that
        // another socket listens on. SO_REUSEPORT, which would share it, is not set.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
            impl_->listenFd = fd;
            wildcard = isWildcard(a->ai_addr);
        } else {
            // Saved before close(), which may overwrite errno.
            error = errno;
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (impl_->listenFd < 0) {
        if (error == EADDRINUSE)
            return "port " + std::to_string(port) + " is in use (by another server?): stop it or give another --port";
        if (error == EADDRNOTAVAIL)
            return "'" + host + "' is not an address of this machine";
        if (error == EACCES)
            return "port " + std::to_string(port) + " needs privileges: give a port above 1023";
        return std::strerror(error);
    }
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    // Asks the system for the actual port: for port 0 it chooses a free one, and port() and the
    // accepted host names must use that number.
    getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &length);
    impl_->boundPort = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(a).sin_port);
    impl_->hosts = serverAddresses(host, impl_->boundPort, wildcard);
    return "";
}

int HttpServer::port() const { return impl_->boundPort; }

// Runs the loop on the calling thread and the handlers on the workers. After stop(), queued jobs
// are discarded and joining waits for handlers still running, whose answers are no longer sent.
void HttpServer::run()
{
    if (impl_->listenFd < 0 || impl_->wake[0] < 0)
        return;
    std::vector<std::thread> workers;
    for (int i = 0; i < impl_->workerCount; ++i)
        workers.emplace_back([this] { impl_->workLoop(); });
    impl_->loop();

    // every connection closes; the workers finish the requests they run and leave
    for (auto& [id, c] : impl_->connections)
        impl_->closeConnection(c);
    impl_->connections.clear();
    {
        std::lock_guard<std::mutex> lock(impl_->jobsMutex);
        // Set under the mutex so that a worker cannot miss it between testing the condition and
        // going to sleep.
        impl_->workersStop = true;
        impl_->jobs.clear();
    }
    impl_->jobsCv.notify_all();
    for (std::thread& t : workers)
        t.join();
    close(impl_->listenFd);
    // Keeps ~Impl from closing the same descriptor number a second time.
    impl_->listenFd = -1;
}

// The flag is set before the wake-up so that the loop sees it when poll() returns. It is never
// reset, so a stop() made before run() ends the loop before its first turn.
void HttpServer::stop()
{
    impl_->stopping = true;
    impl_->notifyLoop();
}

}  // namespace polarcutserve
