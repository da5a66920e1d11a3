// The layer's cue inputs: .flo and text flow files, text disparity files, adopted flow images,
// copied disparity maps and the learned table-surface histogram.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/video.hpp>

#include "layer/segmentationLayer.h"
#include "testUtil.h"

namespace {

// Checks how a segmentation layer takes in optic flow, disparity and a table colour histogram,
// from files and from images in memory. A small subclass opens the layer's protected results to
// the tests, which give it a frame first, call one reader or setter, and then compare return
// value, stderr text, flags and stored data. Input files are made byte by byte or through OpenCV
// in a temporary directory. Inputs that make the layer exit run in a child process through
// EXPECT_EXIT, driven by tables of named cases that pair a broken input with its exact message.
constexpr int W = 64;
// Differs from the width, so swapped rows and columns give another size and fail the comparisons.
constexpr int H = 48;

// Read access to the layer's protected state. The matrix and histogram accessors return references
// to the members themselves, so a later reading or learning shows through a reference taken
// earlier.
class CueLayer : public segLayer
{
public:
    // The frame has to be set before any cue is loaded, because flow and disparity sizes are
    // checked against it. cv::Mat takes rows first, hence height before width.
    CueLayer() { setImage(cv::Mat(H, W, CV_8UC3, cv::Scalar(10, 20, 30))); }
    const cv::Mat& u() const { return flowU; }
    const cv::Mat& v() const { return flowV; }
    const cv::Mat& disp() const { return dispMap; }
    const std::vector<double>& table() const { return groundColorHist_3D; }
    bool flow() const { return flowFLAG; }
    bool surface() const { return surfaceFLAG; }
    bool disparity() const { return disparityFLAG; }
    // Packs the three bin counts into one number so that a single comparison covers them: 16, 16,
    // 16 gives 161616 and 4, 2, 3 gives 40203. The digits stay separate only while the last two
    // counts are below 100.
    int bins() const { return nL * 10000 + na * 100 + nb; }
};

// Two float images of the layer's size with distinctive values, some of them awkward to carry
// through a file bit for bit (negative zero, subnormals, the extremes of float).
void distinctiveFlow(cv::Mat& u, cv::Mat& v, int w = W, int h = H)
{
    u.create(h, w, CV_32FC1);
    v.create(h, w, CV_32FC1);
    // The fixed seed gives the same values on every call. One generator fills both images in turn,
    // so u and v differ and an exchange of the two is noticed.
    cv::RNG rng(11);
    rng.fill(u, cv::RNG::UNIFORM, -40.0, 40.0);
    rng.fill(v, cv::RNG::UNIFORM, -40.0, 40.0);
    // The awkward values sit in the first and the last pixel, which are the first and last pairs
    // of a file. The last pair is also non-zero, so the tests that cut it off can tell a lost
    // value from one that was read.
    u.at<float>(0, 0) = -0.0f;
    v.at<float>(0, 0) = std::numeric_limits<float>::denorm_min();
    u.at<float>(h - 1, w - 1) = std::numeric_limits<float>::max();
    v.at<float>(h - 1, w - 1) = std::numeric_limits<float>::lowest();
}

// Compares representations instead of numbers: -0.0f and 0.0f count as different here although ==
// calls them equal.
bool bitEqual(const cv::Mat& a, const cv::Mat& b)
{
    // Has to come first, since the row comparison below takes its row count and byte length from
    // `a` alone.
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    // Goes row by row because a matrix may have padding between its rows, which must not take part
    // in the comparison.
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// Bytes of a .flo file: tag, width, height, then the u, v pairs of `u` and `v`.
std::string floBytes(float tag, int32_t w, int32_t h, const cv::Mat& u, const cv::Mat& v)
{
    // The sizes in the header are taken as passed and not from the images, so a caller can make
    // them disagree. Numbers are stored in the machine's own byte order. A 64 x 48 file has 12 +
    // 3072 * 8 = 24588 bytes.
    std::string bytes(reinterpret_cast<const char*>(&tag), 4);
    bytes.append(reinterpret_cast<const char*>(&w), 4);
    bytes.append(reinterpret_cast<const char*>(&h), 4);
    // Rows from top to bottom, and u before v within each pixel; `v` must be at least as large as
    // `u`, whose size rules the loops.
    for (int y = 0; y < u.rows; ++y)
        for (int x = 0; x < u.cols; ++x) {
            bytes.append(reinterpret_cast<const char*>(&u.at<float>(y, x)), 4);
            bytes.append(reinterpret_cast<const char*>(&v.at<float>(y, x)), 4);
        }
    return bytes;
}

// Exactly representable as a float, so no rounding takes place between this constant and the four
// bytes in the file.
constexpr float kTag = 202021.25f;

// ---- .flo files ---------------------------------------------------------------------------------

TEST(ReadFlowFlo, ReadsBackWhatOpenCVWritesBitForBit)
{
    testutil::TempDir dir;
    cv::Mat u, v;
    distinctiveFlow(u, v);
    cv::Mat uv;
    // Interleaves the two planes into one two-channel float image, the form writeOpticalFlow
    // accepts.
    cv::merge(std::vector<cv::Mat>{u, v}, uv);
    const std::string path = dir.file("opencv.flo");
    // Stops the test if nothing was written. Reading a missing file exits with status 1, which
    // here would end the whole test program, as this call is not wrapped in EXPECT_EXIT.
    ASSERT_TRUE(cv::writeOpticalFlow(path, uv));

    CueLayer layer;
    // Capturing has to start before the reader runs; the empty result below then shows that a
    // well-formed file causes no warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.readFlow_flo(path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(layer.flow());
    EXPECT_TRUE(bitEqual(layer.u(), u));
    EXPECT_TRUE(bitEqual(layer.v(), v));
}

TEST(ReadFlowFlo, SecondReadingReplacesTheFirst)
{
    testutil::TempDir dir;
    cv::Mat u, v;
    distinctiveFlow(u, v);
    CueLayer layer;
    testutil::writeFile(dir.file("a.flo"), floBytes(kTag, W, H, u, v));
    // The same two images in exchanged roles: after the second reading the layer's u must hold `v`
    // and the reverse, which fails if either plane is left over from the first file.
    testutil::writeFile(dir.file("b.flo"), floBytes(kTag, W, H, v, u));
    layer.readFlow_flo(dir.file("a.flo").c_str());
    layer.readFlow_flo(dir.file("b.flo").c_str());
    EXPECT_TRUE(bitEqual(layer.u(), v));
    EXPECT_TRUE(bitEqual(layer.v(), u));
}

// Warnings after which reading goes on. `expectU`/`expectV` are compared with what was read.
struct FloWarningCase
{
    const char* name;
    const char* fileName;
    float tag;
    int dropBytes;     // bytes cut from the end of the file
    int extraBytes;    // bytes added after the data
    // Builds the expected text from the path, which is known only once the temporary directory
    // exists. The text is compared literally, so nothing in it is escaped.
    std::string (*message)(const std::string& path);
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const FloWarningCase& c, std::ostream* os) { *os << c.name; }

class ReadFlowFloWarning : public ::testing::TestWithParam<FloWarningCase>
{
};

TEST_P(ReadFlowFloWarning, ReportsAndReadsOn)
{
    const FloWarningCase& c = GetParam();
    testutil::TempDir dir;
    cv::Mat u, v;
    distinctiveFlow(u, v);
    std::string bytes = floBytes(c.tag, W, H, u, v);
    // Cuts before it appends, so the two counts act independently. The cut must not exceed the
    // file's length, as the subtraction is unsigned and would wrap round.
    bytes.resize(bytes.size() - c.dropBytes);
    bytes.append(c.extraBytes, '\x7f');
    const std::string path = dir.file(c.fileName);
    testutil::writeFile(path, bytes);

    CueLayer layer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.readFlow_flo(path.c_str()), 0);
    // Full equality, so a second warning or a trailing newline would fail the test as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message(path));
    EXPECT_TRUE(layer.flow());

    // every value the file holds was read; what it lacks stays 0
    cv::Mat expectU = u.clone(), expectV = v.clone();
    // The last four bytes of the file are v of the bottom right pixel and the four before them are
    // its u. A cut of 4 therefore clears v alone, while a cut of 8 enters both branches. Larger
    // cuts would also need earlier pixels cleared.
    if (c.dropBytes >= 4)
        expectV.at<float>(H - 1, W - 1) = 0;
    if (c.dropBytes >= 8)
        expectU.at<float>(H - 1, W - 1) = 0;
    EXPECT_TRUE(bitEqual(layer.u(), expectU));
    EXPECT_TRUE(bitEqual(layer.v(), expectV));
}

// The last argument turns the case name into the test's name suffix, so names must be unique and
// free of blanks and punctuation. The three extension cases show that the ending has to be exactly
// .flo, since .flow is reported too.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFlowFloWarning,
    ::testing::Values(
        FloWarningCase{"wrongExtension", "data.txt", kTag, 0, 0,
                       [](const std::string& p) { return "ReadFlowFile (" + p + "): extension .flo expected"; }},
        FloWarningCase{"noExtension", "flow", kTag, 0, 0,
                       [](const std::string& p) { return "ReadFlowFile (" + p + "): extension .flo expected"; }},
        FloWarningCase{"longerExtension", "flow.flow", kTag, 0, 0,
                       [](const std::string& p) { return "ReadFlowFile (" + p + "): extension .flo expected"; }},
        FloWarningCase{"wrongTag", "tag.flo", 1.5f, 0, 0,
                       [](const std::string& p) {
                           return "ReadFlowFile(" + p + "): wrong tag (possibly due to big-endian machine?)";
                       }},
        FloWarningCase{"nanTag", "nan.flo", std::numeric_limits<float>::quiet_NaN(), 0, 0,
                       [](const std::string& p) {
                           // NaN is unequal to every number, itself included, so the tag check
                           // must treat it as a mismatch like the 1.5 above.
                           return "ReadFlowFile(" + p + "): wrong tag (possibly due to big-endian machine?)";
                       }},
        FloWarningCase{"lastPairMissing", "short.flo", kTag, 8, 0,
                       [](const std::string& p) {
                           // Two reads fail for the last pixel: the one for u names the row, y=47,
                           // and ends with a newline, the one for v does neither. With only v
                           // missing, just the second text appears.
                           return "y=" + std::to_string(H - 1) + ", ReadFlowFile(" + p + "): file is too short\n" +
                                  "ReadFlowFile(" + p + "): file is too short";
                       }},
        FloWarningCase{"lastVMissing", "shortv.flo", kTag, 4, 0,
                       [](const std::string& p) { return "ReadFlowFile(" + p + "): file is too short"; }},
        FloWarningCase{"oneTrailingByte", "long.flo", kTag, 0, 1,
                       [](const std::string& p) { return "ReadFlowFile(" + p + "): file is too long"; }}),
    [](const ::testing::TestParamInfo<FloWarningCase>& info) { return std::string(info.param.name); });

