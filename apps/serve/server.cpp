#include "serve/server.h"

#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cliError.h"
#include "cli/jsonText.h"
#include "cli/polarcutOptions.h"
#include "serve/httpServer.h"
#include "serve/serveRequest.h"
#include "serve/uploadBody.h"
#include "serve/webAssets.h"

extern char** environ;

namespace polarcutserve {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Map computations waiting for the worker beyond the one it runs; more get 503.
constexpr size_t kMapQueueLength = 8;
// Threads answering requests.
constexpr int kRequestThreads = 8;
// Share of the map progress bar given to the edge maps (the boundary map takes the rest).
constexpr double kEdgeShare = 0.9;

enum class MapState { queued, computing, ready, failed };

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

struct Region
{
    int number = 0;
    std::string cue;  ///< the cue of the boundary map it was cut from (see cueUsed)
    cv::Point fixation;
    long long area = 0;        ///< pixels of the region the command saves (polarcut::filledRegion)
    double contourArea = 0;   ///< area inside the contour polygon
    std::vector<cv::Point> contour;
    polarcut::Timings timings;
    double seconds = 0;
    std::vector<unsigned char> maskPng;
};

// One image and what was computed on it. `bgr` and `detector` never change; the rest is guarded
// by `mutex`. The maps are replaced whole (shared, immutable), so a segmentation holds its own
// reference and runs without the lock.
struct Image
{
    std::string id;
    cv::Mat bgr;
    polarcut::Detector detector = polarcut::Detector::CGTG;

    std::mutex mutex;
    cv::Mat flow;       ///< uploaded as a .flo file
    bool hasFlow = false;
    cv::Mat nextFrame;  ///< the following frame: the flow is computed from it
    cv::Mat right;      ///< the right view of a stereo pair: the disparity is computed from it
    MapState state = MapState::queued;
    std::string stage = "queued";
    double progress = 0;
    std::string failure;
    unsigned generation = 0;  ///< raised when the cues change: older computations are dropped
    std::shared_ptr<const polarcut::EdgeMaps> edges;
    std::shared_ptr<const polarcut::Boundary> boundary;
    std::string boundaryCue = "none";  ///< the cue `boundary` was computed with
    std::vector<Region> regions;
    int nextNumber = 1;
    std::vector<unsigned char> boundaryPng;
    int segmenting = 0;  ///< segmentations running on it: it is in use, and never dropped
};

// An image is in use, and kept whatever --max-images says, while its maps wait or are computed and
// while it is segmented; the caller holds its lock.
bool inUse(const Image& img)
{
    return img.state == MapState::queued || img.state == MapState::computing || img.segmenting > 0;
}

json pointJson(cv::Point p) { return json::array({p.x, p.y}); }

// The cue the boundary map is weighted with, chosen as the headless command does: the flow (a .flo
// upload, or computed from the next frame) takes precedence over the disparity (computed from the
// right view). "none", "flow", "next_frame" or "right"; the caller holds the image's lock.
const char* cueUsed(const Image& img)
{
    if (img.hasFlow)
        return "flow";
    if (!img.nextFrame.empty())
        return "next_frame";
    if (!img.right.empty())
        return "right";
    return "none";
}

json regionJson(const Region& r)
{
    json contour = json::array();
    for (const cv::Point& p : r.contour)
        contour.push_back(pointJson(p));
    return {{"number", r.number},
            {"fixation", pointJson(r.fixation)},
            {"area", r.area},
            {"contour_area", r.contourArea},
            {"cue", r.cue},
            {"seconds", {{"polar_conversion", r.timings.polarConversion}, {"cut", r.timings.cut}, {"total", r.seconds}}},
            {"contour", contour}};
}

// The image's description; the caller holds its lock.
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

std::string randomId()
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

void sendJson(httplib::Response& res, int status, const json& j)
{
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content(errorBody(status, message), "application/json");
}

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

}  // namespace

struct Server::Impl
{
    ServeOptions options;
    HttpServer http;
    std::string bindError;  ///< why bind() failed
    polarcut::TextureData texture;
    Slots slots;

    std::mutex imagesMutex;
    std::map<std::string, std::shared_ptr<Image>> images;
    std::map<std::string, uint64_t> lastUse;
    uint64_t useClock = 0;

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::pair<std::shared_ptr<Image>, unsigned>> queue;
    bool stopping = false;
    std::thread worker;

