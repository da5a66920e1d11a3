// The inside and outside points of `polarcut serve`'s regions, through cpp-httplib's own client: the
// shared cases (tests/data/points) through the segment route give the library's region for the same
// maps and options or its refusal; points added one at a time and taken back give the library's
// region at every step and, taken back, the region before; the refusals of malformed, unknown and
// conflicting point requests; the cap on points; points added at once to one region.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "polarcut/polarcut.h"
#include "serve/serveRequest.h"
#include "serveTestServer.h"
#include "pointCases.h"
#include "testUtil.h"

namespace {

using json = nlohmann::json;
using polarcutserve::ServeOptions;
using servetest::LiveServer;
using servetest::pngBytes;
using servetest::uploadReady;

using testutil::PointCase;

std::vector<PointCase> readCases() { return testutil::readPointCases(); }

cv::Mat pointScene() { return testutil::pointScene(); }

json pointsJson(const std::vector<cv::Point>& points)
{
    json list = json::array();
    for (const cv::Point& p : points)
        list.push_back({p.x, p.y});
    return list;
}

std::vector<cv::Point> pointsOf(const json& list)
{
    std::vector<cv::Point> points;
    for (const auto& p : list)
        points.emplace_back(p[0].get<int>(), p[1].get<int>());
    return points;
}

// The library's answer for a fixation and points on the maps and with the options of a server of
// default options (the cgtg detector, the refined method, the automatic resolution): the region, or
// the message of its refusal.
struct LibraryCut
{
    polarcut::Boundary boundary;
    polarcut::SegmentOptions options;

