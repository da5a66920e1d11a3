// routes: the handlers of `polarcut serve`'s page and JSON API (the list is in server.h).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/jsonText.h"
#include "cli/polarcutOptions.h"
#include "serve/serveRequest.h"
#include "serve/serverImpl.h"
#include "serve/uploadBody.h"
#include "serve/webAssets.h"

namespace polarcutserve {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void sendJson(httplib::Response& res, int status, const json& j)
{
    // dump() throws on text that is not valid UTF-8; under guarded, the error answer then replaces
    // this status.
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content(errorBody(status, message), "application/json");
}

}  // namespace

// Runs `fn`, turning every exception into a JSON error answer.
template <class Fn>
httplib::Server::Handler Server::Impl::guarded(Fn fn)
{
    // The handler holds its own copy of `fn`. The specific catches come before std::exception,
    // which would otherwise take std::bad_alloc too and answer 500 in place of 503.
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

polarcut::Detector Server::Impl::detectorOf(const httplib::Request& req)
{
    return parseDetector(req.has_param("edges") ? req.get_param_value("edges") : "", options.detector);
}

void Server::Impl::created(httplib::Response& res, const std::shared_ptr<Image>& img)
{
    // The worker may already be changing the image by now, so the description is made under the
    // lock and can show a state later than queued.
    std::lock_guard<std::mutex> lock(img->mutex);
    sendJson(res, 201, imageJson(*img));
}

// Applies `change` to the image's cues (it may refuse by throwing), drops the boundary map and
// the regions cut from it, queues the map's recomputation and answers 202 with the image.
template <class Change>
void Server::Impl::changeCues(const std::shared_ptr<Image>& img, httplib::Response& res, Change change)
{
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        // Runs before any other field is touched, so a change that throws at its checks leaves the
        // maps, the regions and the generation as they were.
        change(*img);
        generation = ++img->generation;
        img->state = MapState::queued;
        img->stage = "queued";
        img->progress = 0;
        // Drops only the image's own reference: a cut under way goes on with the map it holds and
        // finds out afterwards that it was replaced.
        img->boundary.reset();
        // `nextNumber` is not reset, so later regions do not reuse the numbers of those dropped
        // here.
        img->regions.clear();
    }
    // Called with the image unlocked, since enqueue locks it itself when the queue is full and
    // std::mutex is not recursive.
    store.enqueue(img, generation);
    std::lock_guard<std::mutex> lock(img->mutex);
    sendJson(res, 202, imageJson(*img));
}

// Cuts one region in three steps: it checks the state and takes the map under the image's lock,
// waits for a free slot, then segments with the image unlocked. It stores nothing in the image, so
// the caller has to lock it again and check that its map is still `c.map` before keeping the
// region.
Server::Impl::Cut Server::Impl::cut(const std::shared_ptr<Image>& img, cv::Point fixation, const PointLists& points,
                                    bool newRegion)
{
    Cut c;
    std::string cue;
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        if (img->state == MapState::failed)
            throw RequestError(409, "the maps of this image failed: " + img->failure);
        if (img->state != MapState::ready)
            throw RequestError(409, "the maps of this image are still being computed");
        // A re-cut replaces a region that already counts, so the limit concerns new ones only.
        if (newRegion && img->regions.size() >= static_cast<size_t>(options.maxRegions))
            throw RequestError(409, "this image has " + std::to_string(options.maxRegions) +
                                        " regions already (--max-regions): remove some first");
        // The shared reference keeps this map alive and unchanged even if the cues change during
        // the cut.
        c.map = img->boundary;
        cue = img->boundaryCue;
        // the image is in use until the caller has stored the region
        c.inUse = InUse(img);
    }

    // one cut, at most `jobs` at once
    if (!slots.acquire(options.waitSeconds))
        throw RequestError(503, "the server is busy: try again later");
    // The clock starts after the wait for a slot, so the seconds reported leave that wait out.
    const auto start = Clock::now();
    polarcut::Region r;
    {
        // Gives the slot back on each way out of this block, exceptions included. It is built only
        // after acquire succeeded, so a timed-out wait releases nothing; the block ends before the
        // region is filled and encoded, which then holds up no other cut.
        struct Slot
        {
            Slots& slots;
            ~Slot() { slots.release(); }
        } slotGuard{slots};
        polarcut::SegmentOptions segmentOptions;
        segmentOptions.method = options.method;
        segmentOptions.workingPixels = polarcut::workingPixelsFor(c.map->map.size(), options.resolution).cut;
        segmentOptions.inside = points.inside;
        segmentOptions.outside = points.outside;
        try {
            r = polarcut::segment(*c.map, fixation, segmentOptions);
        } catch (const polarcut::Error& e) {
            // the points are refused (the fixation was checked on the way in): the library's words
            throw RequestError(422, e.what());
        }
    }

    Region& region = c.region;
    region.fixation = fixation;
    region.inside = r.inside;
    region.outside = r.outside;
    region.cue = cue;
    region.timings = r.timings;
    region.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // the region the command saves for the contour, and its pixel count; none when it is empty
    const cv::Mat filled = r.found ? polarcut::filledRegion(r.contour, img->bgr.size()) : cv::Mat();
    // The fixation, points, cue and time are already set, because the caller's "not found" answer
    // reports them.
    if (filled.empty())
        return c;
    c.found = true;
    region.area = cv::countNonZero(filled);
    // The area of the polygon, which differs from the pixel count above: a square of 4 by 4 pixels
    // traced through its pixel centres has 3 * 3 = 9 here, though it covers 16 pixels.
    region.contourArea = cv::contourArea(r.contour);
    region.contour = r.contour;
    region.maskPng = encodePng(filled);
    return c;
}

