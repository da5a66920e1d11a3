// server: `polarcut serve`'s Server (what it holds is in serverImpl.h, its handlers in routes.cpp,
// its images in imageStore.cpp, its options in serveOptions.cpp) and the command itself.
#include "serve/server.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "serve/serverImpl.h"

// Declared at global scope because inside the namespace it would name a different variable;
// serveMain hands it to xdg-open as its environment.
extern char** environ;

namespace polarcutserve {

namespace {

// Threads answering requests.
constexpr int kRequestThreads = 8;

}  // namespace

// hardware_concurrency() may return 0 when the number of cores is unknown; std::max then still
// leaves one segmentation slot.
Server::Impl::Impl(const ServeOptions& o)
    : options(o), http(kRequestThreads, static_cast<size_t>(o.maxUpload)), slots(o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      store(o.maxImages, o.resolution)
{
    routes();
}

Server::Server(const ServeOptions& options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() { stop(); }

bool Server::bind()
{
    // An empty string means success.
    impl_->bindError = impl_->http.bind(impl_->options.host, impl_->options.port);
    if (!impl_->bindError.empty())
        return false;
    // With port 0 the system picks one; storing it here makes port() return the real number after
    // bind().
    impl_->options.port = impl_->http.port();
    return true;
}

const std::string& Server::bindError() const { return impl_->bindError; }

int Server::port() const { return impl_->options.port; }

void Server::run() { impl_->http.run(); }

void Server::stop() { impl_->http.stop(); }

// ---- the command ----------------------------------------------------------------------------

namespace {

std::atomic<Server*> gServer{nullptr};
// The watcher thread reads end 0 and onSignal writes end 1; -1 until serveMain creates the pipe.
int gWake[2] = {-1, -1};

// Only calls write(), which is allowed in a signal handler; stopping the server from here would
// not be, so the watcher does that.
void onSignal(int)
{
    const char c = 1;
    if (gWake[1] >= 0)
        (void)!write(gWake[1], &c, 1);
}

}  // namespace

int serveMain(int argc, char** argv)
{
    bool help = false;
    const ServeOptions options = parseServeArgs(argc, argv, help);
    if (help) {
        std::fputs(serveUsage().c_str(), stdout);
        return 0;
    }
    Server server(options);
    if (!server.bind()) {
        std::fprintf(stderr, "polarcut: cannot listen on %s port %d: %s\n", options.host.c_str(), options.port,
                     server.bindError().c_str());
        return 1;
    }
    const std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    // Takes the port from the server, since the local `options` still holds 0 when any free port
    // was asked for.
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
    if (!options.quiet) {
        std::printf("polarcut serve: %s (Ctrl-C stops)\n", url.c_str());
        std::fflush(stdout);
    }

    // SIGINT and SIGTERM stop the server through a pipe watched by a helper thread
    if (pipe(gWake) != 0)
        return 1;
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread watcher([&] {
        char c;
        // The signal may interrupt this very read; the retry then finds the byte the handler
        // wrote.
        while (read(gWake[0], &c, 1) < 0 && errno == EINTR) {
        }
        server.stop();
    });

    if (options.open) {
        pid_t pid = 0;
        const char* args[] = {"xdg-open", url.c_str(), nullptr};
        // Returns an error number instead of setting errno. A failure is only reported, and the
        // server runs on.
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            std::fprintf(stderr, "polarcut: cannot start xdg-open: open %s yourself\n", url.c_str());
    }

    server.run();
    // Wakes the watcher when run() ended without a signal; otherwise join() would wait forever.
    // stop() is thus called by the watcher and again by ~Server, so it has to bear repeated calls.
    onSignal(0);
    watcher.join();
    gServer = nullptr;
    return 0;
}

}  // namespace polarcutserve
