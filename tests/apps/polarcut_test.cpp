// The headless command, run as a program: the bundled sample, several fixations, the JSON it
// writes, and every kind of bad input (one line, status 1, nothing written).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>

#include "polarcut/polarcut.h"
#include "commandRun.h"
#include "testUtil.h"

namespace {

using testutil::binPath;
using testutil::runProcess;
using testutil::TempDir;

using commandtest::listDir;
using commandtest::polarcut;
using commandtest::readJson;

// With no image and no fixation on the command line, the command falls back to its bundled sample
// and one built-in fixation; the JSON is what shows that the fixation was (110,150).
TEST(Polarcut, BundledSampleGivesTheCup)
{
    TempDir dir;
    // Two levels that nothing here creates, so the command has to make the parent folder as well
    // as the last one.
    const std::string out = dir.file("out/nested");
    const auto r = polarcut({"--out", out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // The whole listing is compared, so a missing file and a stray extra one both fail. Vector
    // equality also depends on order, so the names stand here in ascending order.
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"sample_overlay.png", "sample_pbBoundary.png",
                                                      "sample_region_1.png", "sample_result.json"}));

    const nlohmann::json j = readJson(out + "/sample_result.json");
    EXPECT_EQ(j["image"]["width"], 320);
    EXPECT_EQ(j["image"]["height"], 240);
    EXPECT_EQ(j["parameters"]["edges"], "cgtg");
    // The size is asserted, not just expected, because j is const: operator[] on a const json
    // inserts nothing, and an index or key that is absent is undefined behaviour.
    ASSERT_EQ(j["fixations"].size(), 1u);
    const auto& f = j["fixations"][0];
    EXPECT_EQ(f["point"], nlohmann::json({110, 150}));
    ASSERT_EQ(f["region"], true);
    std::vector<cv::Point> contour;
    for (const auto& p : f["contour"])
        contour.emplace_back(p[0].get<int>(), p[1].get<int>());
    // Without distance measuring the result is +1 inside, 0 on the contour and -1 outside, so a
    // fixation lying exactly on the contour fails too.
    EXPECT_GT(cv::pointPolygonTest(contour, cv::Point2f(110, 150), false), 0);
    EXPECT_GT(f["area"].get<double>(), 1000.0);
    for (const char* stage : {"edges", "cues", "boundary", "segmentation"})
        EXPECT_GE(j["seconds"][stage].get<double>(), 0.0) << stage;

    // the cup: its drawn ellipse has half-axes 38 and 52 around (110, 150)
    const cv::Mat mask = cv::imread(out + "/sample_region_1.png", cv::IMREAD_UNCHANGED);
    // The at<uchar> reads below take the pixels as single bytes, which holds only for one 8-bit
    // channel; IMREAD_UNCHANGED keeps the channels as they are in the file.
    ASSERT_EQ(mask.type(), CV_8UC1);
    // at() takes row then column, so this is the point x = 110, y = 150. The ellipse spans columns
    // 72 to 148 on its middle row, which puts columns 20 and 240 of the next two checks well to
    // either side.
    EXPECT_EQ(mask.at<uchar>(150, 110), 255);
    EXPECT_EQ(mask.at<uchar>(150, 20), 0);
    EXPECT_EQ(mask.at<uchar>(150, 240), 0);
    // An ellipse's area is pi times its half-axes, here about 6208 pixels; with the 10% tolerance
    // any count from about 5587 to 6829 passes.
    EXPECT_NEAR(cv::countNonZero(mask), CV_PI * 38 * 52, 0.1 * CV_PI * 38 * 52);
}