namespace {

// The answer for a cut that found no closed region.
json notFoundJson(const Region& r, const std::string& message)
{
    return {{"found", false},
            {"fixation", pointJson(r.fixation)},
            {"inside", pointsJson(r.inside)},
            {"outside", pointsJson(r.outside)},
            {"message", message},
            {"cue", r.cue},
            {"seconds", r.seconds}};
}

// Region `n` of `img`, whose lock the caller holds; 404 when it has none.
Region& regionOf(Image& img, long long n)
{
    // The reference points into the vector: it is valid only while the lock is held, as adding,
    // erasing or clearing regions can invalidate it.
    for (Region& r : img.regions)
        if (r.number == n)
            return r;
    throw RequestError(404, "no region " + std::to_string(n));
}

}  // namespace

void Server::Impl::segment(const httplib::Request& req, httplib::Response& res)
{
    const std::shared_ptr<Image> img = store.find(req.matches[1]);
    // `bgr` does not change after the image is added, so its size is read without the lock.
    const cv::Point fixation = parseFixation(req.body, img->bgr.size());
    const PointLists points = parsePointLists(req.body);
    Cut c = cut(img, fixation, points, true);
    if (!c.found) {
        // Finding no region is a normal outcome, answered with 200 and `found` false; nothing is
        // stored and no number is used up.
        sendJson(res, 200, notFoundJson(c.region, "no closed region around this point"));
        return;
    }
    // Rebuilds the order of the points: two inside and one outside give {true, true}, then {true,
    // true, false}, as resize fills only the new places. It needs both lists, so it comes before
    // the region is moved away.
    c.region.sides.assign(c.region.inside.size(), true);
    c.region.sides.resize(c.region.inside.size() + c.region.outside.size(), false);

    json j;
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        // Comparing addresses is enough: `c.map` keeps the old map alive, so a new one cannot be
        // at the same address. A region cut from replaced maps is thus refused, not stored beside
        // regions of the new ones.
        if (img->boundary != c.map)
            throw RequestError(409, "the maps changed during the segmentation: click again");
        c.region.number = img->nextNumber++;
        img->regions.push_back(std::move(c.region));
        // Described from the stored region, since `c.region` has just been moved from.
        j = regionJson(img->regions.back());
    }
    j["found"] = true;
    sendJson(res, 200, j);
}