    explicit LibraryCut(const cv::Mat& img)
    {
        const ServeOptions defaults;
        const polarcut::WorkingPixels budget = polarcut::workingPixelsFor(img.size(), defaults.resolution);
        polarcut::EdgeOptions eo;
        eo.detector = defaults.detector;
        eo.workingPixels = budget.edges;
        boundary = polarcut::boundary(polarcut::edges(img, eo));
        options.method = defaults.method;
        options.workingPixels = budget.cut;
    }
    polarcut::Region region(cv::Point fixation, const std::vector<cv::Point>& inside,
                            const std::vector<cv::Point>& outside, std::string* refusal = nullptr) const
    {
        polarcut::SegmentOptions o = options;
        o.inside = inside;
        o.outside = outside;
        try {
            return polarcut::segment(boundary, fixation, o);
        } catch (const polarcut::Error& e) {
            if (!refusal)
                throw;
            *refusal = e.what();
            return {};
        }
    }
};

cv::Mat maskOf(httplib::Client& c, const std::string& id, int number)
{
    auto res = c.Get(("/api/images/" + id + "/regions/" + std::to_string(number) + "/mask.png").c_str());
    if (!res || res->status != 200)
        return cv::Mat();
    return cv::imdecode(std::vector<unsigned char>(res->body.begin(), res->body.end()), cv::IMREAD_UNCHANGED);
}

// The region of the server's answer `j` is the library's `expected` (the same mask, contour and area),
// cut with `inside` and `outside`.
void expectSameRegion(httplib::Client& c, const std::string& id, const json& j, const polarcut::Region& expected,
                      const std::vector<cv::Point>& inside, const std::vector<cv::Point>& outside)
{
    ASSERT_TRUE(expected.found);
    ASSERT_TRUE(j["found"].get<bool>()) << j.dump();
    EXPECT_EQ(pointsOf(j["inside"]), inside);
    EXPECT_EQ(pointsOf(j["outside"]), outside);
    EXPECT_EQ(pointsOf(j["contour"]), expected.contour);
    EXPECT_EQ(j["area"].get<long long>(), expected.area);
    const cv::Mat served = maskOf(c, id, j["number"].get<int>());
    ASSERT_EQ(served.size(), expected.mask.size());
    EXPECT_EQ(cv::countNonZero(served != expected.mask), 0);
}

json post(httplib::Client& c, const std::string& path, const json& body, int* status)
{
    auto res = c.Post(path.c_str(), body.dump(), "application/json");
    if (!res)
        throw std::runtime_error("no answer to " + path);
    *status = res->status;
    return json::parse(res->body);
}

json takeBack(httplib::Client& c, const std::string& path, int* status)
{
    auto res = c.Delete(path.c_str());
    if (!res)
        throw std::runtime_error("no answer to " + path);
    *status = res->status;
    return json::parse(res->body);
}

// The region mask `mask` holds the fixation and every inside point's 3x3
// neighbourhood, and no outside point.
void expectPointsMet(const cv::Mat& mask, cv::Point fixation, const std::vector<cv::Point>& inside,
                     const std::vector<cv::Point>& outside)
{
    EXPECT_GT(mask.at<uchar>(fixation), 0);
    const cv::Rect frame(0, 0, mask.cols, mask.rows);
    for (const cv::Point& p : inside)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (frame.contains(p + cv::Point(dx, dy))) {
                    EXPECT_GT(mask.at<uchar>(p + cv::Point(dx, dy)), 0) << p << " inside";
                }
    for (const cv::Point& p : outside)
        EXPECT_EQ(mask.at<uchar>(p), 0) << p << " outside";
}

TEST(ServePoints, EverySharedCaseGivesTheLibrarysRegionOrRefusal)
{
    const cv::Mat img = pointScene();
    ASSERT_FALSE(img.empty());
    const std::vector<PointCase> cases = readCases();
    ASSERT_GE(cases.size(), 5u);
    const LibraryCut library(img);

    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(img), polarcut::detectorName(ServeOptions().detector));
    size_t kept = 0;
    for (const PointCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::string refusal;
        const polarcut::Region expected = library.region(k.fixation, k.inside, k.outside, &refusal);
        ASSERT_EQ(refusal, k.error) << "the library and the shared cases disagree";
        json body = {{"x", k.fixation.x}, {"y", k.fixation.y}};
        if (!k.inside.empty())
            body["inside"] = pointsJson(k.inside);
        if (!k.outside.empty())
            body["outside"] = pointsJson(k.outside);
        int status = 0;
        const json j = post(c, "/api/images/" + id + "/segment", body, &status);
        if (!k.error.empty()) {
            EXPECT_EQ(status, 422) << j.dump();
            EXPECT_EQ(j["error"]["message"], k.error);
            continue;
        }
        ASSERT_EQ(status, 200) << j.dump();
        ++kept;
        expectSameRegion(c, id, j, expected, k.inside, k.outside);
        expectPointsMet(maskOf(c, id, j["number"].get<int>()), k.fixation, k.inside, k.outside);
    }
    // the refused cases kept nothing; the image lists each region kept with its points
    const json described = json::parse(c.Get(("/api/images/" + id).c_str())->body);
    ASSERT_EQ(described["regions"].size(), kept);
    size_t i = 0;
    for (const PointCase& k : cases)
        if (k.error.empty()) {
            EXPECT_EQ(pointsOf(described["regions"][i]["inside"]), k.inside) << k.name;
            EXPECT_EQ(pointsOf(described["regions"][i]["outside"]), k.outside) << k.name;
            ++i;
        }
}