TEST(ReadFlowFlo, HeaderOnlyReportsEveryMissingValue)
{
    // a 2 x 1 image and a header without data: four failed reads, four messages
    testutil::TempDir dir;
    const std::string path = dir.file("empty.flo");
    // Slot 0 is a placeholder for the tag; the others are width 2 and height 1.
    int32_t header[3] = {0, 2, 1};
    // Copies the bit pattern of the float. An assignment would convert the number to the integer
    // 202021 and give a different tag.
    std::memcpy(&header[0], &kTag, 4);
    testutil::writeFile(path, std::string(reinterpret_cast<const char*>(header), 12));
    segLayer layer;
    // One row and two columns, matching the header; otherwise the reader would exit over the size
    // mismatch before it tried any pixel.
    layer.setImage(cv::Mat(1, 2, CV_8UC3, cv::Scalar::all(0)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.readFlow_flo(path.c_str()), 0);
    // Both pixels lie in row 0, so the pair of messages repeats unchanged. The v message has no
    // newline, hence the second pixel's text follows directly on the first's.
    const std::string first = "y=0, ReadFlowFile(" + path + "): file is too short\n";
    const std::string second = "ReadFlowFile(" + path + "): file is too short";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), first + second + first + second);
}

// Files the reader must not read pixel data from: it reports and ends the process with status 1.
struct FloFatalCase
{
    const char* name;
    // A function pointer, called while the test runs. An empty string from it still creates a
    // file, of length zero, unlike a null pointer.
    std::string (*bytes)();        // file content; null: no file at all
    // Gives a regular expression, unlike the literal text of the warning cases, so parentheses in
    // the message are escaped. The path goes in as it is, and its dots match any character.
    std::string (*message)(const std::string& path);
};