// Adds a point to a region or takes the last one back, then cuts it again. It works on copies: the
// points and the region's revision are read under the lock, the cut runs without it, and the
// result is stored only if the map and the revision are still the same. A failed cut therefore
// leaves the region untouched.
void Server::Impl::changePoints(const httplib::Request& req, httplib::Response& res, bool add)
{
    const std::shared_ptr<Image> img = store.find(req.matches[1]);
    const long long n = parseNumber(req.matches[2]);
    Correction correction;
    if (add)
        correction = parseCorrection(req.body);

    // the region's points, changed
    cv::Point fixation;
    PointLists points;
    std::vector<bool> sides;
    unsigned revision = 0;
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        // `r` must not outlive this block; once the lock is released another request may remove
        // the region or move it in memory.
        const Region& r = regionOf(*img, n);
        fixation = r.fixation;
        points.inside = r.inside;
        points.outside = r.outside;
        sides = r.sides;
        revision = r.revision;
    }
    if (add) {
        if (sides.size() >= kMaxPointsPerRegion)
            throw RequestError(409, "region " + std::to_string(n) + " has " + std::to_string(kMaxPointsPerRegion) +
                                        " points already: take some back first");
        (correction.inside ? points.inside : points.outside).push_back(correction.point);
        // Recorded in the same step as the point itself, so that the last entry of `sides` tells
        // which list holds the newest point.
        sides.push_back(correction.inside);
    } else {
        // Also protects back() and pop_back() below, which are undefined on an empty vector.
        if (sides.empty())
            throw RequestError(409, "region " + std::to_string(n) + " has no points to take back");
        (sides.back() ? points.inside : points.outside).pop_back();
        // With sides {true, false, true}, the first call takes back the last inside point and the
        // next one the last outside point.
        sides.pop_back();
    }

    Cut c = cut(img, fixation, points, false);
    if (!c.found) {
        sendJson(res, 200, notFoundJson(c.region, "no closed region with these points: region " +
                                                       std::to_string(n) + " is kept as it was"));
        return;
    }
    json j;
    {
        std::lock_guard<std::mutex> lock(img->mutex);
        if (img->boundary != c.map)
            throw RequestError(409, "the maps changed during the segmentation: click again");
        // Looked up again by number, as the region may have been deleted during the cut; that
        // gives a 404.
        Region& r = regionOf(*img, n);
        // Two corrections that both started from revision 4 cannot both be kept: the first stores
        // 5, the second finds 5 instead of 4 and is refused, so the first one's point is not lost.
        if (r.revision != revision)
            throw RequestError(409, "the points of region " + std::to_string(n) +
                                        " changed during the segmentation: click again");
        // The region from cut has none of these three set for this region, so they are filled in
        // before it replaces the old one whole, at the same place in the list.
        c.region.number = r.number;
        c.region.sides = std::move(sides);
        c.region.revision = revision + 1;
        r = std::move(c.region);
        j = regionJson(r);
    }
    j["found"] = true;
    sendJson(res, 200, j);
}

