// Quality from a point on eight rows of the development set kept in tests/data/quality (images
// with true masks; cases.tsv, meta.tsv): all three difficulty groups, centred and off-centre
// fixations, four rows where the plain polar cut's IoU is below 0.5. The mean F of each method
// must not fall more than 0.01 below the figure measured when the rows were chosen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "pipeline.h"
#include "testUtil.h"

namespace {

// Mean F over the eight rows when the test was written.
constexpr double kPolarMeanF = 0.647;
constexpr double kRefinedMeanF = 0.834;
constexpr double kSlack = 0.01;

struct Row
{
    std::string id, name, kind;
    cv::Point fix;
};

std::vector<Row> readRows(const std::string& dir)
{
    std::ifstream in(dir + "/cases.tsv");
    std::string line;
    std::getline(in, line);  // header: name width height fix_x fix_y kind
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Row r;
        int w = 0, h = 0;
        f >> r.name >> w >> h >> r.fix.x >> r.fix.y >> r.kind;
        r.id = r.name + (r.kind == "composite-offcentre" ? "_off" : "");
        rows.push_back(r);
    }
    return rows;
}

TEST(DevRows, MeanFOfBothMethodsHolds)
{
    const std::string dir = testutil::sourcePath("tests/data/quality");
    const auto rows = readRows(dir);
    ASSERT_EQ(rows.size(), 8u);
    double polarF = 0, refinedF = 0;
    int polarBelowHalf = 0;
    for (const auto& r : rows) {
        const cv::Mat img = cv::imread(dir + "/" + r.name + ".png", cv::IMREAD_COLOR);
        const cv::Mat truth = cv::imread(dir + "/" + r.name + "_gt.png", cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(img.empty()) << r.name;
        ASSERT_EQ(truth.size(), img.size()) << r.name;
        const auto s = qualitytest::polarCut(img, r.fix);
        const auto p = qualitytest::score(s.polar, truth), q = qualitytest::score(s.refined, truth);
        std::printf("%-8s polar F %.3f IoU %.3f   refined F %.3f IoU %.3f\n", r.id.c_str(), p.F, p.IoU, q.F, q.IoU);
        polarF += p.F / rows.size();
        refinedF += q.F / rows.size();
        polarBelowHalf += p.IoU < 0.5;
    }
    std::printf("mean F: polar %.3f, refined %.3f\n", polarF, refinedF);
    EXPECT_GE(polarBelowHalf, 3) << "the rows no longer hold the plain cut's failures";
    EXPECT_GE(polarF, kPolarMeanF - kSlack);
    EXPECT_GE(refinedF, kRefinedMeanF - kSlack);
}

}  // namespace
