// serverImpl: what a Server holds (the HTTP server, the image store, the segmentation slots) and
// its routes, whose handlers are defined in routes.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "serve/httpServer.h"
#include "serve/imageStore.h"
#include "serve/server.h"

namespace polarcutserve {

// A counting semaphore whose waits time out.
class Slots
{
public:
    explicit Slots(int n) : free_(n) {}
    bool acquire(double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return free_ > 0; }))
            return false;
        --free_;
        return true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int free_;
};

struct Server::Impl
{
    ServeOptions options;
    HttpServer http;
    std::string bindError;  ///< why bind() failed
    Slots slots;
    ImageStore store;

    /// Starts the store's worker and sets the routes.
    explicit Impl(const ServeOptions& o);

    /// Runs `fn`, turning every exception into a JSON error answer.
    template <class Fn>
    httplib::Server::Handler guarded(Fn fn);
    polarcut::Detector detectorOf(const httplib::Request& req);
    void created(httplib::Response& res, const std::shared_ptr<Image>& img);
    /// Applies `change` to the image's cues (it may refuse by throwing), drops the boundary map and
    /// the regions cut from it, queues the map's recomputation and answers 202 with the image.
    template <class Change>
    void changeCues(const std::shared_ptr<Image>& img, httplib::Response& res, Change change);
    /// POST /api/images/ID/segment: one polar cut, kept as the image's next region.
    void segment(const httplib::Request& req, httplib::Response& res);
    /// Sets every route of the page and the API.
    void routes();
};

}  // namespace polarcutserve
