// The table of inside and outside points every front end is tested on (tests/data/points): one
// scene and its cases, each a fixation with its points and the refusal expected, if any.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace testutil {

/// One line of tests/data/points/cases.tsv.
struct PointCase
{
    std::string name;
    cv::Point fixation;
    std::vector<cv::Point> inside, outside;
    std::string error;  ///< the library's refusal, empty when the points are met
};

/// Points written "x y;x y", or "-" for none; throws std::runtime_error for anything else.
std::vector<cv::Point> pointList(const std::string& text);

/// The cases of tests/data/points/cases.tsv; throws std::runtime_error for a malformed line.
std::vector<PointCase> readPointCases();

/// tests/data/points/scene.png, 8-bit B, G, R.
cv::Mat pointScene();

/// The path of tests/data/points/scene.png.
std::string pointScenePath();

}  // namespace testutil
