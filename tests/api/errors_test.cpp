// The library API refuses bad input by throwing polarcut::Error with the message the programs
// print, and goes on: the process is never ended, nothing is printed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "apiScenes.h"
#include "polarcut/polarcut.h"
#include "testUtil.h"

namespace {

using apitest::scene;

// cv::Size takes the width first, so this is 64 columns by 48 rows, the size of every scene(). The
// "64x48" in the expected messages depends on it.
const cv::Size kSize(64, 48);

// Supplies valid edge maps of scene(0), so that a boundary or segmentation case fails on the
// argument it is about and not on its edges.
polarcut::EdgeMaps sobelEdges() { return polarcut::edges(scene(0), polarcut::Detector::Sobel); }

// Starts from default cues and lets `set` spoil or add just what a case needs. The edge maps are
// valid and 64x48, so the cues are the only thing left to refuse.
polarcut::Boundary boundaryWith(const std::function<void(polarcut::Cues&)>& set)
{
    polarcut::Cues cues;
    set(cues);
    return polarcut::boundary(sobelEdges(), cues);
}

// Every value is a legal 0.5 except channel 1 of the pixel at row 3, column 4. A range check that
// looked only at the first pixel or the first channel would miss it.
cv::Mat floatImage(float value)
{
    cv::Mat im(kSize, CV_32FC3, cv::Scalar::all(0.5));
    im.at<cv::Vec3f>(3, 4)[1] = value;
    return im;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a reader opens it. Binary mode keeps "\r\n" as written, and streaming a std::string writes
    // its full length, NUL bytes included.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A .flo file: tag, width, height, then the given floats.
std::string floBytes(float tag, int w, int h, const std::vector<float>& values)
{
    // The fields are copied in the machine's own byte order. Nothing ties the number of values to
    // w * h, which lets the cases build files that are too short or too long: the header takes 12
    // bytes and each pixel 8.
    std::string b(reinterpret_cast<const char*>(&tag), 4);
    b.append(reinterpret_cast<const char*>(&w), 4);
    b.append(reinterpret_cast<const char*>(&h), 4);
    b.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    return b;
}

// One refused call and the exact message it must give. Both functions receive the test's temporary
// folder because many messages quote a path that is known only while the test runs.
struct ErrorCase
{
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only characters GoogleTest allows there, such as letters and digits.
    const char* name;
    std::function<void(const testutil::TempDir&)> call;
    std::function<std::string(const testutil::TempDir&)> message;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Wraps a message that does not depend on the folder, so that fixed and path-dependent messages
// fit the same field.
std::function<std::string(const testutil::TempDir&)> text(const std::string& m)
{
    // The string is captured by value: `m` refers to a temporary that is gone long before the test
    // calls the function.
    return [m](const testutil::TempDir&) { return m; };
}

// Every ordered comparison with NaN is false, so a range check written as "below 0 or above 1"
// would let it through. The NaN cases guard against that.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The lambdas run only inside the tests; building the table calls nothing in the library. A case
// should be valid in everything but the one point it tests, since the first check that fails
// decides the message.
const ErrorCase kCases[] = {
    // images
    {"emptyImage", [](auto&) { polarcut::edges(cv::Mat()); }, text("image is empty")},
    {"greyImage", [](auto&) { polarcut::edges(cv::Mat(kSize, CV_8UC1, cv::Scalar(9))); },
     text("image has 1 channel; a colour image with 3 channels is needed")},
    {"floatAboveOne", [](auto&) { polarcut::edges(floatImage(1.5f)); },
     text("image: a float image needs finite values in [0, 1]")},
    {"floatNaN", [](auto&) { polarcut::edges(floatImage(kNaN)); },
     text("image: a float image needs finite values in [0, 1]")},
    {"signedImage", [](auto&) { polarcut::edges(cv::Mat(kSize, CV_8SC3, cv::Scalar::all(1))); },
     text("image: only 8-bit, 16-bit and float images are accepted")},
    {"unknownDetector", [](auto&) { polarcut::detectorNamed("canny"); },
     text("unknown edge detector 'canny': cgtg, bg or sobel")},
    {"noTextureFiles", [](auto& d) { polarcut::TextureData::fromFolder(d.path()); },
     text("either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found")},
    {"shortTextureFile",
     [](auto& d) {
         // All three files must exist, because they are all opened before any is parsed. The 13
         // file is parsed first, so it is the one named although the other two are short as well.
         // The 2028 numbers are 12 filters of 13 x 13.
         writeBytes(d.file("texture_filterbank_13.txt"), "1 2 3");
         writeBytes(d.file("texture_filterbank_19.txt"), "1");
         writeBytes(d.file("textons.txt"), "1");
         polarcut::TextureData::fromFolder(d.path());
     },
     text("texture_filterbank_13.txt: only 3 of its 2028 numbers could be read")},
    // boundary map
    {"noEdgeMaps", [](auto&) { polarcut::boundary(polarcut::EdgeMaps{}); },
     text("the edge maps are missing: compute them before the boundary map")},
    {"maskSize", [](auto&) { boundaryWith([](auto& c) { c.mask = cv::Mat(10, 10, CV_8UC1); }); },
     text("mask is 10x10, the image 64x48")},
    {"maskColour", [](auto&) { boundaryWith([](auto& c) { c.mask = cv::Mat(kSize, CV_8UC3); }); },
     text("mask has 3 channels; a grey mask with 1 channel is needed")},
    {"maskFloatRange",
     [](auto&) { boundaryWith([](auto& c) { c.mask = cv::Mat(kSize, CV_32FC1, cv::Scalar(2)); }); },
     text("mask: a float mask needs finite values in [0, 1]")},
    {"flowChannels", [](auto&) { boundaryWith([](auto& c) { c.flow = cv::Mat(kSize, CV_32FC1); }); },
     text("flow must have 2 channels (u, v), not 1")},
    {"flowSize", [](auto&) { boundaryWith([](auto& c) { c.flow = cv::Mat(10, 12, CV_32FC2); }); },
     text("flow is 12x10, the image 64x48")},
    {"flowNaN",
     [](auto&) { boundaryWith([](auto& c) { c.flow = cv::Mat(kSize, CV_32FC2, cv::Scalar(kNaN, 0)); }); },
     text("flow u holds a value that is not finite")},
    {"disparitySize", [](auto&) { boundaryWith([](auto& c) { c.disparity = cv::Mat(10, 12, CV_32FC1); }); },
     text("disparity is 12x10, the image 64x48")},
    {"disparityInf",
     [](auto&) {
         // HUGE_VAL is a double infinity and stays infinite when stored as a float.
         boundaryWith([](auto& c) { c.disparity = cv::Mat(kSize, CV_32FC1, cv::Scalar(HUGE_VAL)); });
     },
     text("disparity holds a value that is not finite")},
    {"flowAndNextFrame",
     [](auto&) {
         // Each cue is acceptable by itself, with the right size and finite values, so only giving
         // both can be the reason for the refusal.
         boundaryWith([](auto& c) {
             c.flow = cv::Mat(kSize, CV_32FC2, cv::Scalar(0, 0));
             c.nextFrame = scene(1);
         });
     },
     text("give the flow or the next frame, not both")},
    {"disparityAndRight",
     [](auto&) {
         // The same conflict for the stereo cues: a valid disparity beside a right view of the
         // image's size.
         boundaryWith([](auto& c) {
             c.disparity = cv::Mat(kSize, CV_32FC1, cv::Scalar(0));
             c.right = scene(1);
         });
     },
     text("give the disparity or the right view, not both")},
    {"nextFrameSize", [](auto&) { boundaryWith([](auto& c) { c.nextFrame = cv::Mat(10, 12, CV_8UC3); }); },
     text("the next frame is 12x10, the image 64x48; both must have the same size")},
    {"rightSigned", [](auto&) { boundaryWith([](auto& c) { c.right = cv::Mat(kSize, CV_16SC3); }); },
     text("the right view has signed integer pixels; 8-bit, 16-bit or float expected")},
    {"tableGrey", [](auto&) { boundaryWith([](auto& c) { c.table = cv::Mat(8, 8, CV_8UC1); }); },
     text("table image has 1 channel; a colour image with 3 channels is needed")},
    // segmentation
    {"fixationOutside",
     [](auto&) { polarcut::segment(polarcut::boundary(sobelEdges()), cv::Point(64, 0)); },
     text("fixation (64,0) lies outside the 64x48 image")},
    {"unknownMethod", [](auto&) { polarcut::methodNamed("grabcut"); },
     text("unknown method 'grabcut': use polar or refined")},
    {"refinedWithoutImage",
     [](auto&) {
         // The maps are valid and the point lies inside the rectangle of scene(0). They are handed
         // over one by one, without an image, which is what the refined method misses.
         const polarcut::Boundary b = polarcut::boundary(sobelEdges());
         polarcut::SegmentOptions o;
         o.method = polarcut::Method::Refined;
         polarcut::segment(b.map, b.orientation, cv::Point(30, 22), o);
     },
     text("the refined method needs the 8-bit colour image of the maps' size")},
    {"noBoundary", [](auto&) { polarcut::segment(cv::Mat(), cv::Mat(), cv::Point(0, 0)); },
     text("boundary map or orientation map missing: nothing to segment")},
    {"boundaryType",
     [](auto&) { polarcut::segment(cv::Mat(kSize, CV_8UC1), cv::Mat(kSize, CV_8UC1), cv::Point(1, 1)); },
     text("the boundary and orientation maps must be 1-channel 32-bit float")},
    {"orientationSize",
     [](auto&) {
         // Both maps have the required type, so the check of the type passes and the differing
         // sizes are what is reported.
         polarcut::segment(cv::Mat(kSize, CV_32FC1, cv::Scalar(0)), cv::Mat(10, 10, CV_32FC1), cv::Point(1, 1));
     },
     text("the boundary map is 64x48, the orientation map 10x10")},
    {"boundaryNaN",
     [](auto&) {
         // Only the boundary map holds NaN; the orientation map is all zeros. The message is
         // shared by both maps and does not say which one is at fault.
         polarcut::segment(cv::Mat(kSize, CV_32FC1, cv::Scalar(kNaN)), cv::Mat(kSize, CV_32FC1, cv::Scalar(0)),
                           cv::Point(1, 1));
     },
     text("the boundary or orientation map holds a value that is not finite")},
    // .flo files
    {"floMissing", [](auto& d) { polarcut::readFlo(d.file("none.flo")); },
     [](auto& d) { return "cannot read flow file '" + d.file("none.flo") + "': No such file or directory"; }},
    {"floFolder", [](auto& d) { polarcut::readFlo(d.path()); },
     [](auto& d) { return "cannot read flow file '" + d.path() + "': not a file"; }},
    {"floHeader",
     [](auto& d) {
         // These four characters are the .flo tag as it stands in a file. The tag is right, but
         // the file ends after 4 of the 12 header bytes.
         writeBytes(d.file("a.flo"), "PIEH");
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' is not a .flo file"; }},
    {"floTag",
     [](auto& d) {
         // Size and length agree (12 + 2 * 4 = 20 bytes), so only the tag can be the reason.
         writeBytes(d.file("a.flo"), floBytes(1.0f, 1, 1, {0, 0}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' is not a .flo file"; }},
    {"floWidth",
     [](auto& d) {
         // The tag is right and a width of 0 needs no data, so the length is consistent too.
         // Messages give the width first, hence 0x1.
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 0, 1, {}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' has the illegal size 0x1"; }},
    {"floHeight",
     [](auto& d) {
         // The file also lacks all its pixel data, yet the message must be about the size: the
         // header is judged before the length.
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 1, 100000, {}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' has the illegal size 1x100000"; }},
    {"floFrameSize",
     [](auto& d) {
         // The file is well formed, with 2 * 1 pixels of two floats. It is refused only because
         // the caller expects a 3x1 image.
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 2, 1, {0, 0, 0, 0}));
         polarcut::readFlo(d.file("a.flo"), 3, 1);
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' is 2x1, the image 3x1"; }},
    {"floShort",
     [](auto& d) {
         // Three floats make 12 + 3 * 4 = 24 bytes, while 2x1 pixels need 12 + 2 * 2 * 4 = 28.
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 2, 1, {0, 0, 0}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' has 24 bytes, expected 28"; }},
    {"floLong",
     [](auto& d) {
         // Surplus bytes are refused as well: a 1x1 flow needs 12 + 2 * 4 = 20 bytes and this file
         // has 24.
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 1, 1, {0, 0, 0}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' has 24 bytes, expected 20"; }},
    {"floNaN",
     [](auto& d) {
         // The values run u, v for each pixel, so the fourth float is the v of the second pixel,
         // reported as (x, y) = (1,0).
         writeBytes(d.file("a.flo"), floBytes(202021.25f, 2, 1, {0, 0, 0, kNaN}));
         polarcut::readFlo(d.file("a.flo"));
     },
     [](auto& d) { return "flow file '" + d.file("a.flo") + "' holds a NaN or an infinity at pixel (1,0)"; }},
    // text cue files (2 x 2 image)
    {"textMissing", [](auto& d) { polarcut::readFlowText(d.file("none.txt"), 2, 2); },
     [](auto& d) { return "cannot read flow file '" + d.file("none.txt") + "': No such file or directory"; }},
    {"textSizeless", [](auto& d) { polarcut::readDisparityText(d.file("d.txt"), 0, 2); },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "': the image size 0x2 is not a size"; }},
    {"textFewLines",
     [](auto& d) {
         // The newline at the end does not start a third line, so the count is 2.
         writeBytes(d.file("f.txt"), "1 2\n3 4\n");
         polarcut::readFlowText(d.file("f.txt"), 2, 2);
     },
     [](auto& d) { return "flow file '" + d.file("f.txt") + "' has 2 lines, the image 4 pixels"; }},
    {"textManyLines",
     [](auto& d) {
         writeBytes(d.file("d.txt"), "1\n2\n3\n4\n5\n");
         polarcut::readDisparityText(d.file("d.txt"), 2, 2);
     },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "' has more lines than the image's 4 pixels (line 5)"; }},
    {"textGarbage",
     [](auto& d) {
         // The 4 can be read as a number, but the "x" directly after it must not be dropped
         // silently. Lines are counted from 1.
         writeBytes(d.file("f.txt"), "1 2\n3 4x\n5 6\n7 8\n");
         polarcut::readFlowText(d.file("f.txt"), 2, 2);
     },
     [](auto& d) { return "flow file '" + d.file("f.txt") + "', line 2: unexpected text after the 2 numbers"; }},
    {"textMissingNumber",
     [](auto& d) {
         // The reader must not fetch the missing number from the next line, as a plain
         // whitespace-separated read would, taking 5 and 7 as a pair.
         writeBytes(d.file("f.txt"), "1 2\n3 4\n5\n7 8\n");
         polarcut::readFlowText(d.file("f.txt"), 2, 2);
     },
     [](auto& d) { return "flow file '" + d.file("f.txt") + "', line 3: expected 2 numbers"; }},
    {"textNaN",
     [](auto& d) {
         writeBytes(d.file("d.txt"), "1\n2\nnan\n4\n");
         polarcut::readDisparityText(d.file("d.txt"), 2, 2);
     },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "', line 3: 'nan' is not a finite number"; }},
    {"textBeyondFloat",
     [](auto& d) {
         // 1e99 is finite as a double but far above the largest float, about 3.4e38, so the check
         // has to hold for the stored type.
         writeBytes(d.file("d.txt"), "1\n1e99\n3\n4\n");
         polarcut::readDisparityText(d.file("d.txt"), 2, 2);
     },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "', line 2: '1e99' is not a finite number"; }},
    {"textEmptyLine",
     [](auto& d) {
         // A blank line between values counts as a pixel without its number. Only blank lines
         // after the last pixel are accepted, as WellFormedFilesReadBack shows.
         writeBytes(d.file("d.txt"), "1\n\n3\n4\n");
         polarcut::readDisparityText(d.file("d.txt"), 2, 2);
     },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "', line 2: expected 1 number"; }},
    {"textNulByte",
     [](auto& d) {
         // The length 10 is given because the constructor would otherwise stop at the NUL. A
         // reader that treats the line as a C string would see just "3" and miss the "x" behind
         // it.
         writeBytes(d.file("d.txt"), std::string("1\n2\n3\0x\n4\n", 10));
         polarcut::readDisparityText(d.file("d.txt"), 2, 2);
     },
     [](auto& d) { return "disparity file '" + d.file("d.txt") + "', line 3: unexpected text after the 1 number"; }},
    {"textPipe",
     [](auto& d) {
         // a reader that opened it would wait for a writer for ever
         mkfifo(d.file("pipe").c_str(), 0600);
         polarcut::readFlowText(d.file("pipe"), 2, 2);
     },
     [](auto& d) { return "cannot read flow file '" + d.file("pipe") + "': not a file"; }},
};

class ApiErrors : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ApiErrors, ThrowsTheMessageAndPrintsNothing)
{
    // Only polarcut::Error is caught below; another exception type leaves the body, and GoogleTest
    // reports it as a failure.
    const ErrorCase& c = GetParam();
    // Has to live until the message is compared, since the expected text is built from the same
    // folder the call used.
    testutil::TempDir dir;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string what;
    bool thrown = false;
    try {
        c.call(dir);
    } catch (const polarcut::Error& e) {
        thrown = true;
        what = e.what();
    }
    // Both captures end before the first expectation, so that GoogleTest's own failure output is
    // not swallowed by them.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thrown);
    // The whole text is compared, so any change of wording in the library must be made in the
    // table too.
    EXPECT_EQ(what, c.message(dir));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ApiErrors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The readers take what the programs' files hold: a well-formed file of each kind reads back.
TEST(ApiCueFiles, WellFormedFilesReadBack)
{
    testutil::TempDir d;
    // Four different values show that u and v are not swapped and that the pixels keep their
    // order.
    writeBytes(d.file("a.flo"), floBytes(202021.25f, 2, 1, {1.5f, -2, 3, 4}));
    const cv::Mat flo = polarcut::readFlo(d.file("a.flo"), 2, 1);
    ASSERT_EQ(flo.type(), CV_32FC2);
    EXPECT_EQ(flo.at<cv::Vec2f>(0, 0), cv::Vec2f(1.5f, -2));
    EXPECT_EQ(flo.at<cv::Vec2f>(0, 1), cv::Vec2f(3, 4));

    writeBytes(d.file("f.txt"), "1 2\n3 4\r\n\t5\t6  \n7e0 8\n\n \t\r\n");
    const cv::Mat flow = polarcut::readFlowText(d.file("f.txt"), 2, 2);
    EXPECT_EQ(flow.at<cv::Vec2f>(0, 1), cv::Vec2f(3, 4));
    EXPECT_EQ(flow.at<cv::Vec2f>(1, 0), cv::Vec2f(5, 6));
    EXPECT_EQ(flow.at<cv::Vec2f>(1, 1), cv::Vec2f(7, 8));
    // The last line has no newline and must still count. 4.25 is exact in a float, so comparing
    // for equality is sound.
    writeBytes(d.file("d.txt"), "1\n2\n3\n4.25");
    const cv::Mat disp = polarcut::readDisparityText(d.file("d.txt"), 2, 2);
    ASSERT_EQ(disp.type(), CV_32FC1);
    EXPECT_EQ(disp.at<float>(1, 1), 4.25f);

    // the bundled sample's flow, which the programs read
    const cv::Mat sample = polarcut::readFlo(testutil::sourcePath("data/sample.flo"));
    EXPECT_FALSE(sample.empty());
}

}  // namespace