// Each case's points added to the fixation's region one at a time (the inside ones first): every
// answer is the library's region for the points so far, kept under the region's number; taking them
// back one at a time answers, each time, the region before that point came, down to the fixation's.
TEST(ServePoints, PointsAddedOneByOneAndTakenBack)
{
    const cv::Mat img = pointScene();
    const LibraryCut library(img);
    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(img), polarcut::detectorName(ServeOptions().detector));
    for (const PointCase& k : readCases()) {
        if (!k.error.empty() || k.inside.size() + k.outside.size() == 0)
            continue;
        SCOPED_TRACE(k.name);
        int status = 0;
        std::vector<json> steps = {
            post(c, "/api/images/" + id + "/segment", {{"x", k.fixation.x}, {"y", k.fixation.y}}, &status)};
        ASSERT_EQ(status, 200);
        const int number = steps[0]["number"];
        const std::string points = "/api/images/" + id + "/regions/" + std::to_string(number) + "/points";

        std::vector<cv::Point> inside, outside;
        std::vector<std::pair<cv::Point, bool>> order;
        for (const cv::Point& p : k.inside)
            order.emplace_back(p, true);
        for (const cv::Point& p : k.outside)
            order.emplace_back(p, false);
        for (const auto& [p, in] : order) {
            (in ? inside : outside).push_back(p);
            const json j = post(c, points, {{"x", p.x}, {"y", p.y}, {"inside", in}}, &status);
            ASSERT_EQ(status, 200) << j.dump();
            EXPECT_EQ(j["number"], number);
            EXPECT_EQ(j["fixation"], steps[0]["fixation"]);
            expectSameRegion(c, id, j, library.region(k.fixation, inside, outside), inside, outside);
            steps.push_back(j);
        }
        // the image holds the region with every point, in its place
        const json described = json::parse(c.Get(("/api/images/" + id).c_str())->body);
        const json& held = described["regions"].back();
        EXPECT_EQ(held["number"], number);
        EXPECT_EQ(held["inside"], steps.back()["inside"]);
        EXPECT_EQ(held["outside"], steps.back()["outside"]);
        EXPECT_EQ(held["contour"], steps.back()["contour"]);

        // taken back, last first
        for (size_t n = steps.size() - 1; n > 0; --n) {
            const json j = takeBack(c, points + "/last", &status);
            ASSERT_EQ(status, 200) << j.dump();
            const json& before = steps[n - 1];
            EXPECT_EQ(j["number"], number);
            EXPECT_EQ(j["inside"], before["inside"]);
            EXPECT_EQ(j["outside"], before["outside"]);
            EXPECT_EQ(j["contour"], before["contour"]);
            EXPECT_EQ(j["area"], before["area"]);
        }
        const json none = takeBack(c, points + "/last", &status);
        EXPECT_EQ(status, 409);
        EXPECT_EQ(none["error"]["message"], "region " + std::to_string(number) + " has no points to take back");
        expectSameRegion(c, id, steps[0], library.region(k.fixation, {}, {}), {}, {});
        const cv::Mat kept = maskOf(c, id, number);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(cv::countNonZero(kept != library.region(k.fixation, {}, {}).mask), 0);
    }
}

