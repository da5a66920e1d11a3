// The headless command on images from one pixel up to 4000x3000, with every edge detector and
// every cue: each run ends with a region (status 0, its mask written) or with none (status 2 and
// the message naming the fixation), never otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "testUtil.h"

namespace {

using testutil::TempDir;

struct SizeCase
{
    const char* name;
    int width, height;
};
const SizeCase kSizes[] = {{"1by1", 1, 1}, {"2by2", 2, 2}, {"3by3", 3, 3},
                           {"1by9", 1, 9}, {"9by1", 9, 1}, {"5by5", 5, 5}};

// The options that bring in one cue, and the files they name, written into `dir` for an image of
// width x height.
std::vector<std::string> cueArgs(const std::string& cue, const TempDir& dir, int width, int height)
{
    const int pixels = width * height;
    auto lines = [&](const std::string& file, const std::string& line) {
        std::string text;
        for (int i = 0; i < pixels; ++i)
            text += line + "\n";
        testutil::writeFile(dir.file(file), text);
        return dir.file(file);
    };
    if (cue == "flow") {
        std::ofstream out(dir.file("f.flo"), std::ios::binary);
        const float tag = 202021.25f;
        out.write(reinterpret_cast<const char*>(&tag), 4);
        out.write(reinterpret_cast<const char*>(&width), 4);
        out.write(reinterpret_cast<const char*>(&height), 4);
        for (int i = 0; i < pixels; ++i) {
            const float uv[2] = {static_cast<float>(i % width) - width / 2.0f, 0.0f};
            out.write(reinterpret_cast<const char*>(uv), 8);
        }
        return {"--flow", dir.file("f.flo")};
    }
    if (cue == "flow-text")
        return {"--flow-text", lines("f.txt", "1.5 -0.5")};
    if (cue == "disparity")
        return {"--disparity", lines("d.txt", "3")};
    if (cue == "table") {
        cv::imwrite(dir.file("table.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar(30, 40, 50)));
        return {"--table", dir.file("table.png")};
    }
    if (cue == "mask") {
        cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
        mask(cv::Rect(width / 3, height / 3, std::max(1, width / 3), std::max(1, height / 3))).setTo(255);
        cv::imwrite(dir.file("mask.png"), mask);
        return {"--mask", dir.file("mask.png")};
    }
    return {};
}

// A dark image with a bright square over its middle third.
cv::Mat squareScene(int width, int height)
{
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(30, 40, 50));
    img(cv::Rect(width / 3, height / 3, std::max(1, width / 3), std::max(1, height / 3))).setTo(cv::Scalar(200, 210, 220));
    return img;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs polarcut on `img` with the fixation in the middle and checks that it ends with the region
// or with the message that there is none, and that the files say the same. Returns the status and
// the fixation's entry of the JSON result.
std::pair<int, nlohmann::json> runAndCheck(const cv::Mat& img, const std::string& edges, const std::string& cue)
{
    TempDir dir;
    const std::string image = dir.file("scene.png");
    EXPECT_TRUE(cv::imwrite(image, img));
    const int fx = img.cols / 2, fy = img.rows / 2;
    std::vector<std::string> args{testutil::binPath("polarcut"), image, "--fix", std::to_string(fx) + "," + std::to_string(fy),
                                  "--edges", edges, "--out", dir.file("out"), "--quiet"};
    for (const auto& a : cueArgs(cue, dir, img.cols, img.rows))
        args.push_back(a);
    const testutil::ProcResult r = testutil::runProcess(args, "", 300);
    const std::string json = dir.file("out/scene_result.json");
    const std::string region = dir.file("out/scene_region_1.png");
    EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << "\n" << r.err;
    if (r.status != 0 && r.status != 2)
        return {r.status, nlohmann::json()};
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists(dir.file("out/scene_overlay.png")));
    EXPECT_TRUE(exists(dir.file("out/scene_pbBoundary.png")));
    std::ifstream in(json);
    const nlohmann::json j = nlohmann::json::parse(in);
    const bool found = j["fixations"][0]["region"];
    if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(found);
        const cv::Mat mask = cv::imread(region, cv::IMREAD_GRAYSCALE);
        EXPECT_EQ(mask.size(), img.size());
        if (mask.size() == img.size()) {
            EXPECT_EQ(mask.at<uchar>(fy, fx), 255) << "the region misses the fixation";
        }
    } else {
        EXPECT_EQ(r.err, "");  // --quiet: the status tells
        EXPECT_FALSE(found);
        EXPECT_FALSE(exists(region));
    }
    return {r.status, j["fixations"][0]};
}

// ---- every detector, and every cue (with the fast detector), at every small size ------------

using CommandCase = std::tuple<SizeCase, std::string, std::string>;

class CommandEdgeSizes : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(CommandEdgeSizes, EndsWithTheRegionOrSaysThereIsNone)
{
    const auto& [size, edges, cue] = GetParam();
    runAndCheck(squareScene(size.width, size.height), edges, cue);
}

std::string commandCaseName(const ::testing::TestParamInfo<CommandCase>& info)
{
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) + "_" +
                       (std::get<2>(info.param).empty() ? "nocue" : std::get<2>(info.param));
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Detectors, CommandEdgeSizes,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Values("cgtg", "bg", "sobel"),
                                            ::testing::Values("")),
                         commandCaseName);
INSTANTIATE_TEST_SUITE_P(Cues, CommandEdgeSizes,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Values("sobel"),
                                            ::testing::Values("flow", "flow-text", "disparity", "table", "mask")),
                         commandCaseName);

// ---- a large image --------------------------------------------------------------------------

// 4000x3000 with a bright 1333x1000 square in the middle: the fast detector finds its edges and
// the region around the middle is the square, to within a few pixels.
TEST(CommandLargeImage, FourThousandByThreeThousandGivesTheSquare)
{
    constexpr int kSlack = 20;
    const auto [status, fix] = runAndCheck(squareScene(4000, 3000), "sobel", "");
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(fix["bbox"]["x"].get<int>(), 1333, kSlack);
    EXPECT_NEAR(fix["bbox"]["y"].get<int>(), 1000, kSlack);
    EXPECT_NEAR(fix["bbox"]["width"].get<int>(), 1333, 2 * kSlack);
    EXPECT_NEAR(fix["bbox"]["height"].get<int>(), 1000, 2 * kSlack);
}

}  // namespace
