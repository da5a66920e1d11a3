// serverImpl: what a Server holds (the HTTP server, the image store, the segmentation slots) and
// its routes, whose handlers are defined in routes.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <httplib.h>

#include "serve/httpServer.h"
#include "serve/imageStore.h"
#include "serve/server.h"
#include "serve/serveRequest.h"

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
    /// Keeps an image in use (never dropped to make room) while it lives.
    class InUse
    {
    public:
        InUse() = default;
        /// Counts `img` in use; the caller holds its lock.
        explicit InUse(std::shared_ptr<Image> img) : img_(std::move(img)) { ++img_->segmenting; }
        InUse(InUse&& other) noexcept : img_(std::move(other.img_)) {}
        InUse& operator=(InUse&& other) noexcept
        {
            std::swap(img_, other.img_);
            return *this;
        }
        ~InUse()
        {
            if (!img_)
                return;
            std::lock_guard<std::mutex> lock(img_->mutex);
            --img_->segmenting;
        }

    private:
        std::shared_ptr<Image> img_;
    };
    /// A region cut on an image's ready maps, before it is kept; the image is in use meanwhile.
    struct Cut
    {
        bool found = false;  ///< a closed region: `region` is set (all but its number)
        Region region;
        std::shared_ptr<const polarcut::Boundary> map;  ///< the map it was cut from
        InUse inUse;
    };
    /// Cuts the region of `img` about `fixation` with `points` on its ready maps (409 while they are
    /// computed or when they failed; with `newRegion`, also when the image has --max-regions regions),
    /// at most `jobs` cuts at once (503 after waiting `waitSeconds`); the library's refusal of a
    /// point is answered 422 with its message.
    Cut cut(const std::shared_ptr<Image>& img, cv::Point fixation, const PointLists& points, bool newRegion);
    /// POST /api/images/ID/segment: one cut, kept as the image's next region.
    void segment(const httplib::Request& req, httplib::Response& res);
    /// POST /api/images/ID/regions/N/points (`add`: the body's point) and
    /// DELETE /api/images/ID/regions/N/points/last: region N re-cut from the same maps with its
    /// points changed, replacing it.
    void changePoints(const httplib::Request& req, httplib::Response& res, bool add);
    /// Sets every route of the page and the API.
    void routes();
};

}  // namespace polarcutserve