void PrintTo(const FloFatalCase& c, std::ostream* os) { *os << c.name; }

// The 12 header bytes with no pixels behind them, which lets a case declare any size without
// needing images to match. Cases shorten it with substr.
std::string header(float tag, int32_t w, int32_t h)
{
    std::string b(reinterpret_cast<const char*>(&tag), 4);
    b.append(reinterpret_cast<const char*>(&w), 4);
    b.append(reinterpret_cast<const char*>(&h), 4);
    return b;
}

// Shared by the files that end inside the header: after 0, 4 or 10 of its 12 bytes.
std::string problemReading(const std::string& p) { return "ReadFlowFile: problem reading file " + p; }

class ReadFlowFloFatal : public ::testing::TestWithParam<FloFatalCase>
{
};

TEST_P(ReadFlowFloFatal, ReportsAndEndsWithStatus1)
{
    const FloFatalCase& c = GetParam();
    testutil::TempDir dir;
    const std::string path = dir.file("bad.flo");
    if (c.bytes != nullptr)
        testutil::writeFile(path, c.bytes());
    // Runs the block in a child process, so the exit does not end the test program; a block that
    // returns normally fails the test. The anchors around the message make any additional output
    // on stderr a failure.
    EXPECT_EXIT(
        {
            CueLayer layer;
            layer.readFlow_flo(path.c_str());
        },
        ::testing::ExitedWithCode(1), "^" + c.message(path) + "$");
}

