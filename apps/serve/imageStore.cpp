/*
 * Holds the images in memory under random ids and computes their maps on a single worker thread. A
 * new image enters the table, then the queue; the worker pops it, snapshots its cues under the
 * image's lock, computes without that lock and publishes the result under it. A queue entry
 * carries the generation it was made for, and a boundary map whose generation no longer matches is
 * discarded. The table and the queue each have a mutex, and an image's lock is sometimes taken
 * inside either, so code holding an image's lock must not call the store.
 */
#include "serve/imageStore.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <opencv2/imgcodecs.hpp>

#include "cli/jsonText.h"
#include "serve/serveRequest.h"

namespace polarcutserve {

namespace {

using json = nlohmann::ordered_json;

// Map computations waiting for the worker beyond the one it runs; more get 503.
constexpr size_t kMapQueueLength = 8;
// Share of the map progress bar given to the edge maps (the boundary map takes the rest).
constexpr double kEdgeShare = 0.9;

std::string randomId()
{
    // The engine is shared by all callers and has no locking of its own, hence the mutex.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    // Sixteen hexadecimal digits and the terminating NUL. Zero padding keeps the length fixed: 255
    // gives 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

}  // namespace

const char* stateName(MapState s)
{
    switch (s) {
    case MapState::queued: return "queued";
    case MapState::computing: return "computing";
    case MapState::ready: return "ready";
    case MapState::failed: return "failed";
    }
    return "failed";
}

bool inUse(const Image& img)
{
    return img.state == MapState::queued || img.state == MapState::computing || img.segmenting > 0;
}

json pointJson(cv::Point p) { return json::array({p.x, p.y}); }

const char* cueUsed(const Image& img)
{
    // The order of these tests is the precedence: an image with both a flow and a right view
    // yields "flow".
    if (img.hasFlow)
        return "flow";
    if (!img.nextFrame.empty())
        return "next_frame";
    if (!img.right.empty())
        return "right";
    return "none";
}

json pointsJson(const std::vector<cv::Point>& points)
{
    json list = json::array();
    for (const cv::Point& p : points)
        list.push_back(pointJson(p));
    return list;
}

json regionJson(const Region& r)
{
    return {{"number", r.number},
            {"fixation", pointJson(r.fixation)},
            {"inside", pointsJson(r.inside)},
            {"outside", pointsJson(r.outside)},
            {"area", r.area},
            {"contour_area", r.contourArea},
            {"cue", r.cue},
            {"seconds", {{"polar_conversion", r.timings.polarConversion}, {"cut", r.timings.cut}, {"total", r.seconds}}},
            {"contour", pointsJson(r.contour)}};
}

json imageJson(const Image& img)
{
    json regions = json::array();
    for (const Region& r : img.regions)
        regions.push_back(regionJson(r));
    json j = {{"id", img.id},
              {"width", img.bgr.cols},
              {"height", img.bgr.rows},
              {"edges", polarcut::detectorName(img.detector)},
              {"flow", img.hasFlow},
              {"next_frame", !img.nextFrame.empty()},
              {"right", !img.right.empty()},
              {"cue", cueUsed(img)},
              {"state", stateName(img.state)},
              {"stage", img.stage},
              {"progress", img.progress},
              {"regions", regions}};
    if (img.state == MapState::failed)
        j["message"] = img.failure;
    // cueUsed returns a char pointer, so one side is made a string to compare the text and not the
    // addresses.
    if (!img.right.empty() && std::string(cueUsed(img)) != "right")
        j["note"] = "the right view is not used: the flow takes precedence over disparity";
    return j;
}

std::vector<unsigned char> encodePng(const cv::Mat& m)
{
    std::vector<unsigned char> out;
    if (!cv::imencode(".png", m, out))
        throw RequestError(500, "cannot encode a PNG");
    return out;
}

ImageStore::ImageStore(int maxImages, polarcut::Resolution resolution) : maxImages(maxImages), resolution(resolution)
{
    worker = std::thread([this] { workLoop(); });
}

ImageStore::~ImageStore()
{
    {
        // The flag is set under the mutex the worker waits with; otherwise the worker could test
        // it, miss the notification and sleep on, and join would not return.
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    queueCv.notify_all();
    worker.join();
}

std::shared_ptr<Image> ImageStore::find(const std::string& id)
{
    std::lock_guard<std::mutex> lock(imagesMutex);
    const auto it = images.find(id);
    if (it == images.end())
        throw RequestError(404, "no image '" + polarcutcli::validUtf8(id) + "' (never uploaded, or dropped)");
    lastUse[id] = ++useClock;
    return it->second;
}

std::shared_ptr<Image> ImageStore::add(cv::Mat bgr, polarcut::Detector detector)
{
    auto img = std::make_shared<Image>();
    img->id = randomId();
    img->bgr = bgr;
    img->detector = detector;
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        // the least recently used images not in use go first; when every image is in use, none
        while (static_cast<int>(images.size()) >= maxImages) {
            auto oldest = lastUse.end();
            for (auto it = lastUse.begin(); it != lastUse.end(); ++it) {
                // `images` and `lastUse` hold the same ids, so at() finds each one. The image's
                // lock ends with the iteration, before the erase below may destroy the image and
                // its mutex.
                const std::shared_ptr<Image>& candidate = images.at(it->first);
                std::lock_guard<std::mutex> imgLock(candidate->mutex);
                if (!inUse(*candidate) && (oldest == lastUse.end() || it->second < oldest->second))
                    oldest = it;
            }
            if (oldest == lastUse.end())
                throw RequestError(503, "the server keeps " + std::to_string(maxImages) +
                                            " images (--max-images) and every one is in use: try again once "
                                            "their maps are ready, or remove one (DELETE /api/images/ID)");
            // The id is read through `oldest`, so its `lastUse` entry has to be erased second.
            images.erase(oldest->first);
            lastUse.erase(oldest);
        }
        images[img->id] = img;
        lastUse[img->id] = ++useClock;
    }
    // Generation 0 is the one a new Image starts with. Its initial state is queued, which counts
    // as in use, so another add cannot drop it before it reaches the queue.
    enqueue(img, 0);
    return img;
}

void ImageStore::remove(const std::string& id)
{
    std::shared_ptr<Image> img;
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        const auto it = images.find(id);
        if (it == images.end())
            throw RequestError(404, "no image '" + polarcutcli::validUtf8(id) + "' (never uploaded, or dropped)");
        img = it->second;
        images.erase(it);
        lastUse.erase(id);
    }
    // `img` keeps the image alive outside the table. Raising its generation makes a queued entry
    // or a computation under way for it find itself outdated.
    std::lock_guard<std::mutex> lock(img->mutex);
    ++img->generation;
}

void ImageStore::enqueue(const std::shared_ptr<Image>& img, unsigned generation)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.size() >= kMapQueueLength) {
            // Without this state the image would be reported as queued although no entry for it
            // exists.
            std::lock_guard<std::mutex> imgLock(img->mutex);
            img->state = MapState::failed;
            img->failure = "the server is busy computing other maps: try again later";
            throw RequestError(503, img->failure);
        }
        queue.emplace_back(img, generation);
    }
    queueCv.notify_one();
}

