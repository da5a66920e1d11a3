// The API of `polarcut serve`, through cpp-httplib's own client against a server started in this
// process on a free loopback port: upload, segment, downloads, the refusals of bad requests with
// their status codes and JSON bodies, the bounded image store, and a bounded load test.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "polarcut/polarcut.h"
#include "fixtures.h"
#include "sceneFromPhoto.h"
#include "serve/httpServer.h"
#include "serve/server.h"
#include "serveTestServer.h"
#include "testUtil.h"

namespace {

using json = nlohmann::json;
using polarcutserve::ServeOptions;
using servetest::LiveServer;
using servetest::pngBytes;
using servetest::uploadReady;

// A small scene: a bright disc and a dark square on a mid-grey, slightly textured background.
cv::Mat scene()
{
    cv::Mat img(72, 96, CV_8UC3, cv::Scalar(120, 120, 120));
    // randn overwrites the whole fill and draws from OpenCV's running generator, so two calls to
    // scene() give images with different noise. A test that compares pixels must keep one image
    // and upload that one.
    cv::randn(img, cv::Scalar(120, 120, 120), cv::Scalar(4, 4, 4));
    // The segment requests below rely on these places: (28, 36) is the centre of the disc, and
    // (72, 36) is the centre of the rectangle, which spans x 60 to 84 and y 20 to 52.
    cv::circle(img, {28, 36}, 16, cv::Scalar(40, 200, 230), cv::FILLED);
    cv::rectangle(img, {60, 20}, {84, 52}, cv::Scalar(60, 30, 20), cv::FILLED);
    return img;
}

// A Middlebury .flo file of `size` holding the flow (u, v) everywhere.
std::string floBytes(cv::Size size, float u, float v)
{
    // The header takes 12 bytes (tag, width, height) and each pixel two 4-byte floats. A 96x72
    // flow has 6912 pixels and so needs 12 + 55296 = 55308 bytes.
    std::string out(12 + static_cast<size_t>(size.area()) * 8, '\0');
    const float tag = 202021.25f;
    const int32_t wh[2] = {size.width, size.height};
    std::memcpy(&out[0], &tag, 4);
    std::memcpy(&out[4], wh, 8);
    for (int i = 0; i < size.area(); ++i) {
        // u and v alternate: pixel 0 has them at bytes 12 and 16, pixel 1 at bytes 20 and 24.
        std::memcpy(&out[12 + 8 * i], &u, 4);
        std::memcpy(&out[16 + 8 * i], &v, 4);
    }
    return out;
}

// Reads the resident set size that Linux reports for this process, which here includes the server
// as well as the clients. std::stol skips the blanks after the colon and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120. Where the entry is absent the result is -1.
long residentKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(ServeApi, UploadSegmentDownloadRemove)
{
    LiveServer server;
    httplib::Client c = server.client();
    const cv::Mat img = scene();
    const std::string id = uploadReady(c, pngBytes(img));

    // the page and the image as the server sees it
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<canvas id=\"overlay\">"), std::string::npos);
    auto back = c.Get(("/api/images/" + id + "/image.png").c_str());
    ASSERT_EQ(back->status, 200);
    const cv::Mat decoded = cv::imdecode(std::vector<unsigned char>(back->body.begin(), back->body.end()), cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(decoded, img, cv::NORM_INF), 0);

    // segment the disc
    auto res = c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x": 28, "y": 36})", "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    const json r = json::parse(res->body);
    EXPECT_TRUE(r["found"].get<bool>());
    EXPECT_EQ(r["number"], 1);
    EXPECT_EQ(r["fixation"], json::array({28, 36}));
    std::vector<cv::Point> contour;
    for (const auto& p : r["contour"])
        contour.emplace_back(p[0].get<int>(), p[1].get<int>());
    ASSERT_GT(contour.size(), 8u);
    EXPECT_GT(cv::pointPolygonTest(contour, cv::Point2f(28, 36), false), 0);
    ASSERT_TRUE(r["area"].is_number_integer());
    EXPECT_NEAR(r["area"].get<double>(), CV_PI * 16 * 16, 0.25 * CV_PI * 16 * 16);
    EXPECT_EQ(r["contour_area"].get<double>(), cv::contourArea(contour));
    EXPECT_GE(r["seconds"]["total"].get<double>(), r["seconds"]["cut"].get<double>());

    // the mask download is the region the command saves for the library's contour at the same
    // point, and `area` its pixel count
    auto mask = c.Get(("/api/images/" + id + "/regions/1/mask.png").c_str());
    ASSERT_EQ(mask->status, 200);
    EXPECT_NE(mask->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    const cv::Mat m = cv::imdecode(std::vector<unsigned char>(mask->body.begin(), mask->body.end()), cv::IMREAD_UNCHANGED);
    const polarcut::Region expected =
        polarcut::segment(polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel)), {28, 36});
    const cv::Mat filled = polarcut::filledRegion(expected.contour, img.size());
    ASSERT_EQ(m.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(m != filled), 0);
    EXPECT_EQ(r["area"].get<long long>(), cv::countNonZero(filled));

    // a second region, the JSON of all, then removal
    res = c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x": 72, "y": 36})", "application/json");
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["number"], 2);
    auto all = c.Get(("/api/images/" + id + "/regions.json").c_str());
    ASSERT_EQ(all->status, 200);
    EXPECT_EQ(json::parse(all->body)["regions"].size(), 2u);
    auto del = c.Delete(("/api/images/" + id + "/regions/1").c_str());
    ASSERT_EQ(del->status, 200);
    const json left = json::parse(del->body)["regions"];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["number"], 2);
    EXPECT_EQ(c.Get(("/api/images/" + id + "/regions/1/mask.png").c_str())->status, 404);

    // the boundary map
    auto map = c.Get(("/api/images/" + id + "/boundary.png").c_str());
    ASSERT_EQ(map->status, 200);
    const cv::Mat bm = cv::imdecode(std::vector<unsigned char>(map->body.begin(), map->body.end()), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(bm.size(), img.size());
}