// The cases fix the bounds of the width: 0 and 100000 are illegal, while 99999 passes that check
// and fails later against the frame size. At 8 bytes per pixel, 99999 x 99999 would be about 80 GB
// of data, so the refusal has to come from the header alone.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFlowFloFatal,
    ::testing::Values(
        FloFatalCase{"missingFile", nullptr,
                     [](const std::string& p) { return "ReadFlowFile: could not open " + p; }},
        FloFatalCase{"zeroLength", [] { return std::string(); }, problemReading},
        FloFatalCase{"tagOnly", [] { return header(kTag, W, H).substr(0, 4); }, problemReading},
        FloFatalCase{"heightCutShort", [] { return header(kTag, W, H).substr(0, 10); }, problemReading},
        FloFatalCase{"widthZero", [] { return header(kTag, 0, H); },
                     [](const std::string& p) { return "ReadFlowFile\\(" + p + "\\): illegal width 0"; }},
        FloFatalCase{"widthTooLarge", [] { return header(kTag, 100000, H); },
                     [](const std::string& p) { return "ReadFlowFile\\(" + p + "\\): illegal width 100000"; }},
        FloFatalCase{"heightNegative", [] { return header(kTag, W, -5); },
                     [](const std::string& p) { return "ReadFlowFile\\(" + p + "\\): illegal height -5"; }},
        FloFatalCase{"bothIllegal", [] { return header(kTag, -1, 0); },
                     [](const std::string& p) {
                         // Width and height are both checked before the exit, so two messages
                         // appear, run together because neither ends in a newline.
                         return "ReadFlowFile\\(" + p + "\\): illegal width -1ReadFlowFile\\(" + p +
                                "\\): illegal height 0";
                     }},
        // a huge declared size is refused before anything of that size could be read or made
        FloFatalCase{"hugeDeclaredSize", [] { return header(kTag, 99999, 99999) + std::string(64, '\0'); },
                     [](const std::string& p) { return "image size in " + p + " does not match the frame size"; }},
        FloFatalCase{"oneColumnTooMany",
                     [] {
                         // A complete and consistent file of 65 x 48 pixels, so the difference
                         // from the 64 columns of the frame is the one thing left to refuse.
                         cv::Mat u, v;
                         distinctiveFlow(u, v, W + 1, H);
                         return floBytes(kTag, W + 1, H, u, v);
                     },
                     [](const std::string& p) { return "image size in " + p + " does not match the frame size"; }}),
    [](const ::testing::TestParamInfo<FloFatalCase>& info) { return std::string(info.param.name); });

// The null pointer must be caught before the name is used for anything; the anchored pattern
// allows no extension warning ahead of the message.
TEST(ReadFlowFloFatalName, NullNameEndsWithStatus1)
{
    EXPECT_EXIT(
        {
            CueLayer layer;
            layer.readFlow_flo(nullptr);
        },
        ::testing::ExitedWithCode(1), "^ReadFlowFile: empty filename$");
}

TEST(ReadFlowFloFatalName, WrongTagAndIllegalWidthReportBoth)
{
    testutil::TempDir dir;
    const std::string path = dir.file("x.flo");
    // The wrong tag is just a warning, so the reader goes on to the width and exits there. Both
    // texts must appear, in this order and without a break between them.
    testutil::writeFile(path, header(2.0f, 0, H));
    EXPECT_EXIT(
        {
            CueLayer layer;
            layer.readFlow_flo(path.c_str());
        },
        ::testing::ExitedWithCode(1),
        "^ReadFlowFile\\(" + path + "\\): wrong tag \\(possibly due to big-endian machine\\?\\)ReadFlowFile\\(" + path +
            "\\): illegal width 0$");
}

// ---- text flow and disparity files --------------------------------------------------------------

// Small layer for the text readers: 3 x 2 pixels.
class SmallLayer : public CueLayer
{
public:
    // The base constructor has already set the 64 x 48 frame; this call replaces it, so the text
    // readers expect six values, two rows of three.
    SmallLayer() { setImage(cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(0))); }
};

// Ends every entry with a newline, the last one too; an empty entry becomes an empty line, which
// still uses up a pixel.
std::string lines(const std::vector<std::string>& ls)
{
    std::string s;
    for (const std::string& l : ls)
        s += l + "\n";
    return s;
}