    explicit Impl(const ServeOptions& o)
        : options(o), http(kRequestThreads, static_cast<size_t>(o.maxUpload)), slots(o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
    {
        worker = std::thread([this] { workLoop(); });
        routes();
    }

    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        queueCv.notify_all();
        worker.join();
    }

    // ---- images ---------------------------------------------------------------------------

    std::shared_ptr<Image> find(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        const auto it = images.find(id);
        if (it == images.end())
            throw RequestError(404, "no image '" + polarcutcli::validUtf8(id) + "' (never uploaded, or dropped)");
        lastUse[id] = ++useClock;
        return it->second;
    }

    std::shared_ptr<Image> add(cv::Mat bgr, polarcut::Detector detector)
    {
        auto img = std::make_shared<Image>();
        img->id = randomId();
        img->bgr = bgr;
        img->detector = detector;
        {
            std::lock_guard<std::mutex> lock(imagesMutex);
            // the least recently used images not in use go first; when every image is in use, none
            while (static_cast<int>(images.size()) >= options.maxImages) {
                auto oldest = lastUse.end();
                for (auto it = lastUse.begin(); it != lastUse.end(); ++it) {
                    const std::shared_ptr<Image>& candidate = images.at(it->first);
                    std::lock_guard<std::mutex> imgLock(candidate->mutex);
                    if (!inUse(*candidate) && (oldest == lastUse.end() || it->second < oldest->second))
                        oldest = it;
                }
                if (oldest == lastUse.end())
                    throw RequestError(503, "the server keeps " + std::to_string(options.maxImages) +
                                                " images (--max-images) and every one is in use: try again once "
                                                "their maps are ready, or remove one (DELETE /api/images/ID)");
                images.erase(oldest->first);
                lastUse.erase(oldest);
            }
            images[img->id] = img;
            lastUse[img->id] = ++useClock;
        }
        enqueue(img, 0);
        return img;
    }

    // ---- map computations -----------------------------------------------------------------

