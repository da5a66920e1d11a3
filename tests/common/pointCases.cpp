/*
 * Turns a tab-separated table into test cases: a header line is checked first, then each non-empty
 * line is split into six fields, whose point lists go through pointList. A malformed table throws
 * instead of giving fewer cases, so a broken file cannot pass as a short one.
 */
#include "pointCases.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "testUtil.h"

namespace testutil {

std::vector<cv::Point> pointList(const std::string& text)
{
    std::vector<cv::Point> points;
    if (text == "-")
        return points;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ';')) {
        std::istringstream xy(item);
        cv::Point p;
        if (!(xy >> p.x >> p.y))
            throw std::runtime_error("bad point '" + item + "' in cases.tsv");
        points.push_back(p);
    }
    return points;
}

std::vector<PointCase> readPointCases()
{
    std::ifstream in(sourcePath("tests/data/points/cases.tsv"));
    std::string line;
    std::getline(in, line);
    if (line != "name\tfix_x\tfix_y\tinside\toutside\terror")
        throw std::runtime_error("cases.tsv: unexpected header: " + line);
    std::vector<PointCase> cases;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::stringstream fields(line);
        // getline yields no field after a final tab, so an empty last column would count as five
        // fields; the table writes "-" there instead.
        for (std::string v; std::getline(fields, v, '\t');)
            f.push_back(v);
        if (f.size() != 6)
            throw std::runtime_error("cases.tsv: a line of " + std::to_string(f.size()) + " fields: " + line);
        // A line with 10, 20, "12 22;14 24", "-" and "-" after its name gives fixation (10, 20),
        // two inside points, no outside points and an empty error.
        cases.push_back({f[0], {std::stoi(f[1]), std::stoi(f[2])}, pointList(f[3]), pointList(f[4]),
                         f[5] == "-" ? std::string() : f[5]});
    }
    if (cases.empty())
        throw std::runtime_error("cases.tsv holds no case");
    return cases;
}

std::string pointScenePath() { return sourcePath("tests/data/points/scene.png"); }

cv::Mat pointScene() { return cv::imread(pointScenePath(), cv::IMREAD_COLOR); }

}  // namespace testutil