void ImageStore::workLoop()
{
    for (;;) {
        std::shared_ptr<Image> img;
        unsigned generation = 0;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCv.wait(lock, [&] { return stopping || !queue.empty(); });
            // Tested before the queue is read, so entries still waiting at shutdown are not
            // computed.
            if (stopping)
                return;
            img = queue.front().first;
            generation = queue.front().second;
            queue.pop_front();
        }
        // Runs with the queue unlocked, so requests can go on queuing; the local shared pointer
        // keeps the image alive even if it is removed meanwhile.
        computeMaps(*img, generation);
    }
}

void ImageStore::computeMaps(Image& img, unsigned generation)
{
    std::shared_ptr<const polarcut::EdgeMaps> edges;
    polarcut::Cues cues;
    std::string cue;
    {
        std::lock_guard<std::mutex> lock(img.mutex);
        // Two quick cue changes leave entries for generations 1 and 2; the first is skipped here
        // once the image is at 2.
        if (img.generation != generation)
            return;
        img.state = MapState::computing;
        edges = img.edges;
        cue = cueUsed(img);
        if (cue == "flow")
            cues.flow = img.flow;
        else if (cue == "next_frame")
            cues.nextFrame = img.nextFrame;
        else if (cue == "right")
            cues.right = img.right;
    }
    // Makes a progress callback that maps a stage's own 0 to 1 onto its part of the bar. Halfway
    // through the edge maps gives 0 + 0.9 * 0.5 = 0.45, halfway through the boundary map 0.9 + 0.1
    // * 0.5 = 0.95. The callback takes the image's lock, so the computations must run without it.
    auto report = [&](double from, double share) {
        return [&img, generation, from, share](const std::string& stage, double fraction) {
            std::lock_guard<std::mutex> lock(img.mutex);
            if (img.generation != generation)
                return;
            img.stage = stage;
            img.progress = from + share * std::min(1.0, std::max(0.0, fraction));
        };
    };
    try {
        // the edge maps, once per image; the boundary map, once per set of cues
        if (!edges) {
            polarcut::EdgeOptions eo;
            eo.detector = img.detector;
            eo.texture = texture;
            eo.progress = report(0, kEdgeShare);
            eo.workingPixels = polarcut::workingPixelsFor(img.bgr.size(), resolution).edges;
            edges = std::make_shared<const polarcut::EdgeMaps>(polarcut::edges(img.bgr, eo));
        }
        cues.progress = report(kEdgeShare, 1 - kEdgeShare);
        auto map = std::make_shared<const polarcut::Boundary>(polarcut::boundary(*edges, cues));
        cv::Mat picture;
        // Scales 1 to 255 and saturates. The picture is encoded before the lock is taken, so
        // requests on this image do not wait for it.
        map->map.convertTo(picture, CV_8U, 255.0);
        std::vector<unsigned char> png = encodePng(picture);

        std::lock_guard<std::mutex> lock(img.mutex);
        // Stored before the generation test on purpose: edge maps depend on the picture and the
        // detector, not on the cues, so an outdated computation still spares the next one this
        // work.
        img.edges = edges;
        if (img.generation != generation)
            return;
        img.boundary = map;
        img.boundaryCue = cue;
        img.boundaryPng = std::move(png);
        img.state = MapState::ready;
        img.stage = "ready";
        img.progress = 1;
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(img.mutex);
        // A failure of an outdated computation must not mark the newer one as failed.
        if (img.generation != generation)
            return;
        img.state = MapState::failed;
        img.failure = dynamic_cast<const std::bad_alloc*>(&e) ? std::string("out of memory computing the maps")
                                                               : std::string("maps failed: ") + e.what();
    }
}

}  // namespace polarcutserve