    void enqueue(const std::shared_ptr<Image>& img, unsigned generation)
    {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (queue.size() >= kMapQueueLength) {
                std::lock_guard<std::mutex> imgLock(img->mutex);
                img->state = MapState::failed;
                img->failure = "the server is busy computing other maps: try again later";
                throw RequestError(503, img->failure);
            }
            queue.emplace_back(img, generation);
        }
        queueCv.notify_one();
    }

    void workLoop()
    {
        for (;;) {
            std::shared_ptr<Image> img;
            unsigned generation = 0;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                queueCv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                img = queue.front().first;
                generation = queue.front().second;
                queue.pop_front();
            }
            computeMaps(*img, generation);
        }
    }

    void computeMaps(Image& img, unsigned generation)
    {
        std::shared_ptr<const polarcut::EdgeMaps> edges;
        polarcut::Cues cues;
        std::string cue;
        {
            std::lock_guard<std::mutex> lock(img.mutex);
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
                eo.workingPixels = polarcut::workingPixelsFor(img.bgr.size(), options.resolution).edges;
                edges = std::make_shared<const polarcut::EdgeMaps>(polarcut::edges(img.bgr, eo));
            }
            cues.progress = report(kEdgeShare, 1 - kEdgeShare);
            auto map = std::make_shared<const polarcut::Boundary>(polarcut::boundary(*edges, cues));
            cv::Mat picture;
            map->map.convertTo(picture, CV_8U, 255.0);
            std::vector<unsigned char> png = encodePng(picture);

            std::lock_guard<std::mutex> lock(img.mutex);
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
            if (img.generation != generation)
                return;
            img.state = MapState::failed;
            img.failure = dynamic_cast<const std::bad_alloc*>(&e) ? std::string("out of memory computing the maps")
                                                                   : std::string("maps failed: ") + e.what();
        }
    }

    // ---- handlers -------------------------------------------------------------------------

    // Runs `fn`, turning every exception into a JSON error answer.
    template <class Fn>
    httplib::Server::Handler guarded(Fn fn)
    {
        return [fn](const httplib::Request& req, httplib::Response& res) {
            try {
                fn(req, res);
            } catch (const RequestError& e) {
                sendError(res, e.status(), e.what());
            } catch (const std::bad_alloc&) {
                sendError(res, 503, "out of memory: try a smaller image");
            } catch (const std::exception& e) {
                sendError(res, 500, std::string("failed: ") + e.what());
            } catch (...) {
                sendError(res, 500, "failed for an unknown reason");
            }
        };
    }

    // Drops image `id` (DELETE /api/images/ID); a computation of its maps under way is dropped too.
    void remove(const std::string& id)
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
        std::lock_guard<std::mutex> lock(img->mutex);
        ++img->generation;
    }

    polarcut::Detector detectorOf(const httplib::Request& req)
    {
        return parseDetector(req.has_param("edges") ? req.get_param_value("edges") : "", options.detector);
    }

    void created(httplib::Response& res, const std::shared_ptr<Image>& img)
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        sendJson(res, 201, imageJson(*img));
    }

    // Applies `change` to the image's cues (it may refuse by throwing), drops the boundary map and
    // the regions cut from it, queues the map's recomputation and answers 202 with the image.
    template <class Change>
    void changeCues(const std::shared_ptr<Image>& img, httplib::Response& res, Change change)
    {
        unsigned generation = 0;
        {
            std::lock_guard<std::mutex> lock(img->mutex);
            change(*img);
            generation = ++img->generation;
            img->state = MapState::queued;
            img->stage = "queued";
            img->progress = 0;
            img->boundary.reset();
            img->regions.clear();
        }
        enqueue(img, generation);
        std::lock_guard<std::mutex> lock(img->mutex);
        sendJson(res, 202, imageJson(*img));
    }

    void segment(const httplib::Request& req, httplib::Response& res)
    {
        const std::shared_ptr<Image> img = find(req.matches[1]);
        const cv::Point fixation = parseFixation(req.body, img->bgr.size());
        std::shared_ptr<const polarcut::Boundary> map;
        std::string cue;
        {
            std::lock_guard<std::mutex> lock(img->mutex);
            if (img->state == MapState::failed)
                throw RequestError(409, "the maps of this image failed: " + img->failure);
            if (img->state != MapState::ready)
                throw RequestError(409, "the maps of this image are still being computed");
            if (img->regions.size() >= static_cast<size_t>(options.maxRegions))
                throw RequestError(409, "this image has " + std::to_string(options.maxRegions) +
                                            " regions already (--max-regions): remove some first");
            map = img->boundary;
            cue = img->boundaryCue;
            ++img->segmenting;
        }
        // the image is in use until the region is stored
        struct InUse
        {
            Image& img;
            ~InUse()
            {
                std::lock_guard<std::mutex> lock(img.mutex);
                --img.segmenting;
            }
        } inUseGuard{*img};

        // one polar cut, at most `jobs` at once
        if (!slots.acquire(options.waitSeconds))
            throw RequestError(503, "the server is busy: try again later");
        const auto start = Clock::now();
        polarcut::Region r;
        try {
            polarcut::SegmentOptions segmentOptions;
            segmentOptions.method = options.method;
            segmentOptions.workingPixels = polarcut::workingPixelsFor(map->map.size(), options.resolution).cut;
            r = polarcut::segment(*map, fixation, segmentOptions);
        } catch (...) {
            slots.release();
            throw;
        }
        slots.release();

        Region region;
        region.fixation = fixation;
        region.cue = cue;
        region.timings = r.timings;
        region.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // the region the command saves for the contour, and its pixel count; none when it is empty
        const cv::Mat filled = r.found ? polarcut::filledRegion(r.contour, img->bgr.size()) : cv::Mat();
        if (filled.empty()) {
            json j = {{"found", false},
                      {"fixation", pointJson(fixation)},
                      {"message", "no closed region around this point"},
                      {"cue", cue},
                      {"seconds", region.seconds}};
            sendJson(res, 200, j);
            return;
        }
        region.area = cv::countNonZero(filled);
        region.contourArea = cv::contourArea(r.contour);
        region.contour = r.contour;
        region.maskPng = encodePng(filled);

        json j;
        {
            std::lock_guard<std::mutex> lock(img->mutex);
            if (img->boundary != map)
                throw RequestError(409, "the maps changed during the segmentation: click again");
            region.number = img->nextNumber++;
            img->regions.push_back(region);
            j = regionJson(img->regions.back());
        }
        j["found"] = true;
        sendJson(res, 200, j);
    }

    void routes()
    {
        // the page
        for (const WebAsset& a : webAssets()) {
            const std::string path = a.path;
            const std::string type = a.type;
            const std::string body(reinterpret_cast<const char*>(a.data), a.size);
            http.Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, type.c_str());
            });
        }

        http.Get("/api/info", guarded([this](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200,
                     {{"version", polarcutcli::version()},
                      {"edges", polarcut::detectorName(options.detector)},
                      {"method", polarcut::methodName(options.method)},
                      {"resolution", polarcut::resolutionName(options.resolution)},
                      {"detectors", polarcut::detectorNames()},
                      {"max_pixels", options.maxPixels},
                      {"max_upload", options.maxUpload},
                      {"max_images", options.maxImages},
                      {"max_regions", options.maxRegions},
                      {"sample_fixation", pointJson(polarcutcli::kSampleFixation)}});
        }));

        http.Post("/api/images", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const polarcut::Detector d = detectorOf(req);
            created(res, add(decodeUpload(uploadedFile(req), options.maxPixels), d));
        }));

        http.Post("/api/sample", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const polarcut::Detector d = detectorOf(req);
            const std::string folder = options.dataDir.empty() ? polarcutcli::sampleFolder() : options.dataDir;
            polarcut::LoadedImage img;
            try {
                img = polarcut::loadImage("sample", folder + "/" + polarcutcli::kSampleImage, options.maxPixels,
                                          polarcut::ChannelPolicy::toColour);
            } catch (const polarcut::Error& e) {
                throw RequestError(500, e.what());
            }
            created(res, add(img.pixels, d));
        }));

        http.Get(R"(/api/images/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            std::lock_guard<std::mutex> lock(img->mutex);
            sendJson(res, 200, imageJson(*img));
        }));

        http.Get(R"(/api/images/([^/]+)/image\.png)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::vector<unsigned char> png = encodePng(find(req.matches[1])->bgr);
            res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
        }));

        http.Get(R"(/api/images/([^/]+)/boundary\.png)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            std::lock_guard<std::mutex> lock(img->mutex);
            if (img->state != MapState::ready)
                throw RequestError(409, "the boundary map is not ready");
            res.set_content(reinterpret_cast<const char*>(img->boundaryPng.data()), img->boundaryPng.size(), "image/png");
        }));

        // the cues: each upload replaces the one of its kind and recomputes the boundary map (the
        // edge maps are kept); the flow is given once, as a .flo file or from the next frame
        http.Post(R"(/api/images/([^/]+)/flow)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            const cv::Mat flow = decodeFlo(uploadedFile(req), img->bgr.size());
            changeCues(img, res, [&](Image& i) {
                if (!i.nextFrame.empty())
                    throw RequestError(409, "give the flow once: this image has a next frame, from which it is "
                                            "computed (DELETE /api/images/ID/cues removes it)");
                i.flow = flow;
                i.hasFlow = true;
            });
        }));

        http.Post(R"(/api/images/([^/]+)/next_frame)",
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                      const std::shared_ptr<Image> img = find(req.matches[1]);
                      const cv::Mat next = decodeSecondImage(uploadedFile(req), options.maxPixels, img->bgr.size(), "next frame");
                      changeCues(img, res, [&](Image& i) {
                          if (i.hasFlow)
                              throw RequestError(409, "give the flow once: this image has a flow (.flo) already "
                                                      "(DELETE /api/images/ID/cues removes it)");
                          i.nextFrame = next;
                      });
                  }));

        http.Post(R"(/api/images/([^/]+)/right)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            const cv::Mat right = decodeSecondImage(uploadedFile(req), options.maxPixels, img->bgr.size(), "right view");
            changeCues(img, res, [&](Image& i) { i.right = right; });
        }));

        http.Delete(R"(/api/images/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
            remove(req.matches[1]);
            sendJson(res, 200, {{"id", req.matches[1].str()}, {"deleted", true}});
        }));

        // without a cue given, removing the cues changes nothing: the maps and the regions stay
        http.Delete(R"(/api/images/([^/]+)/cues)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            {
                std::lock_guard<std::mutex> lock(img->mutex);
                if (!img->hasFlow && img->nextFrame.empty() && img->right.empty()) {
                    sendJson(res, 200, imageJson(*img));
                    return;
                }
            }
            changeCues(img, res, [](Image& i) {
                i.flow.release();
                i.hasFlow = false;
                i.nextFrame.release();
                i.right.release();
            });
        }));

        http.Post(R"(/api/images/([^/]+)/segment)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            segment(req, res);
        }));

        http.Get(R"(/api/images/([^/]+)/regions\.json)", guarded([this](const httplib::Request& req, httplib::Response& res) {
            const std::shared_ptr<Image> img = find(req.matches[1]);
            std::lock_guard<std::mutex> lock(img->mutex);
            res.set_header("Content-Disposition", "attachment; filename=\"regions.json\"");
            sendJson(res, 200, imageJson(*img));
        }));

        http.Get(R"(/api/images/([^/]+)/regions/([^/]+)/mask\.png)",
                 guarded([this](const httplib::Request& req, httplib::Response& res) {
                     const std::shared_ptr<Image> img = find(req.matches[1]);
                     const long long n = parseNumber(req.matches[2]);
                     std::lock_guard<std::mutex> lock(img->mutex);
                     for (const Region& r : img->regions)
                         if (r.number == n) {
                             res.set_header("Content-Disposition",
                                            "attachment; filename=\"region_" + std::to_string(n) + ".png\"");
                             res.set_content(reinterpret_cast<const char*>(r.maskPng.data()), r.maskPng.size(),
                                             "image/png");
                             return;
                         }
                     throw RequestError(404, "no region " + std::to_string(n));
                 }));

        http.Delete(R"(/api/images/([^/]+)/regions/([^/]+))",
                    guarded([this](const httplib::Request& req, httplib::Response& res) {
                        const std::shared_ptr<Image> img = find(req.matches[1]);
                        const long long n = parseNumber(req.matches[2]);
                        std::lock_guard<std::mutex> lock(img->mutex);
                        for (auto it = img->regions.begin(); it != img->regions.end(); ++it)
                            if (it->number == n) {
                                img->regions.erase(it);
                                sendJson(res, 200, imageJson(*img));
                                return;
                            }
                        throw RequestError(404, "no region " + std::to_string(n));
                    }));
    }
};