// The default method (the refinement) gives one region whichever way it is asked for: the
// library, the headless command and the server, on a photo-like scene where the refinement changes
// the plain cut's region (a textured disc whose inner edges stop the plain cut short).
TEST(ServeApi, DefaultMethodGivesTheLibrarysAndTheCommandsRegion)
{
    cv::Mat img;
    testutil::texturedDisc(120, 90, {60, 45}, 25).convertTo(img, CV_8UC3);
    const cv::Point fix(70, 40);

    polarcut::SegmentOptions refined;
    refined.method = polarcut::Method::Refined;
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img));
    const polarcut::Region library = polarcut::segment(b, fix, refined);
    ASSERT_TRUE(library.found);

    LiveServer server;
    httplib::Client c = server.client();
    EXPECT_EQ(json::parse(c.Get("/api/info")->body)["method"], "refined");
    const std::string id = uploadReady(c, pngBytes(img), "cgtg");
    auto res = c.Post(("/api/images/" + id + "/segment").c_str(), json({{"x", fix.x}, {"y", fix.y}}).dump(),
                      "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    auto mask = c.Get(("/api/images/" + id + "/regions/1/mask.png").c_str());
    ASSERT_EQ(mask->status, 200);
    const cv::Mat served = cv::imdecode(std::vector<unsigned char>(mask->body.begin(), mask->body.end()), cv::IMREAD_UNCHANGED);

    testutil::TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("disc.png"), img));
    const auto run = testutil::runProcess({testutil::binPath("polarcut"), dir.file("disc.png"), "--fix", "70,40", "--out",
                                           dir.file("out"), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat command = cv::imread(dir.file("out/disc_region_1.png"), cv::IMREAD_GRAYSCALE);

    ASSERT_EQ(served.size(), img.size());
    ASSERT_EQ(command.size(), img.size());
    EXPECT_EQ(cv::countNonZero(served != library.mask), 0) << "server";
    EXPECT_EQ(cv::countNonZero(command != library.mask), 0) << "command";
    const cv::Mat plain = polarcut::segment(b, fix).mask;
    EXPECT_GT(cv::countNonZero(plain != library.mask), 0) << "the scene is one where the refinement matters";
}

// --resolution: an image of more than two million pixels takes the fast path by default, as in
// the command; full keeps the full-resolution path. The regions are the library's for that budget.
TEST(ServeApi, ResolutionAsTheCommand)
{
    cv::Mat big;
    cv::resize(scene(), big, cv::Size(), 20, 20, cv::INTER_NEAREST);  // 1920x1440
    const cv::Point centre(28 * 20 + 10, 36 * 20 + 10);
    for (polarcut::Resolution resolution : {polarcut::Resolution::Auto, polarcut::Resolution::Full}) {
        ServeOptions o;
        o.method = polarcut::Method::Polar;
        o.resolution = resolution;
        LiveServer server(o);
        httplib::Client c = server.client();
        EXPECT_EQ(json::parse(c.Get("/api/info")->body)["resolution"], polarcut::resolutionName(resolution));
        const std::string id = uploadReady(c, pngBytes(big));
        auto res = c.Post(("/api/images/" + id + "/segment").c_str(),
                          json({{"x", centre.x}, {"y", centre.y}}).dump(), "application/json");
        ASSERT_EQ(res->status, 200) << res->body;
        auto mask = c.Get(("/api/images/" + id + "/regions/1/mask.png").c_str());
        ASSERT_EQ(mask->status, 200);
        const cv::Mat m =
            cv::imdecode(std::vector<unsigned char>(mask->body.begin(), mask->body.end()), cv::IMREAD_UNCHANGED);

        const polarcut::WorkingPixels budget = polarcut::workingPixelsFor(big.size(), resolution);
        EXPECT_EQ(budget.edges > 0, resolution == polarcut::Resolution::Auto);
        polarcut::EdgeOptions eo;
        eo.detector = polarcut::Detector::Sobel;
        eo.workingPixels = budget.edges;
        polarcut::SegmentOptions so;
        so.workingPixels = budget.cut;
        const polarcut::Region expected = polarcut::segment(polarcut::boundary(polarcut::edges(big, eo)), centre, so);
        ASSERT_TRUE(expected.found);
        ASSERT_EQ(m.size(), big.size());
        EXPECT_EQ(cv::countNonZero(m != polarcut::filledRegion(expected.contour, big.size())), 0)
            << polarcut::resolutionName(resolution);
    }
}

TEST(ServeApi, SampleAndFlowCue)
{
    LiveServer server;
    httplib::Client c = server.client();
    auto res = c.Post("/api/sample?edges=sobel", "", "application/octet-stream");
    ASSERT_EQ(res->status, 201) << res->body;
    const json j = json::parse(res->body);
    EXPECT_EQ(j["width"], 320);
    EXPECT_EQ(j["edges"], "sobel");
    // The flow is read from the same directory that LiveServer hands to the server as its data
    // directory, so it belongs to the sample image just requested.
    const std::string flo = testutil::readFile(testutil::binPath("sample.flo"));
    const std::string id = j["id"];
    // the flow cue replaces the maps: the answer says so, and they become ready again with it
    for (int i = 0; i < 6000 && json::parse(c.Get(("/api/images/" + id).c_str())->body)["state"] != "ready"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res = c.Post(("/api/images/" + id + "/flow").c_str(), flo, "application/octet-stream");
    // 202 means the flow was accepted while the new maps are still to come. The second wait is
    // therefore needed before segmenting, or the region could not be counted on to reflect the
    // cue.
    ASSERT_EQ(res->status, 202) << res->body;
    EXPECT_TRUE(json::parse(res->body)["flow"].get<bool>());
    for (int i = 0; i < 6000 && json::parse(c.Get(("/api/images/" + id).c_str())->body)["state"] != "ready"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res = c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x": 110, "y": 150})", "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_GT(json::parse(res->body)["area"].get<double>(), 100);
}

// Waits until the maps of image `id` are ready; its description then.
json waitReady(httplib::Client& c, const std::string& id)
{
    // Unlike uploadReady, this also returns when the maps have failed. Callers have to check the
    // state, and can then print the whole description.
    for (int i = 0; i < 6000; ++i) {
        const json j = json::parse(c.Get(("/api/images/" + id).c_str())->body);
        if (j["state"] == "ready" || j["state"] == "failed")
            return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("maps never ready");
}

// The mask of a region answer's contour, filled (as the server's mask download draws it).
cv::Mat contourMask(const json& region, cv::Size size)
{
    // The contour is a list of [x, y] pairs. An empty one leaves the mask all 0, because drawing
    // is skipped.
    std::vector<cv::Point> contour;
    for (const auto& p : region["contour"])
        contour.emplace_back(p[0].get<int>(), p[1].get<int>());
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    if (!contour.empty())
        cv::drawContours(m, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return m;
}

// Camouflage: a disc cut from the same painted texture as its background. In the following frame
// the disc moves by (4, -4) pixels and the background by (0, -1); in the right view the disc has a
// disparity of 8 pixels and the background 3. The second image, uploaded as the next frame or the
// right view, changes the region found round the disc's centre into the library's own region for
// Cues::nextFrame / Cues::right, which matches the disc; the JSON of the image and of each region
// names the cue. With both second images the flow takes precedence, as in the headless command,
// and removing the cues gives back the region without one.
TEST(ServeApi, ASecondImageGivesTheLibrarysRegionWithTheComputedCue)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const cv::Size size(240, 180);
    const cv::Point centre(120, 87), background(219, 132), object(20, 108), discMotion(4, -4), backgroundMotion(0, -1);
    const int radius = 45, discDisparity = 8, backgroundDisparity = 3;
    const cv::Mat first = frametest::camouflageFrame(sky, size, background, centre, radius, object);
    const cv::Mat next = frametest::camouflageFrame(sky, size, background - backgroundMotion, centre + discMotion,
                                                    radius, object - discMotion);
    const cv::Mat right = frametest::camouflageFrame(sky, size, background + cv::Point(backgroundDisparity, 0),
                                                     centre - cv::Point(discDisparity, 0), radius,
                                                     object + cv::Point(discDisparity, 0));
    const cv::Mat disc = frametest::discMask(size, centre, radius);
    const polarcut::EdgeMaps edges = polarcut::edges(first, polarcut::Detector::Sobel);

    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(first));
    const std::string base = "/api/images/" + id;
    const std::string fixation = json{{"x", centre.x}, {"y", centre.y}}.dump();
    auto res = c.Post((base + "/segment").c_str(), fixation, "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    const json plain = json::parse(res->body);
    EXPECT_EQ(plain["cue"], "none");
    const cv::Mat plainMask = contourMask(plain, size);
    const double plainIoU = frametest::iou(plainMask, disc);

    struct Case
    {
        const char* route;
        const char* cue;
        cv::Mat second;
    };
    for (const Case& k : {Case{"next_frame", "next_frame", next}, Case{"right", "right", right}}) {
        SCOPED_TRACE(k.route);
        // a fresh image each time: the cues of one image accumulate
        const std::string kid = uploadReady(c, pngBytes(first));
        const std::string kbase = "/api/images/" + kid;
        res = c.Post((kbase + "/" + k.route).c_str(), pngBytes(k.second), "application/octet-stream");
        ASSERT_EQ(res->status, 202) << res->body;
        EXPECT_EQ(json::parse(res->body)["cue"], k.cue);
        EXPECT_EQ(json::parse(res->body)[k.route], true);
        const json ready = waitReady(c, kid);
        ASSERT_EQ(ready["state"], "ready") << ready.dump();
        EXPECT_EQ(ready["cue"], k.cue);

        res = c.Post((kbase + "/segment").c_str(), fixation, "application/json");
        ASSERT_EQ(res->status, 200) << res->body;
        const json withCue = json::parse(res->body);
        EXPECT_EQ(withCue["cue"], k.cue);
        EXPECT_EQ(json::parse(c.Get((kbase + "/regions.json").c_str())->body)["regions"][0]["cue"], k.cue);

        // the downloaded mask is the library's region with the same second image
        polarcut::Cues cues;
        (std::string(k.route) == "next_frame" ? cues.nextFrame : cues.right) = k.second;
        const polarcut::Region expected = polarcut::segment(polarcut::boundary(edges, cues), centre);
        ASSERT_TRUE(expected.found);
        auto mask = c.Get((kbase + "/regions/" + std::to_string(withCue["number"].get<int>()) + "/mask.png").c_str());
        ASSERT_EQ(mask->status, 200);
        const cv::Mat m =
            cv::imdecode(std::vector<unsigned char>(mask->body.begin(), mask->body.end()), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(m.size(), size);
        const cv::Mat filled = polarcut::filledRegion(expected.contour, size);
        EXPECT_EQ(cv::countNonZero(m != filled), 0);
        EXPECT_EQ(withCue["area"].get<long long>(), cv::countNonZero(filled));

        // ... which differs from the region without the cue, and finds the disc it missed
        const double cueIoU = frametest::iou(m, disc);
        std::printf("%s: IoU with the disc %.3f without a cue, %.3f with it\n", k.route, plainIoU, cueIoU);
        EXPECT_LT(frametest::iou(m, plainMask), 0.8);
        EXPECT_GE(cueIoU, 0.85);
        EXPECT_GT(cueIoU, plainIoU + 0.2);
    }

    // both second images: the flow is used and the answer says the right view is not
    res = c.Post((base + "/right").c_str(), pngBytes(right), "application/octet-stream");
    ASSERT_EQ(res->status, 202) << res->body;
    EXPECT_EQ(json::parse(res->body)["regions"].size(), 0u);  // cut from the map being replaced
    res = c.Post((base + "/next_frame").c_str(), pngBytes(next), "application/octet-stream");
    ASSERT_EQ(res->status, 202) << res->body;
    json both = json::parse(res->body);
    EXPECT_EQ(both["cue"], "next_frame");
    EXPECT_TRUE(both["right"].get<bool>());
    EXPECT_NE(both["note"].get<std::string>().find("right view is not used"), std::string::npos);
    ASSERT_EQ(waitReady(c, id)["state"], "ready");
    res = c.Post((base + "/segment").c_str(), fixation, "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    const json bothRegion = json::parse(res->body);
    EXPECT_EQ(bothRegion["cue"], "next_frame");
    polarcut::Cues flowOnly;
    flowOnly.nextFrame = next;
    const polarcut::Region expectedBoth = polarcut::segment(polarcut::boundary(edges, flowOnly), centre);
    json expectedContour = json::array();
    for (const cv::Point& p : expectedBoth.contour)
        expectedContour.push_back({p.x, p.y});
    EXPECT_EQ(bothRegion["contour"], expectedContour);

    // no cue any more: the region without one again
    res = c.Delete((base + "/cues").c_str());
    ASSERT_EQ(res->status, 202) << res->body;
    EXPECT_EQ(json::parse(res->body)["cue"], "none");
    EXPECT_FALSE(json::parse(res->body)["right"].get<bool>());
    ASSERT_EQ(waitReady(c, id)["state"], "ready");
    res = c.Post((base + "/segment").c_str(), fixation, "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["contour"], plain["contour"]);
    EXPECT_EQ(json::parse(res->body)["cue"], "none");
}

// One refused request and the status it must get. `what` labels the failure message; `body` and
// `type` are sent with POST only, so GET and DELETE rows leave them empty.
struct BadRequest
{
    const char* what;
    const char* method;
    std::string path;  ///< "{id}" stands for a ready image's id
    std::string body;
    const char* type;
    int status;
};

TEST(ServeApi, BadRequestsGetJsonErrorsWithTheirStatus)
{
    ServeOptions o;
    // The limits are set low so that small bodies can exceed them. A body of 2 MiB breaks the
    // limit of 1 MiB, while the plain 400x300 image compresses to far less than that and is
    // refused for its 120,000 pixels. The 96x72 scene, with 6912 pixels, stays within both.
    o.maxUpload = 1 << 20;
    o.maxPixels = 100000;
    LiveServer server(o);
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(scene()));
    const std::string bin = "application/octet-stream", js = "application/json";
    // two more images, one with a flow (.flo) and one with a next frame: the flow is given once
    const cv::Mat shifted = scene()(cv::Rect(1, 0, 95, 72)), sceneSize(72, 96, CV_8UC3, cv::Scalar(9, 9, 9));
    std::string withFlow = uploadReady(c, pngBytes(scene()));
    ASSERT_EQ(c.Post(("/api/images/" + withFlow + "/flow").c_str(), floBytes({96, 72}, 1, 0), bin)->status, 202);
    std::string withNext = uploadReady(c, pngBytes(scene()));
    ASSERT_EQ(c.Post(("/api/images/" + withNext + "/next_frame").c_str(), pngBytes(sceneSize), bin)->status, 202);
    // The statuses separate the kinds of refusal: 400 for content that cannot be used, 404 for
    // something that does not exist, 409 for a second source of flow, 413 for a broken limit and
    // 422 for a well-formed point outside the image. With a width of 96 the last column is 95, so
    // x = 96 is the nearest value that gets 422. A value such as 1e300 gets 400 instead, like a
    // fraction, since it is no usable integer.
    const std::vector<BadRequest> cases = {
        {"oversize body", "POST", "/api/images", std::string(2 << 20, 'x'), "application/octet-stream", 413},
        {"too many pixels", "POST", "/api/images", pngBytes(cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3))),
         "application/octet-stream", 413},
        {"not an image", "POST", "/api/images", "GIF89a but not really", "application/octet-stream", 400},
        {"empty upload", "POST", "/api/images", "", "application/octet-stream", 400},
        {"unknown detector", "POST", "/api/images?edges=canny", pngBytes(scene()), "application/octet-stream", 400},
        {"unknown id", "GET", "/api/images/0123456789abcdef", "", "", 404},
        {"segment unknown id", "POST", "/api/images/nope/segment", R"({"x":1,"y":1})", "application/json", 404},
        {"point outside", "POST", "/api/images/{id}/segment", R"({"x":96,"y":10})", "application/json", 422},
        {"negative point", "POST", "/api/images/{id}/segment", R"({"x":-1,"y":10})", "application/json", 422},
        {"malformed JSON", "POST", "/api/images/{id}/segment", R"({"x":1,"y":)", "application/json", 400},
        {"not an object", "POST", "/api/images/{id}/segment", "[1, 2]", "application/json", 400},
        {"missing y", "POST", "/api/images/{id}/segment", R"({"x":1})", "application/json", 400},
        {"x not a number", "POST", "/api/images/{id}/segment", R"({"x":"1","y":1})", "application/json", 400},
        {"fractional x", "POST", "/api/images/{id}/segment", R"({"x":1.5,"y":1})", "application/json", 400},
        {"huge x", "POST", "/api/images/{id}/segment", R"({"x":1e300,"y":1})", "application/json", 400},
        {"flow of the wrong size", "POST", "/api/images/{id}/flow", testutil::readFile(testutil::binPath("sample.flo")),
         "application/octet-stream", 400},
        {"flow not a .flo", "POST", "/api/images/{id}/flow", "PIEH but short", "application/octet-stream", 400},
        {"next frame of the wrong size", "POST", "/api/images/{id}/next_frame", pngBytes(shifted), "application/octet-stream", 400},
        {"right view of the wrong size", "POST", "/api/images/{id}/right", pngBytes(scene().t()), "application/octet-stream", 400},
        {"next frame not an image", "POST", "/api/images/{id}/next_frame", "GIF89a but not really", "application/octet-stream", 400},
        {"right view not an image", "POST", "/api/images/{id}/right", "\x89PNG\r\n\x1a\n", "application/octet-stream", 400},
        {"empty next frame", "POST", "/api/images/{id}/next_frame", "", "application/octet-stream", 400},
        {"next frame with too many pixels", "POST", "/api/images/{id}/next_frame",
         pngBytes(cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3))), "application/octet-stream", 413},
        {"oversize right view", "POST", "/api/images/{id}/right", std::string(2 << 20, 'x'), "application/octet-stream", 413},
        {"next frame of an unknown id", "POST", "/api/images/0123456789abcdef/next_frame", pngBytes(scene()), "application/octet-stream", 404},
        {"next frame after a flow", "POST", "/api/images/{withFlow}/next_frame", pngBytes(scene()), "application/octet-stream", 409},
        {"flow after a next frame", "POST", "/api/images/{withNext}/flow", floBytes({96, 72}, 1, 0), "application/octet-stream", 409},
        {"cues of an unknown id", "DELETE", "/api/images/nope/cues", "", "", 404},
        {"region not a number", "GET", "/api/images/{id}/regions/one/mask.png", "", "", 404},
        {"region never made", "DELETE", "/api/images/{id}/regions/7", "", "", 404},
        {"no such route", "GET", "/api/nothing", "", "", 404},
        {"a path for a file", "GET", "/../../etc/passwd", "", "", 404},
    };
    for (const BadRequest& b : cases) {
        SCOPED_TRACE(b.what);
        std::string path = b.path;
        // Ids exist only at run time, so the table holds placeholders. A path without one, such as
        // that of an unknown id, goes out as written.
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{id}", id}, {"{withFlow}", withFlow},
                                           {"{withNext}", withNext}}) {
            const size_t at = path.find(name);
            if (at != std::string::npos)
                path.replace(at, name.size(), value);
        }
        httplib::Result res = std::string(b.method) == "GET"    ? c.Get(path.c_str())
                              : std::string(b.method) == "DELETE" ? c.Delete(path.c_str())
                                                                  : c.Post(path.c_str(), b.body, b.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, b.status) << res->body;
        // With exceptions switched off, a body that is not JSON gives a discarded value. The check
        // below then reports the body together with the row's label, instead of an exception
        // ending the test.
        const json j = json::parse(res->body, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << res->body;
        EXPECT_EQ(j["error"]["status"], b.status);
        EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
    }
    // after all that, the image still segments, without a cue, and the refused cues changed nothing
    auto res = c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x":28,"y":36})", js);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["cue"], "none");
    // The two conflicting uploads were refused with 409, and a refusal must leave the earlier cue
    // in place.
    EXPECT_EQ(json::parse(c.Get(("/api/images/" + withFlow).c_str())->body)["cue"], "flow");
    EXPECT_EQ(json::parse(c.Get(("/api/images/" + withNext).c_str())->body)["cue"], "next_frame");
    (void)bin;
}