TEST(Polarcut, TwoFixationsWithCuesGiveTwoMasks)
{
    TempDir dir;
    const std::string fixFile = dir.file("fix.txt");
    // One fixation followed by a blank line: the blank one must not count as a point, or the run
    // would report three fixations instead of two.
    testutil::writeFile(fixFile, "240 170\n\n");
    const auto r = polarcut({binPath("sample.png"), "--fix", "110,150", "--fix-file", fixFile, "--flow",
                             binPath("sample.flo"), "--table", binPath("sample_table.png"), "--edges", "bg",
                             "--out", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --quiet the summary goes to standard error even on success. The match stops after
    // the colon, so the text that follows it is left open.
    EXPECT_NE(r.err.find("polarcut: segmented 2 fixations, 2 with a region: "), std::string::npos) << r.err;
    const nlohmann::json j = readJson(dir.file("sample_result.json"));
    EXPECT_EQ(j["parameters"]["edges"], "bg");
    EXPECT_EQ(j["parameters"]["cues"]["flow"]["path"], binPath("sample.flo"));
    EXPECT_EQ(j["parameters"]["cues"]["table"]["path"], binPath("sample_table.png"));
    ASSERT_EQ(j["fixations"].size(), 2u);
    // Masks are numbered in fixation order: the --fix point, given first, is 1 and the file's
    // point is 2. Each mask is then probed at both points, so swapped or merged regions fail.
    const cv::Mat cup = cv::imread(dir.file("sample_region_1.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat box = cv::imread(dir.file("sample_region_2.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(cup.empty());
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(cup.at<uchar>(150, 110), 255);
    EXPECT_EQ(cup.at<uchar>(170, 240), 0);
    EXPECT_EQ(box.at<uchar>(170, 240), 255);
    EXPECT_EQ(box.at<uchar>(150, 110), 0);
    // The mask is recorded by its bare file name, without the output folder, whereas the cue paths
    // above are recorded exactly as they were passed in.
    EXPECT_EQ(j["fixations"][1]["mask"]["path"], "sample_region_2.png");
}

// A fixation file may hold "X Y" or "X,Y" lines (white space around the comma too), '#' comments
// and blank lines, and may begin with a UTF-8 byte-order mark.
TEST(Polarcut, FixFileTakesBothSeparatorsCommentsAndAByteOrderMark)
{
    TempDir dir;
    // Every pixel has the same colour, so there are no edges to find; this test is about parsing
    // the points, not about the regions.
    cv::imwrite(dir.file("small.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(9, 9, 9)));
    const std::string fixFile = dir.file("fix.txt");
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows
    // it, and the "10" would become part of the escape. The last line has a tab as its separator
    // and ends in CR LF, so a trailing carriage return has to be tolerated as well.
    testutil::writeFile(fixFile, "\xEF\xBB\xBF" "10 20\n# a comment line\n11,21\n  12 , 22  # the third\n\n13\t23\r\n");
    const auto r = polarcut({dir.file("small.png"), "--fix-file", fixFile, "--edges", "sobel", "--method", "polar",
                             "--out", dir.file("out"), "--quiet"});
    // Only status 1, the one for bad input, is ruled out: on a flat image the status need not be
    // 0, but the JSON must still be written.
    ASSERT_NE(r.status, 1) << r.err;
    const nlohmann::json j = readJson(dir.file("out/small_result.json"));
    std::vector<std::pair<int, int>> points;
    for (const auto& f : j["fixations"])
        points.emplace_back(f["point"][0].get<int>(), f["point"][1].get<int>());
    // Four points in file order; the comment line and the blank line must add nothing.
    EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{10, 20}, {11, 21}, {12, 22}, {13, 23}}));
}

// Each fixation stands alone: the region of A is the same whether A comes alone or after B.
TEST(Polarcut, EachFixationIndependentOfTheOthers)
{
    TempDir dir;
    const std::string a = "110,150", b = "240,170";
    // The first element spells out its pair type so that the type of the list can be deduced; the
    // second, a bare braced list, is converted to it. Point A is fixation 1 in the "alone" run and
    // fixation 2 in the "after" run, hence the different file numbers and JSON indexes below.
    for (const auto& [out, fixes] : {std::pair<std::string, std::vector<std::string>>{"alone", {"--fix", a}},
                                     {"after", {"--fix", b, "--fix", a}}}) {
        std::vector<std::string> args{binPath("sample.png"), "--edges", "sobel", "--out", dir.file(out), "--quiet"};
        args.insert(args.end(), fixes.begin(), fixes.end());
        const auto r = polarcut(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const cv::Mat alone = cv::imread(dir.file("alone/sample_region_1.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat after = cv::imread(dir.file("after/sample_region_2.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(alone.empty());
    // cv::norm throws on two arrays of different size, so the sizes are asserted first.
    ASSERT_EQ(alone.size(), after.size());
    // NORM_INF gives the largest absolute difference over the pixels, so 0 means that the masks
    // are identical.
    EXPECT_EQ(cv::norm(alone, after, cv::NORM_INF), 0.0);
    // Two blank masks would be equal as well; this makes sure that the compared region really
    // covers A.
    EXPECT_EQ(alone.at<uchar>(150, 110), 255);
    EXPECT_EQ(readJson(dir.file("alone/sample_result.json"))["fixations"][0]["contour"],
              readJson(dir.file("after/sample_result.json"))["fixations"][1]["contour"]);
}

// --method: the plain polar cut's region or the refined one, each as the library gives it; refined
// by default.
TEST(Polarcut, MethodChoosesThePolarOrTheRefinedRegion)
{
    TempDir dir;
    const cv::Mat img = cv::imread(binPath("sample.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    const cv::Point fix(240, 170);
    // Computed once and shared by the three passes. The detector has to be the one passed to the
    // command as --edges, or the two sides would segment different boundaries.
    const polarcut::Boundary b = polarcut::boundary(polarcut::edges(img, polarcut::Detector::Sobel));
    // The empty string stands for a run without --method.
    for (const std::string method : {"polar", "refined", ""}) {
        SCOPED_TRACE(method.empty() ? "default" : method);
        const std::string out = dir.file(method.empty() ? "default" : method);
        std::vector<std::string> args{binPath("sample.png"), "--edges", "sobel", "--fix", "240,170", "--out", out, "--quiet"};
        if (!method.empty())
            args.insert(args.end(), {"--method", method});
        const auto r = polarcut(args);
        ASSERT_EQ(r.status, 0) << r.err;
        polarcut::SegmentOptions options;
        // The empty name falls to Refined too, so the third pass checks the default against the
        // same expectation as the explicit "refined".
        options.method = method == "polar" ? polarcut::Method::Polar : polarcut::Method::Refined;
        const polarcut::Region expected = polarcut::segment(b, fix, options);
        ASSERT_TRUE(expected.found);
        const cv::Mat mask = cv::imread(out + "/sample_region_1.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(mask.size(), expected.mask.size());
        // The comparison yields 255 wherever the masks differ and 0 elsewhere, so a count of 0
        // means equality pixel by pixel. It needs equal sizes, which the assertion above ensures.
        EXPECT_EQ(cv::countNonZero(mask != expected.mask), 0);
        EXPECT_EQ(readJson(out + "/sample_result.json")["parameters"]["method"], method.empty() ? "refined" : method);
    }
}

TEST(Polarcut, HelpListsEveryOptionWithItsDefault)
{
    const auto r = polarcut({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* opt : {"--fix X,Y", "--fix-file FILE", "--edges NAME", "--method NAME", "--flow FILE.flo", "--flow-text FILE",
                            "--disparity FILE", "--table IMAGE", "--mask IMAGE", "--out DIR", "--quiet", "--help"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    EXPECT_NE(r.out.find("default cgtg"), std::string::npos);
    EXPECT_NE(r.out.find("default polarcut-out"), std::string::npos);
    // The built-in fixation, the same point that the run without arguments reports in its JSON.
    EXPECT_NE(r.out.find("(110,150)"), std::string::npos);
}

// ---- bad input ---------------------------------------------------------------------------------

struct BadInput
{
    const char* name;
    // Only the first "@" in an argument is replaced. An argument that is exactly "SAMPLE" becomes
    // the path of the bundled image.
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* message;            // expected part of the one line on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadInput; without it a failing case would be printed as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class PolarcutBadInput : public ::testing::TestWithParam<BadInput>
{
};

// Every case gets its own folder with the full set of fixtures, whether it uses them or not, so
// cases cannot affect each other.
TEST_P(PolarcutBadInput, OneLineStatus1NothingWritten)
{
    TempDir dir;
    // fixtures the cases refer to
    cv::imwrite(dir.file("grey.png"), cv::Mat(48, 64, CV_8UC1, cv::Scalar(9)));
    cv::imwrite(dir.file("small.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(9, 9, 9)));
    testutil::writeFile(dir.file("text.png"), "this is not an image\n");
    // a malformed DICOM file (found by the image fuzzer) whose decoder aborts the process
    testutil::writeFile(dir.file("scan.dcm"), testutil::readFile(testutil::sourcePath("fuzz/regressions/dicom-decoder-aborts.dcm")));
    testutil::writeFile(dir.file("bad-fix.txt"), "10 20\n10;20\n");
    testutil::writeFile(dir.file("two-commas.txt"), "10,20,30\n");
    // In a fixation file a leading "+" marks an inside point and a leading "-" an outside point,
    // each belonging to a fixation line before it.
    testutil::writeFile(dir.file("inside-first.txt"), "+1,1\n10 20\n");
    testutil::writeFile(dir.file("outside-first.txt"), "# the points\n-1 1\n10 20\n");
    testutil::writeFile(dir.file("bad-point.txt"), "10 20\n+1\n");
    testutil::writeFile(dir.file("bad-outside.txt"), "10 20\n-1,2,3\n");
    testutil::writeFile(dir.file("short-flow.txt"), "1 2\n3 4\n");
    testutil::writeFile(dir.file("short-disp.txt"), "1\n2\n");
    // A plain file where a case asks for a folder: nothing can be created beneath it.
    testutil::writeFile(dir.file("a-file"), "x");
    cv::writeOpticalFlow(dir.file("wrong-size.flo"), cv::Mat(10, 10, CV_32FC2, cv::Scalar(1, 1)));

    std::vector<std::string> args;
    // Taken by value because the placeholders are replaced in the copy; the parameter itself is
    // const.
    for (std::string a : GetParam().args) {
        if (a.find('@') != std::string::npos)
            a.replace(a.find('@'), 1, dir.path());
        if (a == "SAMPLE")
            a = binPath("sample.png");
        args.push_back(a);
    }
    // The output folder goes inside the watched folder, so that anything written shows up in the
    // listing. It is appended last, which is why the case with a bare trailing --fix brings its
    // own --out: otherwise "--out" would follow "--fix" and could be taken as its value.
    const bool outGiven = std::find(args.begin(), args.end(), "--out") != args.end();
    if (!outGiven) {
        args.push_back("--out");
        args.push_back(dir.file("out"));
    }
    // Taken after the fixtures are written and just before the run, so a difference can only come
    // from the command.
    const auto before = listDir(dir.path());
    const auto r = polarcut(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    EXPECT_EQ(r.err.rfind("polarcut: ", 0), 0u) << r.err;
    // Exactly one newline: neither a second line nor an unfinished one is accepted.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dir.path()), before) << "files were written";
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. Coordinates count from 0, so x = 64 and y = 48 are the first values outside the
// 64x48 image. Some cases also fix which error wins: outsideWithOnlyAFixFile names a malformed
// file, yet the complaint must be about --outside. insideOutsideTheImage has two fixations and
// must name the second, the one its inside point follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolarcutBadInput,
    ::testing::Values(
        BadInput{"missingImage", {"@/none.png", "--fix", "1,1"}, "cannot read image '"},
        BadInput{"notAnImage", {"@/text.png", "--fix", "1,1"}, "not an image"},
        BadInput{"malformedDicom", {"@/scan.dcm", "--fix", "1,1"}, "not an image"},
        BadInput{"folderAsImage", {"@", "--fix", "1,1"}, "not a file"},
        BadInput{"noFixation", {"@/small.png"}, "no fixation point"},
        BadInput{"fixationOutside", {"@/small.png", "--fix", "64,10"}, "lies outside the 64x48 image"},
        BadInput{"fixationNegative", {"@/small.png", "--fix", "3,-1"}, "lies outside"},
        BadInput{"fixationMalformed", {"@/small.png", "--fix", "3;4"}, "bad fixation point '3;4'"},
        BadInput{"fixationThreeNumbers", {"@/small.png", "--fix", "1,2,3"}, "bad fixation point"},
        BadInput{"fixationNotNumbers", {"@/small.png", "--fix", "a,b"}, "bad fixation point"},
        BadInput{"fixFileMissing", {"@/small.png", "--fix-file", "@/none.txt"}, "cannot read fixation file"},
        BadInput{"fixFileMalformed", {"@/small.png", "--fix-file", "@/bad-fix.txt"}, "line 2: expected \"X Y\""},
        BadInput{"fixFileTwoCommas", {"@/small.png", "--fix-file", "@/two-commas.txt"},
                 "line 1: expected \"X Y\" or \"X,Y\""},
        // correction points: each after the fixation it corrects, written as a fixation is
        BadInput{"insideBeforeAnyFix", {"@/small.png", "--inside", "1,1", "--fix", "2,2"},
                 "--inside 1,1 comes before any --fix: give it after the fixation it corrects"},
        BadInput{"outsideWithOnlyAFixFile", {"@/small.png", "--fix-file", "@/bad-fix.txt", "--outside", "3,4"},
                 "--outside 3,4 comes before any --fix"},
        BadInput{"insideMalformed", {"@/small.png", "--fix", "1,1", "--inside", "1;1"}, "bad inside point '1;1'"},
        BadInput{"outsideOutOfRange", {"@/small.png", "--fix", "1,1", "--outside", "1,99999999999"},
                 "bad outside point '1,99999999999': 99999999999 is out of range"},
        BadInput{"insideOutsideTheImage", {"@/small.png", "--fix", "1,1", "--fix", "2,2", "--inside", "5,48"},
                 "fixation 2: inside point (5,48) lies outside the 64x48 image"},
        BadInput{"fixFileInsideBeforeAnyFixation", {"@/small.png", "--fix", "5,5", "--fix-file", "@/inside-first.txt"},
                 "inside-first.txt', line 1: an inside point before any fixation line"},
        BadInput{"fixFileOutsideBeforeAnyFixation", {"@/small.png", "--fix-file", "@/outside-first.txt"},
                 "outside-first.txt', line 2: an outside point before any fixation line"},
        BadInput{"fixFilePointMalformed", {"@/small.png", "--fix-file", "@/bad-point.txt"},
                 "bad-point.txt', line 2: expected \"+X Y\" or \"+X,Y\""},
        BadInput{"fixFileOutsideThreeNumbers", {"@/small.png", "--fix-file", "@/bad-outside.txt"},
                 "bad-outside.txt', line 2: expected \"-X Y\" or \"-X,Y\""},
        BadInput{"flowWrongSize", {"@/small.png", "--fix", "1,1", "--flow", "@/wrong-size.flo"}, "is 10x10, the image 64x48"},
        BadInput{"flowNotFlo", {"@/small.png", "--fix", "1,1", "--flow", "@/text.png"}, "is not a .flo file"},
        BadInput{"flowMissing", {"@/small.png", "--fix", "1,1", "--flow", "@/none.flo"}, "cannot read flow file"},
        BadInput{"flowTextShort", {"@/small.png", "--fix", "1,1", "--flow-text", "@/short-flow.txt"}, "has 2 lines"},
        BadInput{"disparityShort", {"@/small.png", "--fix", "1,1", "--disparity", "@/short-disp.txt"}, "has 2 lines"},
        BadInput{"tableGrey", {"@/small.png", "--fix", "1,1", "--table", "@/grey.png"}, "8-bit colour image"},
        BadInput{"maskWrongSize", {"SAMPLE", "--fix", "1,1", "--mask", "@/small.png"}, "is 64x48, the image 320x240"},
        BadInput{"outUnderAFile", {"@/small.png", "--fix", "1,1", "--out", "@/a-file/sub"}, "is not a folder"},
        BadInput{"unknownOption", {"@/small.png", "--fix", "1,1", "--colour"}, "bad option '--colour'"},
        // an unknown short option is named as given, with how to pass a file whose name begins with '-'
        BadInput{"imageNamedLikeAnOption", {"-dash.png", "--fix", "10,10"},
                 "unknown option '-dash.png' (see --help; a file whose name begins with '-' is given as ./NAME or after --)"},
        BadInput{"unknownShortOptions", {"@/small.png", "-abc"}, "unknown option '-abc'"},
        BadInput{"optionWithoutValue", {"@/small.png", "--out", "@/out", "--fix"}, "option '--fix' needs a value"},
        BadInput{"unknownMethod", {"@/small.png", "--fix", "1,1", "--method", "grabcut"},
                 "unknown method 'grabcut': use polar or refined"},
        BadInput{"unknownDetector", {"@/small.png", "--fix", "1,1", "--edges", "canny"}, "unknown edge detector 'canny'"},
        BadInput{"twoImages", {"@/small.png", "@/grey.png", "--fix", "1,1"}, "more than one image"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