TEST(ReadFlowText, ReadsOnePairPerLineRowByRow)
{
    testutil::TempDir dir;
    const std::string path = dir.file("flow.txt");
    // Covers tabs, leading blanks and exponents as forms of input. The seventh line is more than
    // the six pixels need and must be ignored without an error.
    testutil::writeFile(path, lines({"1 -1", "2.5\t-2.5", "  3e1 4", "-0.25 0.125", "5 6", "7 8", "99 99"}));
    SmallLayer layer;
    EXPECT_EQ(layer.readFlow(path.c_str()), 0);
    EXPECT_TRUE(layer.flow());
    // All values are exact in binary floating point, so the comparisons below need no tolerance.
    const float u[] = {1, 2.5f, 30, -0.25f, 5, 7};
    const float v[] = {-1, -2.5f, 4, 0.125f, 6, 8};
    // Line i belongs to row i / 3 and column i % 3; the fifth line, i = 4, lands at row 1, column
    // 1.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(layer.u().at<float>(i / 3, i % 3), u[i]) << i;
        EXPECT_EQ(layer.v().at<float>(i / 3, i % 3), v[i]) << i;
    }
}

TEST(ReadFlowText, CutsLinesAfter89CharactersAndReadsTheRestAsTheNextLine)
{
    testutil::TempDir dir;
    const std::string path = dir.file("flow.txt");
    // 88 characters and the newline fit; a line of 89 characters before its newline is cut, and
    // a 10000-character line becomes many pixels' lines
    const std::string fits = "1 2" + std::string(85, ' ');
    // The first 89 characters, "3 4" and 86 blanks, serve the second pixel; the remaining "5 6" is
    // taken as a line of its own for the third.
    const std::string cut = "3 4" + std::string(86, ' ') + "5 6";
    // The three pixels left take 3 * 89 = 267 of these characters, so the numbers at the end are
    // not reached.
    const std::string huge = std::string(9997, ' ') + "7 8";
    testutil::writeFile(path, lines({fits, cut, huge}));
    // Guards the length the test depends on: with its newline this line just fills one piece. Were
    // the newline left over, the second pixel would get an empty line and all later values would
    // shift.
    ASSERT_EQ(fits.size() + 1, 89u);
    SmallLayer layer;
    EXPECT_EQ(layer.readFlow(path.c_str()), 0);
    EXPECT_EQ(layer.u().at<float>(0, 0), 1);
    EXPECT_EQ(layer.v().at<float>(0, 0), 2);
    EXPECT_EQ(layer.u().at<float>(0, 1), 3);
    EXPECT_EQ(layer.u().at<float>(0, 2), 5);
    EXPECT_EQ(layer.v().at<float>(0, 2), 6);
    // the next three pixels get blank 89-character pieces of the long line: no numbers, 0
    EXPECT_EQ(layer.u().at<float>(1, 0), 0);
    EXPECT_EQ(layer.v().at<float>(1, 2), 0);
}

TEST(ReadFlowText, LineWithoutItsNumbersGivesZero)
{
    testutil::TempDir dir;
    const std::string path = dir.file("flow.txt");
    // The empty third line counts as a pixel, so "1 2" goes to the start of the second row. In "x
    // 3" the first number fails and ends the scan, so the 3 is not taken for v either.
    testutil::writeFile(path, lines({"abc", "4", "", "1 2", "x 3", "5 6"}));
    SmallLayer layer;
    layer.readFlow(path.c_str());
    EXPECT_EQ(layer.u().at<float>(0, 0), 0);
    EXPECT_EQ(layer.u().at<float>(0, 1), 4);
    EXPECT_EQ(layer.v().at<float>(0, 1), 0);
    EXPECT_EQ(layer.v().at<float>(1, 0), 2);
    EXPECT_EQ(layer.u().at<float>(1, 1), 0);
    EXPECT_EQ(layer.v().at<float>(1, 1), 0);
}

struct TextFatalCase
{
    const char* name;
    // Selects the reader: true for readDisparity, false for readFlow.
    bool disparity;
    const char* content;  // null: no file
    const char* message;  // "%s" stands for the path
};

void PrintTo(const TextFatalCase& c, std::ostream* os) { *os << c.name; }

class TextReaderFatal : public ::testing::TestWithParam<TextFatalCase>
{
};