TEST(ServeApi, KeepsABoundedNumberOfImagesDroppingTheLeastRecentlyUsed)
{
    ServeOptions o;
    o.maxImages = 2;
    LiveServer server(o);
    httplib::Client c = server.client();
    const std::string png = pngBytes(scene());
    const std::string first = uploadReady(c, png);
    const std::string second = uploadReady(c, png);
    // Reading the description counts as a use. Without this request `first` would be the one
    // unused for longest, and the third upload would push it out instead of `second`.
    EXPECT_EQ(c.Get(("/api/images/" + first).c_str())->status, 200);  // first is now the more recent
    const std::string third = uploadReady(c, png);
    EXPECT_EQ(c.Get(("/api/images/" + second).c_str())->status, 404);
    EXPECT_EQ(c.Get(("/api/images/" + first).c_str())->status, 200);
    EXPECT_EQ(c.Get(("/api/images/" + third).c_str())->status, 200);
}

// 200 segmentations from 8 client threads against one image: every answer is the one a lone
// request gets for the same point, and the process's resident memory afterwards stays within
// 100 MB of what it was after the first segmentation.
TEST(ServeApi, LoadOfConcurrentSegmentationsAnswersCorrectlyWithinBoundedMemory)
{
    constexpr int kThreads = 8, kRequests = 200;
    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(scene()));
    const std::string path = "/api/images/" + id + "/segment";
    // The requests cycle through these four points, so each is asked for 50 times and neighbouring
    // requests want different regions. An answer mixed up between threads would then show as a
    // wrong contour.
    const std::vector<cv::Point> points = {{28, 36}, {72, 36}, {30, 30}, {70, 40}};
    std::vector<json> expected;
    for (const cv::Point& p : points) {
        auto res = c.Post(path.c_str(), json{{"x", p.x}, {"y", p.y}}.dump(), "application/json");
        ASSERT_EQ(res->status, 200);
        json j = json::parse(res->body);
        // Only the area and the contour are kept, because the region number and the timings differ
        // from one request to the next.
        expected.push_back({{"area", j["area"]}, {"contour", j["contour"]}});
    }
    // Taken after the lone requests, so the memory that the maps and the first cuts need is
    // already included and only growth under load is measured.
    const long afterFirst = residentKb();

    // The threads only count problems, and the checks follow after the join: an ASSERT inside the
    // lambda would leave just that lambda and not the test.
    std::atomic<int> next{0}, wrong{0}, failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&] {
            // With a client for each thread the requests overlap on separate connections rather
            // than queue on a shared one.
            httplib::Client cc = server.client();
            // `next` hands each index from 0 to 199 to exactly one thread, so a faster thread
            // simply takes more. After a failed request, `continue` still draws the next index.
            for (int i = next++; i < kRequests; i = next++) {
                const cv::Point p = points[i % points.size()];
                auto res = cc.Post(path.c_str(), json{{"x", p.x}, {"y", p.y}}.dump(), "application/json");
                if (!res || res->status != 200) {
                    ++failed;
                    continue;
                }
                const json j = json::parse(res->body);
                if (j["area"] != expected[i % points.size()]["area"] ||
                    j["contour"] != expected[i % points.size()]["contour"])
                    ++wrong;
            }
        });
    // The lambdas hold references to local variables, so all threads must end before the counters
    // are read and before the test returns.
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
    const json all = json::parse(c.Get(("/api/images/" + id + "/regions.json").c_str())->body);
    // Every segmentation adds a region, even for a point asked for before: 200 from the threads
    // and 4 from the lone requests make 204. A lower count would mean that regions were lost
    // between threads.
    EXPECT_EQ(all["regions"].size(), static_cast<size_t>(kRequests + points.size()));
    const long after = residentKb();
    std::printf("resident memory: %ld kB after the first segmentation, %ld kB after %d more\n", afterFirst, after,
                kRequests);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in a quarantine of 256 MB to catch late uses: resident
    // memory then says nothing about the server's own, and only the answers are checked.