void Server::Impl::routes()
{
    // the page
    for (const WebAsset& a : webAssets()) {
        const std::string path = a.path;
        const std::string type = a.type;
        // Built with an explicit size, so an asset containing zero bytes is kept complete. The
        // handler below captures its own copies of the body and the type.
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
        // Settled before the upload is decoded, so a detector name that is refused costs no
        // decoding.
        const polarcut::Detector d = detectorOf(req);
        created(res, store.add(decodeUpload(uploadedFile(req), options.maxPixels), d));
    }));

    http.Post("/api/sample", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const polarcut::Detector d = detectorOf(req);
        const std::string folder = options.dataDir.empty() ? polarcutcli::sampleFolder() : options.dataDir;
        polarcut::LoadedImage img;
        try {
            img = polarcut::loadImage("sample", folder + "/" + polarcutcli::kSampleImage, options.maxPixels,
                                      polarcut::ChannelPolicy::toColour);
        } catch (const polarcut::Error& e) {
            // The sample is the server's own file, so failing to load it is answered as a server
            // error, not as a fault of the request.
            throw RequestError(500, e.what());
        }
        created(res, store.add(img.pixels, d));
    }));

    http.Get(R"(/api/images/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The first group of the pattern is the id. As it excludes slashes, this route does not
        // take the longer paths below an image.
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        std::lock_guard<std::mutex> lock(img->mutex);
        sendJson(res, 200, imageJson(*img));
    }));

    http.Get(R"(/api/images/([^/]+)/image\.png)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Needs no lock, as `bgr` is not modified once stored. The temporary shared pointer lives
        // until the encoding ends, even if the image is dropped meanwhile.
        const std::vector<unsigned char> png = encodePng(store.find(req.matches[1])->bgr);
        res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
    }));

    http.Get(R"(/api/images/([^/]+)/boundary\.png)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        std::lock_guard<std::mutex> lock(img->mutex);
        // The state decides, not whether a picture exists: after a change of cues `boundaryPng`
        // still holds the previous map's picture until the new one is ready.
        if (img->state != MapState::ready)
            throw RequestError(409, "the boundary map is not ready");
        // The bytes are copied into the answer here, under the lock, so the worker can replace the
        // picture afterwards.
        res.set_content(reinterpret_cast<const char*>(img->boundaryPng.data()), img->boundaryPng.size(), "image/png");
    }));

    // the cues: each upload replaces the one of its kind and recomputes the boundary map (the
    // edge maps are kept); the flow is given once, as a .flo file or from the next frame
    http.Post(R"(/api/images/([^/]+)/flow)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        // Decoded before the image is locked, so a slow or refused upload neither blocks other
        // requests on it nor changes its cues.
        const cv::Mat flow = decodeFlo(uploadedFile(req), img->bgr.size());
        changeCues(img, res, [&](Image& i) {
            if (!i.nextFrame.empty())
                throw RequestError(409, "give the flow once: this image has a next frame, from which it is "
                                        "computed (DELETE /api/images/ID/cues removes it)");
            i.flow = flow;
            // The flag, not the matrix, is what cueUsed tests, so the two are set and cleared
            // together.
            i.hasFlow = true;
        });
    }));

    http.Post(R"(/api/images/([^/]+)/next_frame)",
              guarded([this](const httplib::Request& req, httplib::Response& res) {
                  const std::shared_ptr<Image> img = store.find(req.matches[1]);
                  const cv::Mat next = decodeSecondImage(uploadedFile(req), options.maxPixels, img->bgr.size(), "next frame");
                  changeCues(img, res, [&](Image& i) {
                      // The counterpart of the test in the flow route: whichever of the two came
                      // first blocks the other, while a second upload of the same kind replaces
                      // the first.
                      if (i.hasFlow)
                          throw RequestError(409, "give the flow once: this image has a flow (.flo) already "
                                                  "(DELETE /api/images/ID/cues removes it)");
                      i.nextFrame = next;
                  });
              }));

    http.Post(R"(/api/images/([^/]+)/right)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        const cv::Mat right = decodeSecondImage(uploadedFile(req), options.maxPixels, img->bgr.size(), "right view");
        // Accepted beside a flow or a next frame too. The right view then has no effect on the
        // map, which imageJson says in a note, but the map is still recomputed and the regions are
        // dropped.
        changeCues(img, res, [&](Image& i) { i.right = right; });
    }));

    http.Delete(R"(/api/images/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        store.remove(req.matches[1]);
        // Reached only when the store held this id, so the text echoed is one the server generated
        // itself.
        sendJson(res, 200, {{"id", req.matches[1].str()}, {"deleted", true}});
    }));

    // without a cue given, removing the cues changes nothing: the maps and the regions stay
    http.Delete(R"(/api/images/([^/]+)/cues)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        {
            // This lock has to end before changeCues, which takes the same one.
            std::lock_guard<std::mutex> lock(img->mutex);
            if (!img->hasFlow && img->nextFrame.empty() && img->right.empty()) {
                sendJson(res, 200, imageJson(*img));
                return;
            }
        }
        // Clearing all cues at once makes cueUsed return "none", so the new map is computed from
        // the edge maps alone.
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

    // the inside and outside points of a region: one added, or the last taken back, each answered
    // with the region re-cut from the same maps
    http.Post(R"(/api/images/([^/]+)/regions/([^/]+)/points)",
              guarded([this](const httplib::Request& req, httplib::Response& res) { changePoints(req, res, true); }));
    http.Delete(R"(/api/images/([^/]+)/regions/([^/]+)/points/last)",
                guarded([this](const httplib::Request& req, httplib::Response& res) { changePoints(req, res, false); }));

    http.Get(R"(/api/images/([^/]+)/regions\.json)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const std::shared_ptr<Image> img = store.find(req.matches[1]);
        std::lock_guard<std::mutex> lock(img->mutex);
        // Same content as the image's description, offered to the browser as a file to save.
        res.set_header("Content-Disposition", "attachment; filename=\"regions.json\"");
        sendJson(res, 200, imageJson(*img));
    }));

    http.Get(R"(/api/images/([^/]+)/regions/([^/]+)/mask\.png)",
             guarded([this](const httplib::Request& req, httplib::Response& res) {
                 const std::shared_ptr<Image> img = store.find(req.matches[1]);
                 const long long n = parseNumber(req.matches[2]);
                 // Held while the mask's bytes are copied into the answer, since a re-cut replaces
                 // the region together with its mask.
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
                    const std::shared_ptr<Image> img = store.find(req.matches[1]);
                    const long long n = parseNumber(req.matches[2]);
                    std::lock_guard<std::mutex> lock(img->mutex);
                    for (auto it = img->regions.begin(); it != img->regions.end(); ++it)
                        if (it->number == n) {
                            // Invalidates `it`, so the loop is left at once. The other regions
                            // keep their numbers, and the one removed is not given out again.
                            img->regions.erase(it);
                            sendJson(res, 200, imageJson(*img));
                            return;
                        }
                    throw RequestError(404, "no region " + std::to_string(n));
                }));
}

}  // namespace polarcutserve