TEST_P(TextReaderFatal, ReportsAndEndsWithStatus1)
{
    const TextFatalCase& c = GetParam();
    testutil::TempDir dir;
    const std::string path = dir.file("cue.txt");
    if (c.content != nullptr)
        testutil::writeFile(path, c.content);
    std::string message = c.message;
    // Every message must contain the placeholder, as replace throws if find returns npos. The
    // result is used as a regular expression, path included.
    message.replace(message.find("%s"), 2, path);
    EXPECT_EXIT(
        {
            SmallLayer layer;
            if (c.disparity)
                layer.readDisparity(path.c_str());
            else
                layer.readFlow(path.c_str());
        },
        ::testing::ExitedWithCode(1), "^" + message + "$");
}

// Five lines for six pixels are an error, although a blank line in a file of full length simply
// gives 0. The message for a missing file ends in a blank, which the anchored pattern requires.
INSTANTIATE_TEST_SUITE_P(
    Files, TextReaderFatal,
    ::testing::Values(TextFatalCase{"flowMissing", false, nullptr, "\n error: could not load %s "},
                      TextFatalCase{"flowOneLineShort", false, "1 1\n2 2\n3 3\n4 4\n5 5\n",
                                    "\n error: %s does not contain sufficient data"},
                      TextFatalCase{"flowEmpty", false, "", "\n error: %s does not contain sufficient data"},
                      TextFatalCase{"disparityMissing", true, nullptr, "\n error: could not load %s "},
                      TextFatalCase{"disparityOneLineShort", true, "1\n2\n3\n4\n5\n",
                                    "\n error: %s does not contain sufficient data"}),
    [](const ::testing::TestParamInfo<TextFatalCase>& info) { return std::string(info.param.name); });

TEST(ReadDisparity, ReadsOneNumberPerLine)
{
    testutil::TempDir dir;
    const std::string path = dir.file("disp.txt");
    // One number is taken from each line, so the 7 after -2 is dropped and does not move on to the
    // next pixel.
    testutil::writeFile(path, lines({"0.5", "1", "-2 7", "3", "4", "5e-1"}));
    SmallLayer layer;
    EXPECT_EQ(layer.readDisparity(path.c_str()), 0);
    EXPECT_TRUE(layer.disparity());
    const float d[] = {0.5f, 1, -2, 3, 4, 0.5f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(layer.disp().at<float>(i / 3, i % 3), d[i]) << i;
}

// ---- adopted flow images --------------------------------------------------------------------------

TEST(SetFlow, AdoptsTheImagesThemselves)
{
    CueLayer layer;
    cv::Mat u(H, W, CV_32FC1, cv::Scalar(1)), v(H, W, CV_32FC1, cv::Scalar(2));
    EXPECT_EQ(layer.setU(u), 0);
    // The flag is already up after u alone, before v has been handed over.
    EXPECT_TRUE(layer.flow());
    EXPECT_EQ(layer.setV(v), 0);
    // Equal data pointers mean that the layer shares the caller's pixels instead of copying them,
    // so later writes to the image also change the layer's flow.
    EXPECT_EQ(layer.u().data, u.data);
    EXPECT_EQ(layer.v().data, v.data);
}

struct SetFlowFatalCase
{
    const char* name;
    bool isV;
    cv::Size size;  // empty: no image
    // Used as a regular expression between anchors; the leading newline is part of the output.
    const char* message;
};

void PrintTo(const SetFlowFatalCase& c, std::ostream* os) { *os << c.name; }

class SetFlowFatal : public ::testing::TestWithParam<SetFlowFatalCase>
{
};

TEST_P(SetFlowFatal, ReportsAndEndsWithStatus1)
{
    const SetFlowFatalCase& c = GetParam();
    cv::Mat img;
    // An empty size leaves the image default-constructed, which stands for a missing one.
    if (!c.size.empty())
        img = cv::Mat(c.size, CV_32FC1, cv::Scalar(0));
    EXPECT_EXIT(
        {
            CueLayer layer;
            if (c.isV)
                layer.setV(img);
            else
                layer.setU(img);
        },
        ::testing::ExitedWithCode(1), std::string("^") + c.message + "$");
}

// The wrong sizes are off by one in a single direction, 63 x 48 and 64 x 49, so width and height
// must both be checked, and larger images are refused like smaller ones.
INSTANTIATE_TEST_SUITE_P(
    Images, SetFlowFatal,
    ::testing::Values(SetFlowFatalCase{"uMissing", false, cv::Size(), "\nNo optic flow \"u\" present"},
                      SetFlowFatalCase{"vMissing", true, cv::Size(), "\nNo optic flow \"v\" present"},
                      SetFlowFatalCase{"uNarrower", false, cv::Size(W - 1, H),
                                       "\nDimension mismatch between flow and rgb image"},
                      SetFlowFatalCase{"vTaller", true, cv::Size(W, H + 1),
                                       "\nDimension mismatch between flow and rgb image"}),
    [](const ::testing::TestParamInfo<SetFlowFatalCase>& info) { return std::string(info.param.name); });

// ---- disparity maps ------------------------------------------------------------------------------

struct DisparityRefusal
{
    const char* name;
    int type;
    cv::Size size;
};

void PrintTo(const DisparityRefusal& c, std::ostream* os) { *os << c.name; }

class SetDisparityRefused : public ::testing::TestWithParam<DisparityRefusal>
{
};

// Unlike the flow setters, a refused disparity map does not end the process: the caller learns of
// it from the return value 1, so no child process is needed here.
TEST_P(SetDisparityRefused, ReturnsOneAndLeavesTheFlagDown)
{
    const DisparityRefusal& c = GetParam();
    cv::Mat img;
    if (!c.size.empty())
        img = cv::Mat(c.size, c.type, cv::Scalar::all(1));
    CueLayer layer;
    EXPECT_EQ(layer.setDisparity(img), 1);
    EXPECT_FALSE(layer.disparity());
    EXPECT_TRUE(layer.disp().empty());
}

// The accepted form is one channel of 32-bit float at the frame's size. The cases with an image
// depart from it in one property at a time: channels, depth, width or height.
INSTANTIATE_TEST_SUITE_P(Images, SetDisparityRefused,
                         ::testing::Values(DisparityRefusal{"missing", CV_32FC1, cv::Size()},
                                           DisparityRefusal{"twoChannels", CV_32FC2, cv::Size(W, H)},
                                           DisparityRefusal{"eightBit", CV_8UC1, cv::Size(W, H)},
                                           DisparityRefusal{"double", CV_64FC1, cv::Size(W, H)},
                                           DisparityRefusal{"narrower", CV_32FC1, cv::Size(W - 1, H)},
                                           DisparityRefusal{"shorter", CV_32FC1, cv::Size(W, H - 1)}),
                         [](const ::testing::TestParamInfo<DisparityRefusal>& info) {
                             return std::string(info.param.name);
                         });

TEST(SetDisparity, KeepsItsOwnCopy)
{
    CueLayer layer;
    cv::Mat d(H, W, CV_32FC1, cv::Scalar(3));
    EXPECT_EQ(layer.setDisparity(d), 0);
    EXPECT_TRUE(layer.disparity());
    // Overwrites the caller's pixels after the hand-over; a layer that shared them, as it does
    // with flow images, would now show 9.
    d.setTo(9);
    // The comparison yields a mask that is non-zero where a pixel is no longer 3, so a count of 0
    // means the whole map is unchanged.
    EXPECT_EQ(cv::countNonZero(layer.disp() != 3.0f), 0);
}

// ---- table surface --------------------------------------------------------------------------------

// Index and value of the non-zero bins of a histogram.
std::vector<std::pair<int, double>> nonZero(const std::vector<double>& h)
{
    // Filled in ascending bin order, which lets the tests address the results by position.
    std::vector<std::pair<int, double>> out;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i] != 0)
            out.emplace_back(static_cast<int>(i), h[i]);
    return out;
}