// What a point request may get wrong, with its status and the words of its refusal; the region
// aimed at keeps its points and the image its regions.
TEST(ServePoints, PointRequestsRefusedWithTheirStatus)
{
    const cv::Mat img = pointScene();
    const LibraryCut library(img);
    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(img), polarcut::detectorName(ServeOptions().detector));
    int status = 0;
    // region 1 with an inside point, region 2 with none
    const json one = post(c, "/api/images/" + id + "/segment", {{"x", 24}, {"y", 24}, {"inside", {{30, 30}}}}, &status);
    ASSERT_EQ(status, 200) << one.dump();
    ASSERT_EQ(post(c, "/api/images/" + id + "/segment", {{"x", 40}, {"y", 56}}, &status)["number"], 2);

    // the library's own words for the points it refuses
    auto refusal = [&](const std::vector<cv::Point>& inside, const std::vector<cv::Point>& outside) {
        std::string message;
        library.region({24, 24}, inside, outside, &message);
        return message;
    };
    json tooMany = json::array();
    for (size_t i = 0; i <= polarcutserve::kMaxPointsPerRegion; ++i)
        tooMany.push_back({20 + static_cast<int>(i % 8), 20 + static_cast<int>(i / 8 % 8)});
    struct Refused
    {
        const char* what;
        const char* method;
        std::string path;  ///< {id} stands for the image
        std::string body;
        int status;
        std::string message;  ///< the error message, or a part of it for `partly`
        bool partly;
    };
    const std::vector<Refused> cases = {
        {"add to an unknown image", "POST", "/api/images/0123456789abcdef/regions/1/points",
         R"({"x":1,"y":1,"inside":true})", 404, "no image '0123456789abcdef'", true},
        {"add to a region never made", "POST", "/api/images/{id}/regions/9/points", R"({"x":1,"y":1,"inside":true})",
         404, "no region 9", false},
        {"add to a region not a number", "POST", "/api/images/{id}/regions/one/points",
         R"({"x":1,"y":1,"inside":true})", 404, "no such number 'one'", false},
        {"take back on an unknown image", "DELETE", "/api/images/0123456789abcdef/regions/1/points/last", "", 404,
         "no image", true},
        {"take back from a region never made", "DELETE", "/api/images/{id}/regions/9/points/last", "", 404,
         "no region 9", false},
        {"take back from a region with none", "DELETE", "/api/images/{id}/regions/2/points/last", "", 409,
         "region 2 has no points to take back", false},
        {"body not an object", "POST", "/api/images/{id}/regions/1/points", "[1, 2]", 400,
         R"(the body must be a JSON object {"x": X, "y": Y, "inside": true|false})", false},
        {"malformed JSON", "POST", "/api/images/{id}/regions/1/points", R"({"x":1,)", 400, "the body must be", true},
        {"no side", "POST", "/api/images/{id}/regions/1/points", R"({"x":1,"y":1})", 400, "the body has no \"inside\"",
         true},
        {"side not a boolean", "POST", "/api/images/{id}/regions/1/points", R"({"x":1,"y":1,"inside":1})", 400,
         "\"inside\" must be true or false", false},
        {"no y", "POST", "/api/images/{id}/regions/1/points", R"({"x":1,"inside":true})", 400,
         "the body has no \"y\"", false},
        {"fractional x", "POST", "/api/images/{id}/regions/1/points", R"({"x":1.5,"y":1,"inside":true})", 400,
         "\"x\" must be an integer", false},
        {"huge y", "POST", "/api/images/{id}/regions/1/points", R"({"x":1,"y":1e12,"inside":true})", 400,
         "\"y\" must be an integer", false},
        {"added outside the image", "POST", "/api/images/{id}/regions/1/points", R"({"x":96,"y":10,"inside":true})",
         422, refusal({{30, 30}, {96, 10}}, {}), false},
        {"added outside, on the fixation", "POST", "/api/images/{id}/regions/1/points",
         R"({"x":24,"y":24,"inside":false})", 422, refusal({{30, 30}}, {{24, 24}}), false},
        {"added outside, touching an inside point", "POST", "/api/images/{id}/regions/1/points",
         R"({"x":31,"y":29,"inside":false})", 422, refusal({{30, 30}}, {{31, 29}}), false},
        {"added on both sides", "POST", "/api/images/{id}/regions/1/points", R"({"x":30,"y":30,"inside":false})", 422,
         refusal({{30, 30}}, {{30, 30}}), false},
        {"inside not a list", "POST", "/api/images/{id}/segment", R"({"x":24,"y":24,"inside":{"x":1}})", 400,
         "\"inside\" must be a list of [x, y] points (integers)", false},
        {"an outside point of three numbers", "POST", "/api/images/{id}/segment",
         R"({"x":24,"y":24,"outside":[[1,2],[3,4,5]]})", 400,
         "\"outside\" must be a list of [x, y] points (integers): item 2 is not one", false},
        {"an inside point not numbers", "POST", "/api/images/{id}/segment", R"({"x":24,"y":24,"inside":[["1","2"]]})",
         400, "item 1 is not one", true},
        {"an inside point fractional", "POST", "/api/images/{id}/segment", R"({"x":24,"y":24,"inside":[[1.25,2]]})",
         400, "item 1 is not one", true},
        {"too many points", "POST", "/api/images/{id}/segment", json({{"x", 24}, {"y", 24}, {"inside", tooMany}}).dump(),
         400, "at most " + std::to_string(polarcutserve::kMaxPointsPerRegion) + " inside and outside points", true},
        {"a fixation outside, points fine", "POST", "/api/images/{id}/segment", R"({"x":96,"y":24,"inside":[[30,30]]})",
         422, "point 96,24 is outside the 96x72 image", false},
        {"GET on the points", "GET", "/api/images/{id}/regions/1/points", "", 405, "use POST", true},
        {"POST on the last point", "POST", "/api/images/{id}/regions/1/points/last", "{}", 405, "use DELETE", true},
    };
    for (const Refused& k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = k.path;
        const size_t at = path.find("{id}");
        if (at != std::string::npos)
            path.replace(at, 4, id);
        httplib::Result res = std::string(k.method) == "GET"      ? c.Get(path.c_str())
                              : std::string(k.method) == "DELETE" ? c.Delete(path.c_str())
                                                                  : c.Post(path.c_str(), k.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << res->body;
        const json j = json::parse(res->body, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << res->body;
        EXPECT_EQ(j["error"]["status"], k.status);
        ASSERT_FALSE(k.message.empty());
        const std::string message = j["error"]["message"];
        if (k.partly) {
            EXPECT_NE(message.find(k.message), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, k.message);
        }
    }
    const json described = json::parse(c.Get(("/api/images/" + id).c_str())->body);
    ASSERT_EQ(described["regions"].size(), 2u);
    EXPECT_EQ(described["regions"][0]["inside"], json::array({{30, 30}}));
    EXPECT_EQ(described["regions"][0]["outside"], json::array());
    EXPECT_EQ(described["regions"][0]["contour"], one["contour"]);
    EXPECT_EQ(described["regions"][1]["inside"], json::array());
}

// A region takes at most kMaxPointsPerRegion points: one made with that many refuses one more (409)
// and takes its last back.
TEST(ServePoints, PointsPerRegionAreCapped)
{
    const cv::Mat img = pointScene();
    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(img));
    // that many inside points on the round body (a square of them about its centre)
    json inside = json::array();
    for (size_t i = 0; i < polarcutserve::kMaxPointsPerRegion; ++i)
        inside.push_back({17 + static_cast<int>(i % 15), 17 + static_cast<int>(i / 15)});
    int status = 0;
    const json full = post(c, "/api/images/" + id + "/segment", {{"x", 24}, {"y", 24}, {"inside", inside}}, &status);
    ASSERT_EQ(status, 200) << full.dump().substr(0, 300);
    EXPECT_EQ(full["inside"], inside);
    const std::string points = "/api/images/" + id + "/regions/1/points";
    const json refused = post(c, points, {{"x", 24}, {"y", 36}, {"inside", false}}, &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(refused["error"]["message"], "region 1 has " + std::to_string(polarcutserve::kMaxPointsPerRegion) +
                                               " points already: take some back first");
    const json fewer = takeBack(c, points + "/last", &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(fewer["inside"].size(), polarcutserve::kMaxPointsPerRegion - 1);
    EXPECT_EQ(post(c, points, {{"x", 24}, {"y", 36}, {"inside", true}}, &status)["inside"].size(),
              polarcutserve::kMaxPointsPerRegion);
    EXPECT_EQ(status, 200);
}

// Points sent at once to one region: each answer is the region re-cut with it (200) or a refusal to
// store a cut made from points that changed meanwhile (409); the region kept holds exactly the
// points answered 200 and is the library's region for them.
TEST(ServePoints, PointsAddedAtOnceToOneRegion)
{
    const cv::Mat img = pointScene();
    const LibraryCut library(img);
    ServeOptions o;
    o.jobs = 4;
    LiveServer server(o);
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(img), polarcut::detectorName(o.detector));
    int status = 0;
    ASSERT_EQ(post(c, "/api/images/" + id + "/segment", {{"x", 24}, {"y", 24}}, &status)["number"], 1);
    const std::vector<cv::Point> sent = {{84, 24}, {60, 24}, {20, 30}, {28, 18}, {72, 24}, {30, 28}};
    std::vector<int> statuses(sent.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sent.size(); ++i)
        threads.emplace_back([&, i] {
            httplib::Client own = server.client();
            auto res = own.Post(("/api/images/" + id + "/regions/1/points").c_str(),
                                json({{"x", sent[i].x}, {"y", sent[i].y}, {"inside", true}}).dump(), "application/json");
            statuses[i] = res ? res->status : -1;
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::pair<int, int>> stored;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 409) << statuses[i];
        if (statuses[i] == 200)
            stored.insert({sent[i].x, sent[i].y});
    }
    EXPECT_FALSE(stored.empty());
    const json region = json::parse(c.Get(("/api/images/" + id).c_str())->body)["regions"][0];
    const std::vector<cv::Point> kept = pointsOf(region["inside"]);
    std::set<std::pair<int, int>> keptSet;
    for (const cv::Point& p : kept)
        keptSet.insert({p.x, p.y});
    EXPECT_EQ(keptSet, stored);
    EXPECT_EQ(kept.size(), stored.size());
    const polarcut::Region expected = library.region({24, 24}, kept, {});
    EXPECT_EQ(pointsOf(region["contour"]), expected.contour);
    const cv::Mat served = maskOf(c, id, 1);
    ASSERT_EQ(served.size(), img.size());
    EXPECT_EQ(cv::countNonZero(served != expected.mask), 0);
}

}  // namespace
