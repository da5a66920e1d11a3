// imageStore: the images `polarcut serve` keeps, the computations of their maps and their regions.
//
// An image's edge maps are computed once, its boundary map once per set of cues, one image at a
// time on the store's worker thread, with a bounded queue (503 when full). At most `maxImages`
// images are kept: a new one drops the least recently used of those not in use (an image whose
// maps are queued or computed, or which is being segmented, is never dropped: 503 when all are).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "polarcut/polarcut.h"

namespace polarcutserve {

enum class MapState { queued, computing, ready, failed };

const char* stateName(MapState s);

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
    /// The points it was cut with (x column, y row): pixels that belong to it and pixels that do not.
    std::vector<cv::Point> inside;
    std::vector<cv::Point> outside;
    /// The side of each of those points in the order they came (true: inside), the last taken back
    /// first; the points of the segment request came first, its inside ones before its outside ones.
    std::vector<bool> sides;
    unsigned revision = 0;  ///< raised when its points change: a re-cut of older points is not stored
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

/// An image is in use, and kept whatever --max-images says, while its maps wait or are computed and
/// while it is segmented; the caller holds its lock.
bool inUse(const Image& img);

/// The cue the boundary map is weighted with, chosen as the headless command does: the flow (a .flo
/// upload, or computed from the next frame) takes precedence over the disparity (computed from the
/// right view). "none", "flow", "next_frame" or "right"; the caller holds the image's lock.
const char* cueUsed(const Image& img);

nlohmann::ordered_json pointJson(cv::Point p);
/// `points` as a JSON list of [x, y].
nlohmann::ordered_json pointsJson(const std::vector<cv::Point>& points);
nlohmann::ordered_json regionJson(const Region& r);
/// The image's description; the caller holds its lock.
nlohmann::ordered_json imageJson(const Image& img);

/// `m` as the bytes of a PNG file; throws RequestError (500) when it cannot be encoded.
std::vector<unsigned char> encodePng(const cv::Mat& m);

class ImageStore
{
public:
    /// Starts the worker thread of the map computations.
    ImageStore(int maxImages, polarcut::Resolution resolution);
    /// Stops the worker once its computation under way is done; the queued ones are dropped.
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    /// Image `id`, now the most recently used; throws RequestError (404) when there is none.
    std::shared_ptr<Image> find(const std::string& id);
    /// Keeps a new image of `bgr` (dropping the least recently used one not in use when the store
    /// is full: 503 when every one is in use) and queues the computation of its maps.
    std::shared_ptr<Image> add(cv::Mat bgr, polarcut::Detector detector);
    /// Drops image `id` (404 when there is none); a computation of its maps under way is dropped too.
    void remove(const std::string& id);
    /// Queues the computation of the maps of `img` for its cues of `generation`; marks the image
    /// failed and throws RequestError (503) when the queue is full.
    void enqueue(const std::shared_ptr<Image>& img, unsigned generation);

private:
    void workLoop();
    void computeMaps(Image& img, unsigned generation);

    const int maxImages;
    const polarcut::Resolution resolution;
    polarcut::TextureData texture;

    std::mutex imagesMutex;
    std::map<std::string, std::shared_ptr<Image>> images;
    std::map<std::string, uint64_t> lastUse;
    uint64_t useClock = 0;

    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::pair<std::shared_ptr<Image>, unsigned>> queue;
    bool stopping = false;
    std::thread worker;
};

}  // namespace polarcutserve
