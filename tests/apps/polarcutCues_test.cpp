// The headless command with cues computed from a second image: --next-frame (flow), --right
// (disparity) and --save-cues. Refusals end with one line and status 1 before anything is
// computed; the saved files hold what the library computes; the JSON says which cue was computed
// and how long it took; and a disc camouflaged in its background's texture is found with the
// computed cue and missed without it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "frames/opticalFlow.h"
#include "frames/stereoDisparity.h"
#include "polarcut/polarcut.h"
#include "sceneFromPhoto.h"
#include "testUtil.h"

namespace {

using testutil::TempDir;

// `args` is taken by value, so putting the program's path in front changes only the local copy.
// The limit is 240 seconds for each run.
testutil::ProcResult polarcut(std::vector<std::string> args)
{
    args.insert(args.begin(), testutil::binPath("polarcut"));
    return testutil::runProcess(args, "", 240);
}

// A set, so the tests compare names whatever order readdir gives them in. A folder that cannot be
// opened gives an empty set, the same as a folder with nothing in it.
std::set<std::string> listDir(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A missing or malformed file makes parse throw, which ends the calling test as a failure.
nlohmann::json readJson(const std::string& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// A 64 x 48 piece of the painted sky, and the same moved 3 pixels to the left (the next frame,
// and the right view of a scene at disparity 3).
struct SmallPair
{
    TempDir dir;
    SmallPair()
    {
        const cv::Mat sky = frametest::skyTexture();
        // A constructor cannot use the ASSERT macros because they return a value, so the check is
        // an EXPECT followed by a plain return. `first` and `second` then stay empty.
        EXPECT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
        if (sky.empty())
            return;
        // Both pieces start at row 60, but the second starts 3 columns further right: sky column
        // 110 is column 10 of `first` and column 7 of `second`.
        first = sky(cv::Rect(100, 60, 64, 48)).clone();
        second = sky(cv::Rect(103, 60, 64, 48)).clone();
        cv::imwrite(file("a.png"), first);
        cv::imwrite(file("b.png"), second);
        cv::Mat grey;
        cv::cvtColor(second, grey, cv::COLOR_BGR2GRAY);
        cv::imwrite(file("b-grey.png"), grey);
        // Width and height swapped: 48 x 64 has as many pixels as 64 x 48, so only a comparison of
        // the two sides tells them apart. The wide one differs by a single column.
        cv::imwrite(file("tall.png"), sky(cv::Rect(100, 60, 48, 64)));
        cv::imwrite(file("wide.png"), sky(cv::Rect(100, 60, 65, 48)));
        // Empty files that merely exist. The refusals that name them concern the choice of options
        // or, for --right, a file that is not an image.
        testutil::writeFile(file("flow.txt"), "");
        testutil::writeFile(file("disp.txt"), "");
        // Made before the command runs, so that a test can first plant files of an earlier run in
        // it.
        mkdir(file("out").c_str(), 0755);
    }
    std::string file(const std::string& n) const { return dir.file(n); }
    cv::Mat first, second;
};

struct Refusal
{
    const char* name;
    // Added after a base command line that is complete by itself, so the refusal comes from these
    // options.
    std::vector<std::string> args;  // "@" stands for the fixtures' folder
    const char* message;            // the whole line after "polarcut: "
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PolarcutCueRefuses : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(PolarcutCueRefuses, OneLineStatus1NothingWritten)
{
    SmallPair fx;
    // Puts the folder's path in place of each "@", in the arguments and in the expected message
    // alike. The search starts again from the front after each replacement, so the path itself
    // must hold no "@".
    auto at = [&](std::string a) {
        for (size_t p; (p = a.find('@')) != std::string::npos;)
            a.replace(p, 1, fx.dir.path());
        return a;
    };
    std::vector<std::string> args = {fx.file("a.png"), "--fix", "30,24", "--edges", "sobel", "--out", fx.file("out")};
    for (const std::string& a : GetParam().args)
        args.push_back(at(a));
    const auto r = polarcut(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The whole stream is compared, so a second line or a missing newline fails as well as a
    // different wording.
    EXPECT_EQ(r.err, "polarcut: " + at(GetParam().message) + "\n");
    EXPECT_TRUE(listDir(fx.file("out")).empty());
}

// Sizes in the messages are width x height. The file x.flo is never written by the fixture: its
// case passes only if the clash of options is reported, not the missing file. Case names become
// test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolarcutCueRefuses,
    ::testing::Values(
        Refusal{"nextFrameOtherSize", {"--next-frame", "@/tall.png"}, "next frame '@/tall.png' is 48x64, the image 64x48"},
        Refusal{"nextFrameOneColumnMore", {"--next-frame", "@/wide.png"}, "next frame '@/wide.png' is 65x48, the image 64x48"},
        Refusal{"rightViewOtherSize", {"--right", "@/tall.png"}, "right view '@/tall.png' is 48x64, the image 64x48"},
        Refusal{"nextFrameMissing", {"--next-frame", "@/none.png"},
                "cannot read next frame '@/none.png': No such file or directory"},
        Refusal{"rightViewNotAnImage", {"--right", "@/flow.txt"}, "cannot decode right view '@/flow.txt': not an image"},
        Refusal{"nextFrameEmptyName", {"--next-frame", ""}, "empty --next-frame: give the following frame's file"},
        Refusal{"rightEmptyName", {"--right", ""}, "empty --right: give the right view's file"},
        Refusal{"nextFrameAndFlow", {"--next-frame", "@/b.png", "--flow", "@/x.flo"},
                "give the flow once: --next-frame computes it, --flow reads it"},
        Refusal{"flowTextAndNextFrame", {"--flow-text", "@/flow.txt", "--next-frame", "@/b.png"},
                "give the flow once: --next-frame computes it, --flow-text reads it"},
        Refusal{"rightAndDisparity", {"--disparity", "@/disp.txt", "--right", "@/b.png"},
                "give the disparity once: --right computes it, --disparity reads it"},
        Refusal{"saveCuesWithoutAComputedCue", {"--save-cues", "--flow-text", "@/flow.txt"},
                "--save-cues writes computed cues: give --next-frame or --right"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolarcutCues, HelpNamesTheOptions)
{
    const auto r = polarcut({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* o : {"--next-frame IMAGE2", "--right IMAGE2", "--save-cues", "NAME_flow.flo",
                          "NAME_disparity.png (16-bit, disparity x 16)"})
        EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

TEST(PolarcutCues, SavedFlowIsTheLibrarysAndTheJsonSaysHowItWasMade)
{
    SmallPair fx;
    const auto r = polarcut({fx.file("a.png"), "--fix", "30,24", "--edges", "sobel", "--next-frame", fx.file("b.png"),
                             "--save-cues", "--out", fx.file("out")});
    // Status 0 (region) and 2 (no region) are both accepted here, because the cue is under test
    // and not the cut. Status 1 would mean that no results are there to read.
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("polarcut: flow from the next frame: "), std::string::npos) << r.err;
    const std::set<std::string> expected = {"a_overlay.png", "a_pbBoundary.png", "a_result.json", "a_flow.flo",
                                            "a_flow.png"};
    std::set<std::string> got = listDir(fx.file("out"));
    // The region's mask is there only when a region was found, so it is taken out before the exact
    // comparison.
    got.erase("a_region_1.png");
    EXPECT_EQ(got, expected);

    const cv::Mat flow = cv::readOpticalFlow(fx.file("out/a_flow.flo"));
    // Must hold before the norm below, which throws when the types differ.
    ASSERT_EQ(flow.type(), CV_32FC2);
    // Exact equality is possible because PNG keeps the frames' pixels and a .flo file keeps the
    // floats without loss.
    EXPECT_EQ(cv::norm(flow, polarcut::opticalFlowFromFrames(fx.first, fx.second), cv::NORM_INF), 0.0);
    const cv::Mat picture = cv::imread(fx.file("out/a_flow.png"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(picture.type(), CV_8UC3);
    EXPECT_EQ(picture.size(), fx.first.size());

    const nlohmann::json j = readJson(fx.file("out/a_result.json"));
    const nlohmann::json& cue = j["parameters"]["cues"]["flow"];
    EXPECT_EQ(cue["next_frame"]["path"], fx.file("b.png"));
    EXPECT_EQ(cue["computed"], "DIS optical flow (OpenCV), preset FAST");
    EXPECT_GE(cue["seconds"].get<double>(), 0.0);
    // Each inner pair of braces builds an object and the outer one an array of two objects. The
    // names are relative to the output folder, while the input's path above is the one given on
    // the command line.
    EXPECT_EQ(cue["files"], nlohmann::json({{{"path", "a_flow.flo"}}, {{"path", "a_flow.png"}}}));
    EXPECT_FALSE(j["parameters"]["cues"].contains("disparity"));
}

TEST(PolarcutCues, SavedDisparityIsTheLibrarysInSixteenths)
{
    SmallPair fx;
    // the grey right view is used as colour, as any image the command reads
    const auto r = polarcut({fx.file("a.png"), "--fix", "30,24", "--edges", "sobel", "--right", fx.file("b-grey.png"),
                             "--save-cues", "--out", fx.file("out")});
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("polarcut: right view '" + fx.file("b-grey.png") + "' is grey: used as colour"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(listDir(fx.file("out")).count("a_disparity_colour.png"));

    // Repeats what the command does with the grey file: one grey channel copied into three equal
    // ones. The expected disparity must come from this image and not from the colour `second`, or
    // the values could differ.
    cv::Mat grey, greyAsColour;
    cv::cvtColor(fx.second, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, greyAsColour, cv::COLOR_GRAY2BGR);
    const cv::Mat d = polarcut::disparityFromStereo(fx.first, greyAsColour);
    cv::Mat sixteenths;
    // Disparity in steps of 1/16 becomes whole numbers: 3 is stored as 48 and 3.0625 as 49.
    // convertTo rounds to the nearest integer and saturates at the type's range.
    d.convertTo(sixteenths, CV_16U, 16.0);
    // Without IMREAD_UNCHANGED the picture would come back as 8-bit colour and the sixteenths
    // would be lost.
    const cv::Mat saved = cv::imread(fx.file("out/a_disparity.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(saved, sixteenths, cv::NORM_INF), 0.0);

    const nlohmann::json j = readJson(fx.file("out/a_result.json"));
    const nlohmann::json& cue = j["parameters"]["cues"]["disparity"];
    EXPECT_EQ(cue["right"]["path"], fx.file("b-grey.png"));
    EXPECT_EQ(cue["computed"], "semi-global block matching (OpenCV StereoSGBM, 3-way), gaps filled");
    EXPECT_GE(cue["seconds"].get<double>(), 0.0);
    EXPECT_EQ(cue["files"], nlohmann::json({{{"path", "a_disparity.png"}}, {{"path", "a_disparity_colour.png"}}}));
}

TEST(PolarcutCues, WithoutSaveCuesNothingMoreIsWrittenAndEarlierCueFilesGo)
{
    SmallPair fx;
    // an earlier run's saved cues of the same name belong to the set a new run replaces
    testutil::writeFile(fx.file("out/a_flow.flo"), "old");
    // This run is given no right view, yet the old disparity must go too: the clearing covers both
    // cues, not just the one computed now.
    testutil::writeFile(fx.file("out/a_disparity.png"), "old");
    const auto r = polarcut({fx.file("a.png"), "--fix", "30,24", "--edges", "sobel", "--next-frame", fx.file("b.png"),
                             "--out", fx.file("out"), "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> got = listDir(fx.file("out"));
    got.erase("a_region_1.png");
    EXPECT_EQ(got, (std::set<std::string>{"a_overlay.png", "a_pbBoundary.png", "a_result.json"}));
}

// Both options are valid alone, so this is no refusal: the flow is used and the right view is only
// named in a message. Two signs show that the disparity was not computed: its progress message is
// absent and no file of it is saved, in spite of --save-cues.
TEST(PolarcutCues, UnusedComputedCuesAreNamedAndNotComputed)
{
    SmallPair fx;
    const auto r = polarcut({fx.file("a.png"), "--fix", "30,24", "--edges", "sobel", "--next-frame", fx.file("b.png"),
                             "--right", fx.file("b.png"), "--save-cues", "--out", fx.file("out")});
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("polarcut: '" + fx.file("b.png") + "' is not used: the flow takes precedence over disparity\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("disparity from the right view"), std::string::npos) << r.err;
    const auto names = listDir(fx.file("out"));
    EXPECT_TRUE(names.count("a_flow.flo"));
    EXPECT_FALSE(names.count("a_disparity.png"));
}

// The camouflage scene of the library's tests, through the command: a disc cut from the same
// painted texture as the background, moving 7 pixels left while the background moves 1 up, and
// at disparity 9 in front of a background at 3.
TEST(PolarcutCues, CamouflagedDiscIsFoundWithTheComputedCueOnly)
{
    const cv::Mat sky = frametest::skyTexture();
    ASSERT_FALSE(sky.empty()) << "opencv-doc's starry_night.jpg is missing";
    const cv::Size size(240, 180);
    // `background` and `object` are places in the sky texture; `centre` is a place in the frame
    // and also the fixation, written again as "132,75" below, so the two must change together.
    const cv::Point centre(132, 75), background(115, 33), object(214, 80), motion(-7, 0), bgMotion(0, -1);
    const int radius = 45, discDisparity = 9, bgDisparity = 3;
    TempDir dir;
    cv::imwrite(dir.file("first.png"), frametest::camouflageFrame(sky, size, background, centre, radius, object));
    // A texture offset moves against the motion. The disc's centre goes from 132 to 125 and its
    // offset from 214 to 221; the sum stays 346, so the disc takes its own texture along. The
    // background's offset goes from row 33 to 34, which moves it up by 1.
    cv::imwrite(dir.file("next.png"), frametest::camouflageFrame(sky, size, background - bgMotion, centre + motion,
                                                                 radius, object - motion));
    // Same rule for the right view, where a point at disparity d lies d pixels further left: the
    // disc's centre is at 132 - 9 = 123 with offset 214 + 9 = 223, and the background's offset is
    // 115 + 3 = 118.
    cv::imwrite(dir.file("right.png"),
                frametest::camouflageFrame(sky, size, background + cv::Point(bgDisparity, 0),
                                           centre - cv::Point(discDisparity, 0), radius,
                                           object + cv::Point(discDisparity, 0)));
    const cv::Mat disc = frametest::discMask(size, centre, radius);

    // Each run writes to a folder of its own, so a mask left by one cue cannot be read as the
    // result of another. With no region there is no mask, imread returns an empty image and the
    // score is 0.
    auto regionIoU = [&](const std::vector<std::string>& cue, const std::string& out) {
        std::vector<std::string> args = {dir.file("first.png"), "--fix", "132,75", "--out", dir.file(out), "--quiet"};
        args.insert(args.end(), cue.begin(), cue.end());
        const auto r = polarcut(args);
        EXPECT_NE(r.status, 1) << r.err;
        const cv::Mat region = cv::imread(dir.file(out + "/first_region_1.png"), cv::IMREAD_GRAYSCALE);
        return region.empty() ? 0.0 : frametest::iou(region, disc);
    };
    const double none = regionIoU({}, "none");
    const double flow = regionIoU({"--next-frame", dir.file("next.png")}, "flow");
    const double depth = regionIoU({"--right", dir.file("right.png")}, "depth");
    std::fprintf(stderr, "IoU with the disc: %.3f without a cue, %.3f with --next-frame, %.3f with --right\n", none,
                 flow, depth);
    // The wide gap between the limits keeps the outcome clear. For scale, a concentric region of
    // radius 43 inside the disc of 45 scores about (43/45)^2 = 0.91 and passes, while radius 42
    // scores about 0.87 and fails.
    EXPECT_LT(none, 0.6);
    EXPECT_GE(flow, 0.9);
    EXPECT_GE(depth, 0.9);
}

}  // namespace