TEST(LearnTableSurface, OneColourFileGivesASingleFullBin)
{
    testutil::TempDir dir;
    const std::string path = dir.file("table.png");
    // PNG is lossless, so the reader gets one exact colour; a lossy format could spread it over
    // several bins. The channel order is blue, green, red, which makes this red.
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 200))));
    CueLayer layer;
    EXPECT_EQ(layer.learnTableSurface(path.c_str(), 16, 16, 16), 0);
    EXPECT_TRUE(layer.surface());
    EXPECT_EQ(layer.bins(), 161616);
    // One entry for each combination of bins: 16 * 16 * 16 = 4096.
    ASSERT_EQ(layer.table().size(), 4096u);
    const auto bins = nonZero(layer.table());
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(bins[0].first, 15);  // red: last c1 bin, first c2 and c3 bins
    EXPECT_EQ(bins[0].second, 1.0);
}

TEST(LearnTableSurface, ImageOverloadCountsFractionsAndLeavesTheImageAlone)
{
    cv::Mat table(10, 10, CV_8UC3, cv::Scalar(70, 70, 70));
    // rowRange is a view on the same pixels, so this recolours the table itself: 30 of its 100
    // pixels become red, the others stay grey.
    table.rowRange(0, 3).setTo(cv::Scalar(0, 0, 200));
    // Must be a clone, since a plain copy of a cv::Mat shares the pixels and would follow any
    // change made to the table.
    const cv::Mat before = table.clone();
    CueLayer layer;
    EXPECT_EQ(layer.learnTableSurface(table, 16, 16, 16), 0);
    EXPECT_TRUE(layer.surface());
    const auto bins = nonZero(layer.table());
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].first, 15);
    EXPECT_DOUBLE_EQ(bins[0].second, 0.3);
    // The first channel's bin runs fastest: grey falls into bin 7 of all three, giving 7 + 112 +
    // 1792 = 1911.
    EXPECT_EQ(bins[1].first, 7 + 16 * 7 + 256 * 7);
    // The fractions 0.3 and 0.7 have no exact binary form, hence the comparison that allows a few
    // units of rounding.
    EXPECT_DOUBLE_EQ(bins[1].second, 0.7);
    EXPECT_EQ(cv::norm(table, before, cv::NORM_INF), 0);
}