Server::Server(const ServeOptions& options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() { stop(); }

bool Server::bind()
{
    impl_->bindError = impl_->http.bind(impl_->options.host, impl_->options.port);
    if (!impl_->bindError.empty())
        return false;
    impl_->options.port = impl_->http.port();
    return true;
}

const std::string& Server::bindError() const { return impl_->bindError; }

int Server::port() const { return impl_->options.port; }

void Server::run() { impl_->http.run(); }

void Server::stop() { impl_->http.stop(); }

// ---- the command ----------------------------------------------------------------------------

namespace {

// A whole number from `min` to `max` for `option`, refused as the command refuses a bad count.
long long parseWhole(const std::string& option, const std::string& text, long long min, long long max)
{
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || v < min || v > max || text[0] == '+' || text[0] == '-' || text[0] == ' ')
        polarcutcli::fail("bad " + option + " '" + text + "': expected a whole number " +
                          (min == 1 && max >= (1LL << 40) ? std::string("of at least 1")
                                                          : "from " + std::to_string(min) + " to " + std::to_string(max)));
    return v;
}

std::atomic<Server*> gServer{nullptr};
int gWake[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    if (gWake[1] >= 0)
        (void)!write(gWake[1], &c, 1);
}

}  // namespace

std::string serveUsage()
{
    return "usage: polarcut serve [--host ADDRESS] [--port N] [--open] [--edges cgtg|bg|sobel] [--method polar|refined]\n"
           "                      [--resolution auto|full] [--max-pixels N] [--max-upload BYTES] [--max-images N]\n"
           "                      [--max-regions N] [--jobs N] [--quiet]\n"
           "\n"
           "Serves a page at http://ADDRESS:N/ where images are uploaded and segmented by clicking.\n"
           "  --host ADDRESS      address to listen on (default 127.0.0.1: this machine only)\n"
           "  --port N            port (default 8080; 0: any free port)\n"
           "  --open              open the page in the desktop's browser (xdg-open)\n"
           "  --edges NAME        default edge detector of uploads (default cgtg)\n"
           "  --method NAME       polar or refined, as the headless command's --method (default " +
           std::string(polarcutcli::kDefaultMethod) +
           ")\n"
           "  --resolution R      auto or full, as the headless command's --resolution: auto takes the\n"
           "                      fast reduced-resolution path for images of more than " +
           std::to_string(polarcut::kAutoReducedAbovePixels) +
           " pixels\n"
           "                      (default auto)\n"
           "  --max-pixels N      refuse larger images (default " +
           std::to_string(polarcut::kDefaultMaxPixels) +
           ")\n"
           "  --max-upload BYTES  refuse larger request bodies (default 67108864)\n"
           "  --max-images N      images kept in memory (default 4): when a new one comes, the least recently\n"
           "                      used goes, unless its maps are being computed or it is being segmented\n"
           "  --max-regions N     regions kept per image (default " +
           std::to_string(kDefaultMaxRegions) +
           "; each keeps its mask and contour,\n"
           "                      some 40 kB on a 4000x3000 photo)\n"
           "  --jobs N            segmentations at once, the rest wait (default: the number of cores)\n"
           "  --quiet             print nothing but errors\n";
}