#else
    EXPECT_LT(after - afterFirst, 100 * 1024) << "resident " << afterFirst << " kB -> " << after << " kB";
#endif
}


// ---- on the wire: what cpp-httplib's client never sends ------------------------------------------

// A raw connection to 127.0.0.1:`port`.
class Wire
{
public:
    explicit Wire(int port, const char* address = "127.0.0.1") : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Wire() { close(fd_); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    /// Sends `bytes`; false when the server has closed the connection.
    bool send(const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    void halfClose() { shutdown(fd_, SHUT_WR); }

    struct Answer
    {
        int status = -1;  ///< -1: no whole answer within the time allowed
        std::string head;
        std::string body;
    };
    /// The next final answer (a 100 Continue skipped), read within `seconds`.
    Answer answer(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        Answer a;
        for (;;) {
            const size_t headEnd = buffer_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = buffer_.substr(0, headEnd + 2);
                if (head.rfind("HTTP/1.1 100", 0) == 0) {
                    buffer_.erase(0, headEnd + 4);
                    continue;
                }
                const size_t at = head.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
                if (buffer_.size() >= headEnd + 4 + length) {
                    a.status = std::stoi(head.substr(9, 3));
                    a.head = head;
                    a.body = buffer_.substr(headEnd + 4, length);
                    buffer_.erase(0, headEnd + 4 + length);
                    return a;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return a;
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return a;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// A request as bytes: `headers` are extra lines ("Name: value\r\n" each); Content-Length is added
// for a body unless `headers` frame it themselves.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& headers = "", const std::string& body = "", bool withLength = true)
{
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers;
    if (withLength && (!body.empty() || method == "POST"))
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string multipart(const std::vector<std::string>& files)
{
    std::string body;
    for (size_t i = 0; i < files.size(); ++i)
        body += "--polarcutXYZ\r\nContent-Disposition: form-data; name=\"file" + std::to_string(i) +
                "\"; filename=\"photo" + std::to_string(i) + ".png\"\r\nContent-Type: image/png\r\n\r\n" + files[i] +
                "\r\n";
    return body + "--polarcutXYZ--\r\n";
}

struct WireCase
{
    const char* what;
    std::string bytes;      ///< "{id}": a ready image with one region
    bool halfClose;         ///< the client shuts down its sending side after the request
    double within;          ///< seconds the answer may take
    int status;
    const char* message;    ///< in the error's message; "" for an answer that is not an error
    const char* header;     ///< a line the answer's head holds, or ""
};

// Requests as a hostile page, a new user's curl and odd clients send them, on a raw connection:
// each gets its status and message, the refusals of a request's framing at once without waiting
// for a body, and none of the refused ones changes the image and region they aim at.
TEST(ServeApi, RequestsOnTheWireGetTheirAnswer)
{
    ServeOptions o;
    o.maxImages = 20;  // room for every image the rows upload, in use or not
    LiveServer server(o);
    httplib::Client c = server.client();
    const std::string png = pngBytes(scene());
    ASSERT_GT(png.size(), 8192u);  // more than cpp-httplib's limit for a form-encoded body
    const std::string id = uploadReady(c, png);
    ASSERT_EQ(c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x":28,"y":36})", "application/json")->status, 200);
    const std::string port = std::to_string(server.port());
    const std::string host = "127.0.0.1:" + port, evil = "Origin: http://evil.example\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    std::ostringstream hexSize;
    hexSize << std::hex << png.size();
    const std::string form = "Content-Type: multipart/form-data; boundary=polarcutXYZ\r\n";

    const std::vector<WireCase> cases = {
        // the server's own addresses, and another name (DNS rebinding)
        {"Host localhost", request("GET", "/api/info", "localhost:" + port), false, 2, 200, "", ""},
        {"Host [::1]", request("GET", "/api/info", "[::1]:" + port), false, 2, 200, "", ""},
        {"Host of another name", request("GET", "/api/info", "evil.example:" + port), false, 2, 403,
         "not this server's address", ""},
        {"Host with another port", request("GET", "/api/info", "127.0.0.1:1"), false, 2, 403, "not this server's address", ""},
        {"no Host", "GET /api/info HTTP/1.1\r\n\r\n", false, 2, 400, "one Host header", ""},
        // a page of another site changing images, its own page, and no page at all
        {"upload from another site", request("POST", "/api/images", host, evil, png), false, 2, 403, "another site", ""},
        {"sample from another site", request("POST", "/api/sample", host, evil), false, 2, 403, "another site", ""},
        {"removal from another site", request("DELETE", "/api/images/{id}/regions/1", host, evil), false, 2, 403,
         "another site", ""},
        {"image removal from another site", request("DELETE", "/api/images/{id}", host, evil), false, 2, 403,
         "another site", ""},
        {"origin null", request("POST", "/api/sample", host, "Origin: null\r\n"), false, 2, 403, "another site", ""},
        {"reading from another site", request("GET", "/api/info", host, evil), false, 2, 200, "", ""},
        {"sample from its own page", request("POST", "/api/sample", host, "Origin: http://" + host + "\r\n"), false, 30,
         201, "", ""},
        // the body as the image whatever its Content-Type, or the one file of a form
        {"curl --data-binary", request("POST", "/api/images", host, "Content-Type: application/x-www-form-urlencoded\r\n", png),
         false, 30, 201, "", ""},
        {"curl -F file=@photo.png", request("POST", "/api/images", host, form, multipart({png})), false, 30, 201, "", ""},
        {"a form with two files", request("POST", "/api/images", host, form, multipart({png, png})), false, 30, 400,
         "send one file", ""},
        {"a chunked upload", request("POST", "/api/images", host, chunked, hexSize.str() + "\r\n" + png + "\r\n0\r\n\r\n", false),
         false, 30, 201, "", ""},
        // a request and then the client's half-close
        {"GET then half-close", request("GET", "/api/info", host), true, 2, 200, "", ""},
        {"upload then half-close", request("POST", "/api/images", host, "", png), true, 30, 201, "", ""},
        // framing refused at once, no body sent
        {"Content-Length too large", request("POST", "/api/images", host, "Content-Length: 99999999999\r\n", "", false), false,
         2, 413, "more than the server's limit", ""},
        {"too large, expecting 100-continue",
         request("POST", "/api/images", host, "Expect: 100-continue\r\nContent-Length: 99999999999\r\n", "", false), false, 2,
         413, "more than the server's limit", ""},
        {"negative Content-Length", request("POST", "/api/images", host, "Content-Length: -5\r\n", "", false), false, 2, 400,
         "bad Content-Length '-5'", ""},
        {"two different Content-Lengths",
         request("POST", "/api/images", host, "Content-Length: 5\r\nContent-Length: 6\r\n", "", false), false, 2, 400,
         "two different Content-Lengths", ""},
        {"neither Content-Length nor chunked", request("POST", "/api/images", host, "", "", false), false, 2, 411,
         "needs a Content-Length", ""},
        {"another transfer coding", request("POST", "/api/images", host, "Transfer-Encoding: gzip\r\n", "", false), false, 2,
         501, "not supported", ""},
        // a method a path does not take
        {"PUT on the info", request("PUT", "/api/info", host, "", "x"), false, 2, 405, "use GET, HEAD", "Allow: GET, HEAD"},
        {"GET on segment", request("GET", "/api/images/{id}/segment", host), false, 2, 405, "use POST", "Allow: POST"},
        {"POST on an image", request("POST", "/api/images/{id}", host, "", "x"), false, 2, 405, "use DELETE, GET, HEAD",
         "Allow: DELETE, GET, HEAD"},
        {"a path of no route", request("GET", "/api/nothing", host), false, 2, 404, "no such resource", ""},
    };
    for (const WireCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = k.bytes;
        for (size_t at; (at = bytes.find("{id}")) != std::string::npos;)
            bytes.replace(at, 4, id);
        Wire wire(server.port());
        const auto start = std::chrono::steady_clock::now();
        wire.send(bytes);
        if (k.halfClose)
            wire.halfClose();
        const Wire::Answer a = wire.answer(k.within);
        ASSERT_EQ(a.status, k.status) << "after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                                      << " s: " << a.head << a.body;
        const json j = json::parse(a.body, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << a.body;
        if (*k.message) {
            EXPECT_NE(j["error"]["message"].get<std::string>().find(k.message), std::string::npos) << a.body;
        } else {
            EXPECT_FALSE(j.contains("error")) << a.body;
        }
        if (*k.header) {
            EXPECT_NE(a.head.find(std::string("\r\n") + k.header + "\r\n"), std::string::npos) << a.head;
        }
    }

    // what the refused requests aimed at is kept
    const json kept = json::parse(c.Get(("/api/images/" + id).c_str())->body);
    EXPECT_EQ(kept["state"], "ready");
    EXPECT_EQ(kept["regions"].size(), 1u);
}

// The Host a server takes: its loopback names and the --host given; for a wildcard --host, also
// every address of this machine and its host name. Tried on a server of --host 127.0.0.2 (a
// loopback address); the wildcard's set is checked against the machine's own list.
TEST(ServeApi, HostIsTheServersOwnAddress)
{
    ServeOptions o;
    o.host = "127.0.0.2";
    o.port = 0;
    o.quiet = true;
    polarcutserve::Server server(o);
    ASSERT_TRUE(server.bind()) << server.bindError();
    std::thread serving([&] { server.run(); });
    const std::string port = std::to_string(server.port());
    struct Case
    {
        std::string host;
        int status;
    };
    for (const Case& k : {Case{"127.0.0.2:" + port, 200}, Case{"LOCALHOST:" + port, 200}, Case{"127.0.0.1:" + port, 200},
                          Case{"127.0.0.3:" + port, 403}, Case{"127.0.0.2", 403}, Case{"127.0.0.2:" + port + "0", 403}}) {
        SCOPED_TRACE(k.host);
        Wire wire(server.port(), "127.0.0.2");
        wire.send(request("GET", "/api/info", k.host));
        EXPECT_EQ(wire.answer(5).status, k.status);
    }
    server.stop();
    serving.join();

    char name[256] = "";
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::string hostName = name;
    std::transform(hostName.begin(), hostName.end(), hostName.begin(), ::tolower);
    const std::set<std::string> wildcard = polarcutserve::serverAddresses("0.0.0.0", 8123, true);
    const std::set<std::string> fixed = polarcutserve::serverAddresses("192.0.2.7", 8123, false);
    EXPECT_EQ(wildcard.count(hostName + ":8123"), 1u);
    EXPECT_EQ(wildcard.count("127.0.0.1:8123"), 1u);
    EXPECT_EQ(fixed, (std::set<std::string>{"127.0.0.1:8123", "localhost:8123", "[::1]:8123", "192.0.2.7:8123"}));
    EXPECT_EQ(polarcutserve::serverAddresses("::1", 80, false).count("[::1]"), 1u);
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            EXPECT_EQ(wildcard.count(std::string(text) + ":8123"), 1u) << text;
        }
    freeifaddrs(list);
}

// Two servers on one port: the second is refused, in process and as the command, with its reason.
TEST(ServeApi, APortInUseIsRefused)
{
    LiveServer first;
    ServeOptions o;
    o.port = first.port();
    o.quiet = true;
    polarcutserve::Server second(o);
    EXPECT_FALSE(second.bind());
    EXPECT_NE(second.bindError().find("is in use"), std::string::npos) << second.bindError();

    const testutil::ProcResult r = testutil::runProcess(
        {testutil::binPath("polarcut"), "serve", "--port", std::to_string(first.port()), "--quiet"}, "", 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1 port " + std::to_string(first.port()) + ": port " +
                         std::to_string(first.port()) + " is in use"),
              std::string::npos)
        << r.err;
    // the first still answers
    EXPECT_EQ(first.client().Get("/api/info")->status, 200);
}

// 64 connections sending their request a byte a second for four seconds, then closing: another
// client's requests are answered meanwhile, each well within 5 s.
TEST(ServeApi, SlowClientsDoNotHoldUpOthers)
{
    constexpr int kSlow = 64, kSeconds = 4;
    LiveServer server;
    std::vector<std::unique_ptr<Wire>> slow;
    for (int i = 0; i < kSlow; ++i)
        slow.push_back(std::make_unique<Wire>(server.port()));
    const std::string bytes = request("GET", "/api/info", "127.0.0.1:" + std::to_string(server.port()));
    std::thread trickle([&] {
        for (int s = 0; s < kSeconds; ++s) {
            for (auto& w : slow)
                w->send(bytes.substr(static_cast<size_t>(s), 1));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    httplib::Client c = server.client();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto res = c.Get("/api/info");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_LT(took, 5.0);
    }
    trickle.join();
}

// The limits of a head (16384 bytes) and of a chunk's size line (as long) on the wire: a head of
// the limit whose blank line arrives in two pieces is answered (it was refused 431 when the cut
// fell inside that line), a size line beyond the limit sent at once is refused as a malformed
// chunked body (it was taken, and refused only when it arrived in pieces).
TEST(ServeApi, LimitsOfAHeadAndAChunkLineHoldHoweverTheBytesArrive)
{
    constexpr size_t kLimit = 16384;
    LiveServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    std::string head = request("GET", "/api/info", host, "X-Pad: ");
    head.resize(head.size() - 2);  // its blank line
    head.append(kLimit - head.size(), 'x');
    for (size_t inLine : {1, 2, 3}) {
        SCOPED_TRACE(inLine);
        Wire wire(server.port());
        const std::string bytes = head + "\r\n\r\n";
        ASSERT_TRUE(wire.send(bytes.substr(0, kLimit + inLine)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(wire.send(bytes.substr(kLimit + inLine)));
        const Wire::Answer a = wire.answer(5);
        EXPECT_EQ(a.status, 200) << a.head << a.body;
    }
    {
        Wire wire(server.port());
        wire.send(request("GET", "/api/info", host, "X-Pad: " + std::string(kLimit, 'x') + "\r\n"));
        EXPECT_EQ(wire.answer(5).status, 431);
    }
    Wire wire(server.port());
    wire.send(request("POST", "/api/images", host, "Transfer-Encoding: chunked\r\n",
                      "3;" + std::string(kLimit, 'x') + "\r\nabc\r\n0\r\n\r\n", false));
    const Wire::Answer a = wire.answer(5);
    EXPECT_EQ(a.status, 400) << a.head << a.body;
    EXPECT_NE(a.body.find("malformed chunked body"), std::string::npos) << a.body;
}

// DELETE /api/images/ID/cues on an image without cues changes nothing: 200, its maps ready, its
// regions kept.
TEST(ServeApi, RemovingNoCueKeepsTheMapsAndRegions)
{
    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, pngBytes(scene()));
    ASSERT_EQ(c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x":28,"y":36})", "application/json")->status, 200);
    auto res = c.Delete(("/api/images/" + id + "/cues").c_str());
    ASSERT_EQ(res->status, 200) << res->body;
    const json j = json::parse(res->body);
    EXPECT_EQ(j["state"], "ready");
    EXPECT_EQ(j["regions"].size(), 1u);
    EXPECT_EQ(c.Get(("/api/images/" + id + "/boundary.png").c_str())->status, 200);
    EXPECT_EQ(json::parse(c.Get(("/api/images/" + id).c_str())->body)["regions"].size(), 1u);
}

// With room for two images, two whose maps are queued or computing are in use: a third upload is
// refused (503) and neither is dropped; removing one (DELETE /api/images/ID) makes room.
TEST(ServeApi, ImagesInUseAreNeverDropped)
{
    ServeOptions o;
    o.maxImages = 2;
    LiveServer server(o);
    httplib::Client c = server.client();
    cv::Mat big;
    cv::resize(scene(), big, cv::Size(1000, 750), 0, 0, cv::INTER_LINEAR);
    const std::string bigPng = pngBytes(big);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto res = c.Post("/api/images?edges=cgtg", bigPng, "application/octet-stream");
        ASSERT_EQ(res->status, 201) << res->body;
        ids.push_back(json::parse(res->body)["id"]);
    }
    // the second waits behind the first, whose texture maps take a second or more
    ASSERT_EQ(json::parse(c.Get(("/api/images/" + ids[1]).c_str())->body)["state"], "queued");
    auto res = c.Post("/api/images?edges=sobel", pngBytes(scene()), "application/octet-stream");
    ASSERT_EQ(res->status, 503) << res->body;
    EXPECT_NE(json::parse(res->body)["error"]["message"].get<std::string>().find("every one is in use"), std::string::npos);
    for (const std::string& id : ids)
        EXPECT_EQ(c.Get(("/api/images/" + id).c_str())->status, 200);

    res = c.Delete(("/api/images/" + ids[0]).c_str());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(c.Get(("/api/images/" + ids[0]).c_str())->status, 404);
    EXPECT_EQ(c.Delete(("/api/images/" + ids[0]).c_str())->status, 404);
    res = c.Post("/api/images?edges=sobel", pngBytes(scene()), "application/octet-stream");
    EXPECT_EQ(res->status, 201) << res->body;
    EXPECT_EQ(c.Get(("/api/images/" + ids[1]).c_str())->status, 200);
    // removed while in use
    EXPECT_EQ(c.Delete(("/api/images/" + ids[1]).c_str())->status, 200);
}

// --max-regions: a segmentation beyond it is refused (409) until a region is removed.
TEST(ServeApi, RegionsPerImageAreCapped)
{
    ServeOptions o;
    o.maxRegions = 2;
    LiveServer server(o);
    httplib::Client c = server.client();
    EXPECT_EQ(json::parse(c.Get("/api/info")->body)["max_regions"], 2);
    const std::string id = uploadReady(c, pngBytes(scene()));
    const std::string path = "/api/images/" + id + "/segment";
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(c.Post(path.c_str(), R"({"x":28,"y":36})", "application/json")->status, 200);
    auto res = c.Post(path.c_str(), R"({"x":72,"y":36})", "application/json");
    ASSERT_EQ(res->status, 409);
    EXPECT_NE(json::parse(res->body)["error"]["message"].get<std::string>().find("--max-regions"), std::string::npos);
    EXPECT_EQ(json::parse(c.Get(("/api/images/" + id).c_str())->body)["regions"].size(), 2u);
    ASSERT_EQ(c.Delete(("/api/images/" + id + "/regions/1").c_str())->status, 200);
    EXPECT_EQ(c.Post(path.c_str(), R"({"x":72,"y":36})", "application/json")->status, 200);
}

// `area` is the command's: on opencv-doc's stuff.jpg at (395,185), with the command's defaults, the
// pixel count of the region the command saves, and `contour_area` the polygon's.
TEST(ServeApi, AreaIsTheCommandsPixelCount)
{
    const std::string photo = "/usr/share/doc/opencv-doc/examples/data/stuff.jpg";
    const std::string bytes = testutil::readFile(photo);
    ASSERT_FALSE(bytes.empty()) << "opencv-doc's stuff.jpg is missing";
    testutil::TempDir dir;
    const testutil::ProcResult r =
        testutil::runProcess({testutil::binPath("polarcut"), photo, "--fix", "395,185", "--out", dir.path(), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json command = json::parse(testutil::readFile(dir.file("stuff_result.json")));
    const json commandRegion = command["fixations"][0];

    LiveServer server;
    httplib::Client c = server.client();
    const std::string id = uploadReady(c, bytes, "cgtg");
    auto res = c.Post(("/api/images/" + id + "/segment").c_str(), R"({"x":395,"y":185})", "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    const json region = json::parse(res->body);
    ASSERT_TRUE(region["area"].is_number_integer());
    EXPECT_EQ(region["area"], commandRegion["area"]);
    EXPECT_EQ(region["area"], 10589);
    std::vector<cv::Point> contour;
    for (const auto& p : region["contour"])
        contour.emplace_back(p[0].get<int>(), p[1].get<int>());
    EXPECT_EQ(region["contour_area"].get<double>(), cv::contourArea(contour));
    const cv::Mat saved = cv::imread(dir.file("stuff_region_1.png"), cv::IMREAD_GRAYSCALE);
    auto mask = c.Get(("/api/images/" + id + "/regions/1/mask.png").c_str());
    const cv::Mat m = cv::imdecode(std::vector<unsigned char>(mask->body.begin(), mask->body.end()), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(m.size(), saved.size());
    EXPECT_EQ(cv::countNonZero(m != saved), 0);
}

// ---- the subcommand -----------------------------------------------------------------------------

TEST(ServeCommand, HelpAndBadOptions)
{
    testutil::ProcResult r = testutil::runProcess({testutil::binPath("polarcut"), "serve", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--host ADDRESS"), std::string::npos);
    EXPECT_NE(r.out.find("--max-regions N     regions kept per image (default " +
                         std::to_string(polarcutserve::kDefaultMaxRegions)),
              std::string::npos)
        << r.out;
    struct Case { std::vector<std::string> args; const char* message; };
    const std::vector<Case> cases = {
        {{"--port", "http"}, "bad --port 'http'"},
        {{"--port", "70000"}, "bad --port '70000'"},
        {{"--edges", "canny"}, "unknown edge detector 'canny'"},
        {{"--method", "grabcut"}, "unknown method 'grabcut': use polar or refined"},
        {{"--resolution", "half"}, "unknown resolution 'half': use auto or full"},
        {{"--bogus"}, "bad option '--bogus'"},
        {{"--max-images", "0"}, "bad --max-images '0': expected a whole number from 1 to 1000"},
        {{"--max-upload", "0"}, "bad --max-upload '0': expected a whole number of at least 1"},
        {{"--max-pixels", "0"}, "bad --max-pixels '0': expected a whole number of at least 1"},
        {{"--max-regions", "0"}, "bad --max-regions '0': expected a whole number from 1 to 100000"},
        {{"--jobs", "0"}, "bad --jobs '0': expected a whole number from 1 to 256"},
        {{"picture.png"}, "serve takes no file"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> argv = {testutil::binPath("polarcut"), "serve"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        r = testutil::runProcess(argv);
        EXPECT_EQ(r.status, 1) << k.message;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    }
}

TEST(ServeCommand, AnImageNamedServeIsReachableAsDotSlashServe)
{
    testutil::TempDir dir;
    // The copy has no extension, so the image must be recognised by its content.
    testutil::writeFile(dir.file("serve"), testutil::readFile(testutil::binPath("sample.png")));
    // The temporary directory is the working directory, so both "./serve" and "out" resolve inside
    // it. As the first argument, plain "serve" would select the subcommand; the leading "./" makes
    // it a file name, and the output takes its name from the file.
    const testutil::ProcResult r = testutil::runProcess(
        {testutil::binPath("polarcut"), "./serve", "--fix", "110,150", "--edges", "sobel", "--out", "out", "--quiet"},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(testutil::readFile(dir.file("out/serve_region_1.png")).empty());
}

}  // namespace