TEST(LearnTableSurface, SecondLearningReplacesHistogramAndBinCounts)
{
    cv::Mat table(4, 4, CV_8UC3, cv::Scalar(0, 0, 200));
    CueLayer layer;
    layer.learnTableSurface(table, 16, 16, 16);
    // Three different counts, so that mixing them up would show. The histogram must shrink from
    // 4096 to 4 * 2 * 3 = 24 entries, and red moves from bin 15 to bin 3, again the last one of
    // the first channel.
    layer.learnTableSurface(table, 4, 2, 3);
    EXPECT_EQ(layer.bins(), 40203);
    ASSERT_EQ(layer.table().size(), 24u);
    const auto bins = nonZero(layer.table());
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(bins[0].first, 3);
}

struct TableFatalCase
{
    const char* name;
    bool fromFile;
    // A negative value means no image; for the file cases it also means that no file is written.
    int type;       // of the table image
    const char* message;
};

void PrintTo(const TableFatalCase& c, std::ostream* os) { *os << c.name; }

class LearnTableSurfaceFatal : public ::testing::TestWithParam<TableFatalCase>
{
};

TEST_P(LearnTableSurfaceFatal, ReportsAndEndsWithStatus1)
{
    const TableFatalCase& c = GetParam();
    testutil::TempDir dir;
    const cv::Mat table = c.type < 0 ? cv::Mat() : cv::Mat(8, 8, c.type, cv::Scalar::all(100));
    const std::string path = dir.file("table.png");
    if (c.fromFile && !table.empty()) {
        ASSERT_TRUE(cv::imwrite(path, table));
    }
    EXPECT_EXIT(
        {
            CueLayer layer;
            if (c.fromFile)
                layer.learnTableSurface(path.c_str(), 16, 16, 16);
            else
                layer.learnTableSurface(table, 16, 16, 16);
        },
        ::testing::ExitedWithCode(1), std::string("^") + c.message + "$");
}

// The file cases require loading with the stored depth and channel count kept: imread's default
// would turn grey, four-channel and 16-bit files into 8-bit colour, and they would be accepted. A
// missing file gives the same message as a wrong format. For images in memory, missing data or a
// wrong depth gives the shorter text, and a wrong channel count the longer one.
INSTANTIATE_TEST_SUITE_P(
    Tables, LearnTableSurfaceFatal,
    ::testing::Values(
        TableFatalCase{"fileGrey", true, CV_8UC1, "error: table image should be uint8 and 3-channels"},
        TableFatalCase{"fileFourChannels", true, CV_8UC4, "error: table image should be uint8 and 3-channels"},
        TableFatalCase{"file16Bit", true, CV_16UC3, "error: table image should be uint8 and 3-channels"},
        TableFatalCase{"fileMissing", true, -1, "error: table image should be uint8 and 3-channels"},
        TableFatalCase{"imageMissing", false, -1, "error: table image should be uint8"},
        TableFatalCase{"image16Bit", false, CV_16UC3, "error: table image should be uint8"},
        TableFatalCase{"imageFloat", false, CV_32FC3, "error: table image should be uint8"},
        TableFatalCase{"imageGrey", false, CV_8UC1, "error: table image should be uint8 and 3-channels"}),
    [](const ::testing::TestParamInfo<TableFatalCase>& info) { return std::string(info.param.name); });

TEST(LearnTableSurfaceFatalBins, NonPositiveBinCountEndsWithStatus1)
{
    cv::Mat table(4, 4, CV_8UC3, cv::Scalar(0, 0, 200));
    // The image itself is acceptable, so the zero in the middle is what causes the exit; one bad
    // count among three is enough.
    EXPECT_EXIT(
        {
            CueLayer layer;
            layer.learnTableSurface(table, 16, 0, 16);
        },
        ::testing::ExitedWithCode(1), "^error: histogram bin counts should be between 1 and 256$");
}

}  // namespace