ServeOptions parseServeArgs(int argc, char** argv, bool& help)
{
    enum { kHost = 1, kPort, kOpen, kEdges, kMaxPixels, kMaxUpload, kMaxImages, kJobs, kQuiet, kHelp, kMethod, kResolution, kMaxRegions };
    static const option longOptions[] = {
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"open", no_argument, nullptr, kOpen},
        {"edges", required_argument, nullptr, kEdges},
        {"max-pixels", required_argument, nullptr, kMaxPixels},
        {"max-upload", required_argument, nullptr, kMaxUpload},
        {"max-images", required_argument, nullptr, kMaxImages},
        {"max-regions", required_argument, nullptr, kMaxRegions},
        {"jobs", required_argument, nullptr, kJobs},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, kHelp},
        {"method", required_argument, nullptr, kMethod},
        {"resolution", required_argument, nullptr, kResolution},
        {nullptr, 0, nullptr, 0},
    };
    ServeOptions o;
    help = false;
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case kHost:
            if (arg.empty())
                polarcutcli::fail("empty --host: give an address such as 127.0.0.1");
            o.host = arg;
            break;
        case kPort: o.port = static_cast<int>(parseWhole("--port", arg, 0, 65535)); break;
        case kOpen: o.open = true; break;
        case kEdges:
            try {
                o.detector = parseDetector(arg, o.detector);
            } catch (const RequestError& e) {
                polarcutcli::fail(e.what());
            }
            break;
        case kMethod:
            try {
                o.method = polarcut::methodNamed(arg);
            } catch (const polarcut::Error& e) {
                polarcutcli::fail(e.what());
            }
            break;
        case kResolution:
            try {
                o.resolution = polarcut::resolutionNamed(arg);
            } catch (const polarcut::Error& e) {
                polarcutcli::fail(e.what());
            }
            break;
        case kMaxPixels: o.maxPixels = parseWhole("--max-pixels", arg, 1, 1LL << 40); break;
        case kMaxUpload: o.maxUpload = parseWhole("--max-upload", arg, 1, 1LL << 40); break;
        case kMaxImages: o.maxImages = static_cast<int>(parseWhole("--max-images", arg, 1, 1000)); break;
        case kMaxRegions: o.maxRegions = static_cast<int>(parseWhole("--max-regions", arg, 1, 100000)); break;
        case kJobs: o.jobs = static_cast<int>(parseWhole("--jobs", arg, 1, 256)); break;
        case kQuiet: o.quiet = true; break;
        case 'h':
        case kHelp: help = true; return o;
        default:
            if (optopt >= kHost)
                polarcutcli::fail(std::string("option '") + argv[optind - 1] + "' needs a value (see serve --help)");
            polarcutcli::fail(std::string("bad option '") + argv[optind - 1] + "' (see serve --help)");
        }
    }
    if (optind < argc)
        polarcutcli::fail(std::string("serve takes no file: '") + argv[optind] + "' (see serve --help)");
    return o;
}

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
        while (read(gWake[0], &c, 1) < 0 && errno == EINTR) {
        }
        server.stop();
    });

    if (options.open) {
        pid_t pid = 0;
        const char* args[] = {"xdg-open", url.c_str(), nullptr};
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            std::fprintf(stderr, "polarcut: cannot start xdg-open: open %s yourself\n", url.c_str());
    }

    server.run();
    onSignal(0);
    watcher.join();
    gServer = nullptr;
    return 0;
}

}  // namespace polarcutserve
