// The headless command's correction points (--inside and --outside after a --fix, "+X,Y" and
// "-X,Y" lines in a fixation file), run as a program on the shared scene of the points' tests
// (tests/data/points): every case of its table gives the library's region or the library's
// refusal, the JSON lists each fixation's points, the overlay marks them, and each point belongs
// to the fixation before it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "polarcut/polarcut.h"
#include "pointCases.h"
#include "commandRun.h"
#include "testUtil.h"

namespace {

using testutil::binPath;
using testutil::runProcess;
using testutil::TempDir;

using commandtest::listDir;
using commandtest::polarcut;
using commandtest::readJson;

std::string scenePath() { return testutil::pointScenePath(); }

// ---- the shared table of cases -----------------------------------------------------------------

using testutil::PointCase;

std::vector<PointCase> readCases() { return testutil::readPointCases(); }

std::string xy(cv::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// The command-line arguments of one case: its --fix, then its --inside and --outside.
std::vector<std::string> caseFlags(const PointCase& c)
{
    std::vector<std::string> args{"--fix", xy(c.fixation)};
    for (const cv::Point& p : c.inside)
        args.insert(args.end(), {"--inside", xy(p)});
    for (const cv::Point& p : c.outside)
        args.insert(args.end(), {"--outside", xy(p)});
    return args;
}

// The fixation file's lines of one case: the fixation, then its "+" and "-" lines, written in
// the forms the file takes (comma or space, space after the sign).
std::string caseLines(const PointCase& c)
{
    std::string text = std::to_string(c.fixation.x) + " " + std::to_string(c.fixation.y) + "\n";
    for (const cv::Point& p : c.inside)
        text += "+" + xy(p) + "\n";
    for (const cv::Point& p : c.outside)
        text += "- " + std::to_string(p.x) + " " + std::to_string(p.y) + "  # not the object\n";
    return text;
}

nlohmann::json pointsJson(const std::vector<cv::Point>& points)
{
    nlohmann::json list = nlohmann::json::array();
    for (const cv::Point& p : points)
        list.push_back({p.x, p.y});
    return list;
}

// How a run is given its points, and the maps and method it is run with.
struct Way
{
    const char* name;
    bool fixFile;                      // the points in a fixation file, else on the command line
    std::vector<std::string> options;  // besides the image, the points and --out
    const char* detector;              // what the command runs with those options
    polarcut::Method method;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class PolarcutPoints : public ::testing::TestWithParam<Way>
{
};

// Every accepted case of the table, each a fixation of one run (each fixation stands alone),
// gives the mask the library gives for the same fixation and points on the same maps; each
// fixation's JSON lists its points, empty lists for a fixation without any.
TEST_P(PolarcutPoints, EveryCaseGivesTheLibrarysRegion)
{
    const Way& way = GetParam();
    std::vector<PointCase> accepted;
    for (const PointCase& c : readCases())
        if (c.error.empty())
            accepted.push_back(c);
    ASSERT_GE(accepted.size(), 6u);

    TempDir dir;
    std::vector<std::string> args{scenePath(), "--out", dir.file("out"), "--quiet"};
    args.insert(args.end(), way.options.begin(), way.options.end());
    if (way.fixFile) {
        std::string text;
        for (const PointCase& c : accepted)
            text += caseLines(c);
        testutil::writeFile(dir.file("fix.txt"), text);
        args.insert(args.end(), {"--fix-file", dir.file("fix.txt")});
    } else {
        for (const PointCase& c : accepted) {
            const auto flags = caseFlags(c);
            args.insert(args.end(), flags.begin(), flags.end());
        }
    }
    const auto r = polarcut(args);
    ASSERT_NE(r.status, 1) << r.err;
    const nlohmann::json j = readJson(dir.file("out/scene_result.json"));
    ASSERT_EQ(j["fixations"].size(), accepted.size());

    const cv::Mat img = cv::imread(scenePath(), cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::detectorNamed(way.detector)));
    size_t withRegion = 0;
    for (size_t k = 0; k < accepted.size(); ++k) {
        const PointCase& c = accepted[k];
        SCOPED_TRACE(c.name);
        const nlohmann::json& f = j["fixations"][k];
        EXPECT_EQ(f["point"], nlohmann::json({c.fixation.x, c.fixation.y}));
        EXPECT_EQ(f["inside"], pointsJson(c.inside));
        EXPECT_EQ(f["outside"], pointsJson(c.outside));

        polarcut::SegmentOptions options;
        options.method = way.method;
        options.inside = c.inside;
        options.outside = c.outside;
        const polarcut::Region expected = polarcut::segment(b, c.fixation, options);
        ASSERT_EQ(f["region"], expected.found);
        if (!expected.found)
            continue;
        ++withRegion;
        const cv::Mat mask = cv::imread(dir.file("out/scene_region_" + std::to_string(k + 1) + ".png"), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(mask.size(), expected.mask.size());
        EXPECT_EQ(cv::countNonZero(mask != expected.mask), 0);
        EXPECT_EQ(f["area"], cv::countNonZero(mask));
        // the points as the command's mask holds them
        for (const cv::Point& p : c.inside)
            EXPECT_EQ(mask.at<uchar>(p), 255) << "inside point " << p;
        for (const cv::Point& p : c.outside)
            EXPECT_EQ(mask.at<uchar>(p), 0) << "outside point " << p;
    }
    EXPECT_EQ(withRegion, accepted.size());
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PolarcutPoints,
    ::testing::Values(
        // the command's defaults: cgtg edges, the refined method
        Way{"flagsWithTheDefaults", false, {}, "cgtg", polarcut::Method::Refined},
        Way{"fixFileBrightnessPolar", true, {"--edges", "bg", "--method", "polar"}, "bg",
            polarcut::Method::Polar}),
    [](const auto& info) { return std::string(info.param.name); });

// Every refused case of the table is refused by the command in the library's words, named by its
// fixation's number, with status 1 and nothing written, whether its points come on the command
// line or in a fixation file (an accepted fixation before it).

// The library's refusal of a case's points on `b` (empty when it takes them).
std::string libraryRefusal(const polarcut::Boundary& b, const PointCase& c)
{
    polarcut::SegmentOptions options;
    options.inside = c.inside;
    options.outside = c.outside;
    try {
        polarcut::segment(b, c.fixation, options);
    } catch (const polarcut::Error& e) {
        return e.what();
    }
    return "";
}

TEST(PolarcutPointRefusals, InTheLibrarysWordsStatus1NothingWritten)
{
    const cv::Mat img = cv::imread(scenePath(), cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel));
    const PointCase first{"first", cv::Point(40, 56), {}, {}, ""};
    size_t refused = 0;
    for (const PointCase& c : readCases()) {
        if (c.error.empty())
            continue;
        ++refused;
        SCOPED_TRACE(c.name);
        // the library's own refusal
        const std::string libraryText = libraryRefusal(b, c);
        EXPECT_EQ(libraryText, c.error);

        for (const bool fixFile : {false, true}) {
            SCOPED_TRACE(fixFile ? "fixation file" : "command line");
            TempDir dir;
            std::vector<std::string> args{scenePath(), "--out", dir.file("out")};
            if (fixFile) {
                testutil::writeFile(dir.file("fix.txt"), caseLines(first) + caseLines(c));
                args.insert(args.end(), {"--fix-file", dir.file("fix.txt")});
            } else {
                for (const PointCase* one : {&first, &c}) {
                    const auto flags = caseFlags(*one);
                    args.insert(args.end(), flags.begin(), flags.end());
                }
            }
            const auto before = listDir(dir.path());
            const auto r = polarcut(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "polarcut: fixation 2: " + libraryText + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(listDir(dir.path()), before) << "files were written";
        }
    }
    EXPECT_GE(refused, 5u);
}

// Points with more than one fault are refused for the fault the library names first, with the
// points it names.
TEST(PolarcutPointRefusals, SeveralFaultsNamedAsTheLibraryNamesThem)
{
    const cv::Mat img = cv::imread(scenePath(), cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel));
    const std::vector<PointCase> cases = {
        {"insideOffTheImageBeforeOutsideOnTheFixation", {24, 24}, {{30, 30}, {-1, 5}}, {{24, 24}}, ""},
        {"outsideOffTheImageAfterOneOnTheFixation", {24, 24}, {}, {{24, 24}, {96, 0}}, ""},
        {"bothSidesBeforeTouching", {24, 24}, {{50, 50}, {30, 30}}, {{51, 51}, {30, 30}}, ""},
        {"firstTouchingOutsidePoint", {24, 24}, {{50, 50}, {30, 30}}, {{60, 60}, {31, 29}, {51, 49}}, ""},
        {"firstInsidePointItTouches", {24, 24}, {{41, 41}, {40, 40}, {39, 39}}, {{40, 41}}, ""},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string libraryText = libraryRefusal(b, c);
        ASSERT_FALSE(libraryText.empty());
        TempDir dir;
        std::vector<std::string> args{scenePath(), "--out", dir.file("out")};
        const auto flags = caseFlags(c);
        args.insert(args.end(), flags.begin(), flags.end());
        const auto r = polarcut(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "polarcut: fixation 1: " + libraryText + "\n");
    }
}

// A point belongs to the nearest --fix before it, not to the fixations of a --fix-file named
// between them; a "+" or "-" line to the fixation line above it.
TEST(PolarcutPointOwners, EachPointBelongsToTheFixationBeforeIt)
{
    TempDir dir;
    testutil::writeFile(dir.file("fix.txt"), "40 56\n-80,56\n30 30\n+33 33\n+28,28\n");
    const auto r = polarcut({scenePath(), "--fix", "24,24", "--outside", "60,60", "--fix", "70,20", "--fix-file",
                             dir.file("fix.txt"), "--inside", "84,24", "--edges", "sobel", "--method", "polar", "--out",
                             dir.file("out"), "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    const nlohmann::json j = readJson(dir.file("out/scene_result.json"));
    ASSERT_EQ(j["fixations"].size(), 4u);
    const nlohmann::json none = nlohmann::json::array();
    const std::vector<std::tuple<nlohmann::json, nlohmann::json, nlohmann::json>> expected = {
        {{24, 24}, none, {{60, 60}}},
        {{70, 20}, {{84, 24}}, none},
        {{40, 56}, none, {{80, 56}}},
        {{30, 30}, {{33, 33}, {28, 28}}, none},
    };
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const nlohmann::json& f = j["fixations"][k];
        EXPECT_EQ(f["point"], std::get<0>(expected[k]));
        EXPECT_EQ(f["inside"], std::get<1>(expected[k]));
        EXPECT_EQ(f["outside"], std::get<2>(expected[k]));
    }
}

// The overlay marks each inside point with a + and each outside point with a - in its fixation's
// colour, drawn over everything on a black edge: the + has its arms up and down, the - none.
TEST(PolarcutPointMarks, OverlayDrawsAPlusAndAMinusInTheFixationsColour)
{
    TempDir dir;
    const cv::Point inside1(84, 24), outside2(80, 56), outside2b(60, 62);
    const auto r = polarcut({scenePath(), "--fix", "24,24", "--inside", xy(inside1), "--fix", "40,56", "--outside",
                             xy(outside2), "--outside", xy(outside2b), "--edges", "sobel", "--method", "polar", "--out",
                             dir.file("out"), "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    const nlohmann::json j = readJson(dir.file("out/scene_result.json"));
    const cv::Mat overlay = cv::imread(dir.file("out/scene_overlay.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(overlay.size(), cv::Size(96, 72));
    const auto colourOf = [&](size_t k) {
        const std::string hex = j["fixations"][k]["colour"];
        const int rgb = std::stoi(hex.substr(1), nullptr, 16);
        return cv::Vec3b(rgb & 255, (rgb >> 8) & 255, rgb >> 16);
    };
    const cv::Vec3b black(0, 0, 0);
    struct Mark
    {
        cv::Point at;
        size_t fixation;
        bool plus;
    };
    for (const Mark& m : {Mark{inside1, 0, true}, Mark{outside2, 1, false}, Mark{outside2b, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << (m.plus ? "+ at " : "- at ") << m.at);
        const cv::Vec3b colour = colourOf(m.fixation);
        ASSERT_NE(colour, black);
        const auto px = [&](int dx, int dy) { return overlay.at<cv::Vec3b>(m.at + cv::Point(dx, dy)); };
        for (int d = -4; d <= 4; ++d)
            EXPECT_EQ(px(d, 0), colour) << "across, " << d;
        if (m.plus) {
            for (const int d : {-4, -3, -2, -1, 1, 2, 3, 4})
                EXPECT_EQ(px(0, d), colour) << "up and down, " << d;
        } else {
            for (const int d : {-1, 1})
                EXPECT_EQ(px(0, d), black) << "up and down, " << d;
        }
        // the dark edge beside the arms
        EXPECT_EQ(px(-2, -1), black);
        EXPECT_EQ(px(2, 1), black);
    }
    EXPECT_NE(colourOf(0), colourOf(1));
}

}  // namespace
