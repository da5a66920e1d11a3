// The headless command on real-world and hostile input: each case gives its input, the expected
// status, the one line on standard error that matters, and the state of --out afterwards
// (nothing new, or exactly the new set).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>

#include "polarcut/polarcut.h"
#include "testUtil.h"

namespace {

using testutil::binPath;
using testutil::TempDir;

// ---- fixtures ----------------------------------------------------------------------------------

constexpr int W = 64, H = 48;
// The centre is well inside the 64x48 scene: with radius 13 the disc covers x 17 to 43 and y 11 to
// 37, so it touches no border. The tables below write the same point as the literal "30,24", so
// moving the disc means changing those too.
const cv::Point kDiscCentre(30, 24);

// A reddish disc on a mottled blue-grey background: every detector finds the disc.
cv::Mat discScene()
{
    cv::Mat img(H, W, CV_8UC3);
    // A fixed seed gives the same mottling on each call. Several tests compare runs, masks or
    // exact file sets with one another, which needs the scene to be identical each time.
    cv::RNG rng(7);
    // Scalars are in blue, green, red order and the upper bound of a uniform integer fill is
    // exclusive, so the background holds blue 90 to 129, green 100 to 129 and red 100 to 119. The
    // disc's 40, 50, 200 lies outside these ranges in each channel, so its outline is the strong
    // edge of the picture.
    rng.fill(img, cv::RNG::UNIFORM, cv::Scalar(90, 100, 100), cv::Scalar(130, 130, 120));
    cv::circle(img, kDiscCentre, 13, cv::Scalar(40, 50, 200), cv::FILLED, cv::LINE_8);
    return img;
}

// Formats a point as --fix expects it, x before y: (30, 24) becomes "30,24".
std::string fix(cv::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

std::vector<unsigned char> jpegBytes(const cv::Mat& img)
{
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    return bytes;
}

// Offset of the first byte of entropy-coded data (just after the start-of-scan header).
size_t scanDataStart(const std::vector<unsigned char>& b)
{
    // Starts at 2 to step over the two-byte start-of-image marker, then hops from segment to
    // segment. A segment's big-endian length counts its own two bytes but not the two marker
    // bytes, hence the step of 2 + len: a segment at 2 with length 16 is followed by one at 20.
    // The bound keeps all four bytes read inside the buffer.
    for (size_t i = 2; i + 3 < b.size();) {
        const int marker = b[i + 1];
        const size_t len = (b[i + 2] << 8) | b[i + 3];
        if (marker == 0xDA)
            return i + 2 + len;
        i += 2 + len;
    }
    // Without a start-of-scan marker the result is the buffer's size, so a caller that adds to it
    // has to pass a JPEG that does have a scan.
    return b.size();
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& b)
{
    // The iterator-range constructor keeps zero bytes, at which a string built from a plain
    // character pointer would end.
    testutil::writeFile(path, std::string(b.begin(), b.end()));
}

// A JPEG of `img` whose EXIF APP1 segment states `orientation`.
std::vector<unsigned char> jpegWithOrientation(const cv::Mat& img, int orientation)
{
    std::vector<unsigned char> b = jpegBytes(img);
    // little-endian TIFF: header, IFD0 at 8 with one entry (0x0112, SHORT, 1, value), next IFD 0
    const unsigned char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                  static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    // The two bytes after the FF E1 marker are a placeholder for the segment length, filled in
    // once the TIFF block has been appended.
    std::vector<unsigned char> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), std::begin(tiff), std::end(tiff));
    // The length leaves out the two marker bytes but includes itself. Here 10 bytes of header and
    // 26 of TIFF make 36, so the length is 34, stored high byte first as 0x00 0x22.
    const size_t len = app1.size() - 2;
    app1[2] = static_cast<unsigned char>(len >> 8);
    app1[3] = static_cast<unsigned char>(len & 0xFF);
    // The segment goes straight after the two-byte start-of-image marker, ahead of the segments
    // the encoder wrote, so that the stream stays a valid chain of segments.
    b.insert(b.begin() + 2, app1.begin(), app1.end());
    return b;
}

// Every path below `dir` (relative), folders with a trailing '/', hidden ones included.
std::set<std::string> tree(const std::string& dir, const std::string& rel = "")
{
    // Recurses with `rel` growing by one "/name" at each level, so entries look like "/out/" and
    // "/out/disc_result.json". A folder that is missing or cannot be opened gives an empty set,
    // the same as an empty folder.
    std::set<std::string> names;
    if (DIR* d = opendir((dir + rel).c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            struct stat st;
            const std::string path = rel + "/" + n;
            // lstat does not follow symbolic links, so a link to a folder is listed as a plain
            // entry and the walk cannot leave the tree or run in a circle.
            if (lstat((dir + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                names.insert(path + "/");
                const auto sub = tree(dir, path);
                names.insert(sub.begin(), sub.end());
            } else {
                names.insert(path);
            }
        }
        closedir(d);
    }
    return names;
}

// The top level of `dir`, hidden entries included, with the leading slash removed. A name from
// tree() is kept if it has no second slash ("/a") or has it as the last character ("/a/"); "/a/b"
// has one in the middle and is dropped. Folders therefore keep their trailing slash.
std::set<std::string> listDir(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& n : tree(dir))
        if (n.find('/', 1) == std::string::npos || n.find('/', 1) == n.size() - 1)
            names.insert(n.substr(1));
    return names;
}

// A missing or malformed file makes the parser throw, which GoogleTest reports as a failure of the
// test that asked for it.
nlohmann::json readJson(const std::string& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// Runs one of the built programs to its end and returns its status and output. `args` is a copy,
// so putting the program's path in front does not alter the caller's list. Tests that need the
// hooks pass "polarcut-testhooks" as the program.
testutil::ProcResult polarcut(std::vector<std::string> args, const std::string& program = "polarcut")
{
    args.insert(args.begin(), binPath(program));
    return testutil::runProcess(args, "", 240);
}

// The lines of `text`.
std::vector<std::string> lines(const std::string& text)
{
    // A final newline adds no empty line, and a last line without one still counts: "a\nb\n" and
    // "a\nb" both give two. Blank lines in between are kept, so a test that expects one line also
    // notices a stray blank one before it.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Intersection over union of two masks of the same size. The bitwise operators give the right
// counts because the masks hold 0 and 255. Two empty masks score 0 rather than 1, so a pair of
// runs that found nothing does not pass as agreement.
double iou(const cv::Mat& a, const cv::Mat& b)
{
    const double both = cv::countNonZero(a & b), either = cv::countNonZero(a | b);
    return either == 0 ? 0.0 : both / either;
}

// The files a run with `name` and region numbers `regions` leaves in its folder.
std::set<std::string> outputSet(const std::string& name, std::vector<int> regions)
{
    // Three files are expected whatever the regions are; each region number adds a mask. For
    // "disc" and {1} the set has four names, and a fixation without a region has no mask of its
    // own.
    std::set<std::string> s = {name + "_overlay.png", name + "_pbBoundary.png", name + "_result.json"};
    for (int k : regions)
        s.insert(name + "_region_" + std::to_string(k) + ".png");
    return s;
}

// The test folder with every fixture the cases below name.
class Fixtures
{
public:
    // Each test that declares a Fixtures object gets its own full set, so a test may add or
    // overwrite files without affecting another. imwrite picks the format from the extension.
    Fixtures()
    {
        const cv::Mat scene = discScene();
        cv::imwrite(file("disc.png"), scene);
        cv::Mat grey;
        cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
        cv::imwrite(file("grey.png"), grey);
        cv::Mat bgra;
        cv::cvtColor(scene, bgra, cv::COLOR_BGR2BGRA);
        cv::imwrite(file("rgba.png"), bgra);
        cv::imwrite(file("disc.bmp"), scene);
        // grey with alpha (PNG colour type 4), which OpenCV cannot write
        testutil::shell("convert '" + file("grey.png") + "' -alpha on -define png:color-type=4 '" +
                        file("grey-alpha.png") + "'");
        // the same scene as a CMYK JPEG, as print workflows write them
        testutil::shell("convert '" + file("disc.png") + "' -colorspace CMYK -quality 100 '" + file("cmyk.jpg") + "'");

        // JPEGs: whole, cut at several points after the header, with damaged scan data
        const auto jpg = jpegBytes(scene);
        writeBytes(file("disc.jpg"), jpg);
        // The cut positions are measured from the start of the compressed data, so they stay
        // meaningful if the encoder's header changes in size.
        const size_t scan = scanDataStart(jpg);
        // Four kinds of loss: four bytes of compressed data left, about half of it left, just the
        // two-byte end marker missing, and an end inside the headers. The last one stops before
        // the scan header itself, which takes 14 bytes for three colour components, less than the
        // 20 removed.
        for (auto [name, at] : {std::pair<const char*, size_t>{"cut-scan-start.jpg", scan + 4},
                                {"cut-middle.jpg", (scan + jpg.size()) / 2},
                                {"cut-no-eoi.jpg", jpg.size() - 2},
                                {"cut-header.jpg", scan - 20}})
            writeBytes(file(name), std::vector<unsigned char>(jpg.begin(), jpg.begin() + at));
        auto damaged = jpg;
        // Overwrites 24 bytes from the middle of the compressed data with twelve FF D3 pairs. The
        // file keeps its length and its end marker, so a check for a short file would not notice;
        // the damage shows in the decoding.
        for (size_t i = 0; i < 24; ++i)
            damaged[(scan + jpg.size()) / 2 + i] = i % 2 ? 0xD3 : 0xFF;  // stray restart markers
        writeBytes(file("damaged.jpg"), damaged);

        // float images: in range, above 1, NaN
        cv::Mat f;
        scene.convertTo(f, CV_32FC3, 1.0 / 255);
        cv::imwrite(file("float.tiff"), f);
        cv::Mat above = f.clone();
        // One sample out of the whole picture is raised, so the check has to look at the pixels
        // themselves rather than at a sample of them or at the format.
        above.at<cv::Vec3f>(3, 3)[0] = 1.5f;
        cv::imwrite(file("float-above.tiff"), above);
        // Written as PFM because it stores the floats as they are and so keeps the NaN; a
        // 3-channel float TIFF from OpenCV passes through a lossy encoding, as the pixel-scale
        // tests below describe.
        cv::Mat nan = f.clone();
        nan.at<cv::Vec3f>(3, 3)[2] = std::numeric_limits<float>::quiet_NaN();
        cv::imwrite(file("float-nan.pfm"), nan);
        cv::Mat sixteen;
        // The factor 257 maps the full 8-bit range onto the full 16-bit one: 255 becomes 65535 and
        // the disc's red 200 becomes 51400. Scaling back gives the 8-bit values exactly.
        scene.convertTo(sixteen, CV_16UC3, 257.0);
        cv::imwrite(file("disc16.png"), sixteen);

        // cue files of the image's size, and broken ones
        std::string flow, disp;
        // Text cues have one line per pixel, 64 x 48 = 3072 lines: two numbers for a flow, one for
        // a disparity. The variants below each differ from these good files in a single place, so
        // a refusal can have just one cause.
        for (int i = 0; i < W * H; ++i) {
            flow += "0.5 -0.25\n";
            disp += "1.5\n";
        }
        testutil::writeFile(file("flow.txt"), flow);
        testutil::writeFile(file("disp.txt"), disp);
        // One extra line, number 3073, which is the line the expected message names. The file is
        // otherwise good, so the reader has to go on looking after it has enough values.
        testutil::writeFile(file("flow-long.txt"), flow + "1 2\n");
        testutil::writeFile(file("disp-long.txt"), disp + "7\n");
        // Blank lines after the last value are allowed. An accepted case below reads this file,
        // which separates harmless white space from the surplus values above.
        testutil::writeFile(file("flow-blank-end.txt"), flow + "\n  \n");
        std::string garbage = flow;
        garbage.replace(garbage.find('\n') , 1, " x\n");
        testutil::writeFile(file("flow-garbage.txt"), garbage);
        std::string nanFlow = flow;
        nanFlow.replace(nanFlow.find("0.5", 50), 3, "nan");
        testutil::writeFile(file("flow-nan.txt"), nanFlow);
        std::string infDisp = disp;
        infDisp.replace(infDisp.find("1.5", 40), 3, "inf");
        testutil::writeFile(file("disp-inf.txt"), infDisp);
        std::string hugeDisp = disp;
        // 1e99 is a finite double but lies far beyond the largest float, about 3.4e38. It checks
        // that the range test applies to the type the value is stored in.
        hugeDisp.replace(hugeDisp.find("1.5", 40), 3, "1e99");
        testutil::writeFile(file("disp-huge.txt"), hugeDisp);
        cv::Mat uv(H, W, CV_32FC2, cv::Scalar(0.5, 0.25));
        cv::writeOpticalFlow(file("flow.flo"), uv);
        // Matrix access takes the row first, so (5, 6) is the pixel with x = 6 and y = 5. The
        // expected message says (6,5), in the order of the fixation points.
        uv.at<cv::Vec2f>(5, 6)[1] = std::numeric_limits<float>::infinity();
        cv::writeOpticalFlow(file("flow-inf.flo"), uv);
        // The mask is the same circle as the scene's disc, white on black, so a run guided by it
        // has to find the same region.
        cv::Mat maskImg(H, W, CV_8UC1, cv::Scalar(0));
        cv::circle(maskImg, kDiscCentre, 13, cv::Scalar(255), cv::FILLED);
        cv::imwrite(file("mask.png"), maskImg);

        std::string many;
        for (int i = 0; i < 5; ++i)
            many += "10 10\n";
        testutil::writeFile(file("five-fix.txt"), many);
        // The value does not fit in 32 bits, so the file reader's own range check has to catch it,
        // as the --fix option does for the same number.
        testutil::writeFile(file("big-fix.txt"), "99999999999 1\n");
        // The name is 245 + 4 = 249 bytes, which a 255-byte limit allows for the input. The
        // outputs are longer: "_region_1.png" adds 13 to the base name and makes 258, the figure
        // in the expected message.
        cv::imwrite(file(std::string(245, 'n') + ".png"), scene);
        // Rows come first, so this is 7 wide and 5 high and the fixation (3,2) used with it is its
        // middle. A single flat colour has no edge that could close a region.
        cv::imwrite(file("tiny.png"), cv::Mat(5, 7, CV_8UC3, cv::Scalar(0, 0, 255)));
        cv::imwrite(file("one.png"), cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255)));
    }

    std::string file(const std::string& name) const { return dir_.file(name); }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// ---- refusals: status 1, one line, nothing new -------------------------------------------------

struct Refusal
{
    // Becomes part of the test's name, so it has to be unique within the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> args;  // "@" stands for the fixtures' folder; --out @/out is added
    const char* message;            // expected part of the one line on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be described by a dump of the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PolarcutRefuses : public ::testing::TestWithParam<Refusal>
{
};

// Replaces the first '@' and no other, so an argument or an expected line may hold one
// placeholder. Text without it comes back unchanged.
std::string resolve(std::string a, const std::string& at)
{
    if (a.find('@') != std::string::npos)
        a.replace(a.find('@'), 1, at);
    return a;
}

std::vector<std::string> expand(const std::vector<std::string>& args, const Fixtures& fx)
{
    std::vector<std::string> out;
    for (const std::string& a : args)
        out.push_back(resolve(a, fx.path()));
    return out;
}

TEST_P(PolarcutRefuses, OneLineStatus1NothingNew)
{
    Fixtures fx;
    // an earlier run's outputs in the folder, which must stay as they are
    mkdir(fx.file("out").c_str(), 0755);
    // Their names are those a run on disc.png would use, so a refusal that came after the outputs
    // had been touched would show as a changed name or content.
    testutil::writeFile(fx.file("out/disc_result.json"), "{\"old\": true}\n");
    testutil::writeFile(fx.file("out/disc_region_1.png"), "old");
    std::vector<std::string> args = expand(GetParam().args, fx);
    // Cases about the output folder bring their own --out, even an empty one, and keep it; the
    // others get the prepared folder.
    if (std::find(args.begin(), args.end(), "--out") == args.end()) {
        args.push_back("--out");
        args.push_back(fx.file("out"));
    }
    // Taken after the setup and just before the run. It covers the whole fixtures' folder, not
    // just the output folder, so a stray file beside the inputs is noticed too.
    const auto before = tree(fx.path());
    const auto r = polarcut(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    // rfind with position 0 can match at the start alone, so this reads "begins with".
    EXPECT_EQ(r.err.rfind("polarcut: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // tree() compares names, not contents, which is why the old JSON is also read back below.
    // Hidden entries are included, so a working folder left behind would fail here.
    EXPECT_EQ(tree(fx.path()), before) << "something new appeared";
    EXPECT_EQ(testutil::readFile(fx.file("out/disc_result.json")), "{\"old\": true}\n");
}

// Has to have the same length as the name of the long-named image that Fixtures writes, because
// one case opens that file through it.
const std::string kLongName(245, 'n');

// The limits sit close to the values they test. The scene has 3072 pixels, so --max-pixels 3071 is
// the largest limit that must refuse it. 4294967296 is 2 to the power 32 and would wrap to 0 in 32
// bits, turning the point into a plausible (0,5). Each message is a fragment, long enough to show
// which check spoke, because every refusal shares the same status.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolarcutRefuses,
    ::testing::Values(
        // image decoding
        Refusal{"jpegCutAtScanStart", {"@/cut-scan-start.jpg", "--fix", "5,5"}, "cut-scan-start.jpg': truncated or corrupt JPEG"},
        Refusal{"jpegCutInTheMiddle", {"@/cut-middle.jpg", "--fix", "5,5"}, "truncated or corrupt JPEG"},
        Refusal{"jpegWithoutEnd", {"@/cut-no-eoi.jpg", "--fix", "5,5"}, "truncated or corrupt JPEG"},
        Refusal{"jpegCutInTheHeader", {"@/cut-header.jpg", "--fix", "5,5"}, "truncated or corrupt JPEG"},
        Refusal{"jpegDamagedScan", {"@/damaged.jpg", "--fix", "5,5"}, "damaged.jpg': truncated or corrupt JPEG"},
        Refusal{"floatAboveOne", {"@/float-above.tiff", "--fix", "5,5"}, "values outside [0, 1]"},
        Refusal{"floatNaN", {"@/float-nan.pfm", "--fix", "5,5"}, "holds a NaN or an infinity"},
        Refusal{"maxPixelsFromPngHeader", {"@/disc.png", "--fix", "5,5", "--max-pixels", "3000"},
                "is 64x48 = 3072 pixels, more than --max-pixels 3000"},
        Refusal{"maxPixelsFromJpegHeader", {"@/disc.jpg", "--fix", "5,5", "--max-pixels", "3071"}, "more than --max-pixels 3071"},
        Refusal{"maxPixelsAfterDecoding", {"@/disc.bmp", "--fix", "5,5", "--max-pixels", "100"}, "more than --max-pixels 100"},
        Refusal{"maxPixelsNotANumber", {"@/disc.png", "--fix", "5,5", "--max-pixels", "1e6"}, "bad --max-pixels '1e6'"},
        // fixations
        Refusal{"fixWrapsAround", {"@/disc.png", "--fix", "4294967296,5"}, "bad fixation point '4294967296,5': 4294967296 is out of range"},
        Refusal{"fixOverflows", {"@/disc.png", "--fix", "99999999999,1"}, "'99999999999,1': 99999999999 is out of range"},
        Refusal{"fixFileOverflows", {"@/disc.png", "--fix-file", "@/big-fix.txt"}, "line 1: '99999999999' is out of range"},
        Refusal{"tooManyFixations", {"@/disc.png", "--fix", "1,1", "--fix", "2,2", "--fix", "3,3", "--max-fixations", "2"},
                "3 fixation points, more than --max-fixations 2"},
        Refusal{"tooManyInFixFile", {"@/disc.png", "--fix-file", "@/five-fix.txt", "--max-fixations", "4"},
                "holds more than 4 fixation points"},
        // cue files
        Refusal{"flowTextTooLong", {"@/disc.png", "--fix", "5,5", "--flow-text", "@/flow-long.txt"},
                "has more lines than the image's 3072 pixels (line 3073)"},
        Refusal{"disparityTooLong", {"@/disc.png", "--fix", "5,5", "--disparity", "@/disp-long.txt"},
                "has more lines than the image's 3072 pixels"},
        Refusal{"flowTextTrailingGarbage", {"@/disc.png", "--fix", "5,5", "--flow-text", "@/flow-garbage.txt"},
                "line 1: unexpected text after the 2 numbers"},
        Refusal{"flowTextNaN", {"@/disc.png", "--fix", "5,5", "--flow-text", "@/flow-nan.txt"}, "'nan' is not a finite number"},
        Refusal{"disparityInf", {"@/disc.png", "--fix", "5,5", "--disparity", "@/disp-inf.txt"}, "'inf' is not a finite number"},
        Refusal{"disparityOverflowsFloat", {"@/disc.png", "--fix", "5,5", "--disparity", "@/disp-huge.txt"},
                "'1e99' is not a finite number"},
        Refusal{"floInfinity", {"@/disc.png", "--fix", "5,5", "--flow", "@/flow-inf.flo"},
                "holds a NaN or an infinity at pixel (6,5)"},
        // the output folder
        Refusal{"emptyOut", {"@/disc.png", "--fix", "5,5", "--out", ""}, "empty output folder name"},
        Refusal{"outInProc", {"@/disc.png", "--fix", "5,5", "--out", "/proc/polarcut-x"}, "output folder '/proc/polarcut-x'"},
        Refusal{"outNameTooLong", {"@/disc.png", "--fix", "5,5", "--out", "@/out/" + std::string(256, 'd')},
                "is 256 bytes long, the limit is 255"},
        Refusal{"outPathTooLong", {"@/disc.png", "--fix", "5,5", "--out", "@/out/" + [] {
                                       std::string p;
                                       // Pieces of 201 characters are added until the length
                                       // reaches 4070, which takes 21 of them, 4221 in all. No
                                       // folder name in it is longer than 200, under the 255 limit
                                       // for one name, so the limit on the whole path is the one
                                       // that speaks.
                                       while (p.size() < 4070)
                                           p += std::string(200, 'p') + "/";
                                       return p;
                                   }()},
                "the limit is 4095"},
        Refusal{"imageNameTooLongForOutputs", {"@/" + kLongName + ".png", "--fix", "5,5"},
                "_region_1.png' is 258 bytes long, the limit is 255 (use a shorter --prefix)"},
        Refusal{"prefixTooLong", {"@/disc.png", "--fix", "5,5", "--prefix", kLongName}, "the limit is 255"},
        Refusal{"prefixWithSlash", {"@/disc.png", "--fix", "5,5", "--prefix", "a/b"}, "bad --prefix 'a/b': a plain file name"},
        Refusal{"prefixDotDot", {"@/disc.png", "--fix", "5,5", "--prefix", ".."}, "bad --prefix '..'"},
        Refusal{"prefixEmpty", {"@/disc.png", "--fix", "5,5", "--prefix", ""}, "bad --prefix ''"},
        Refusal{"quietAndVerbose", {"@/disc.png", "--fix", "5,5", "--quiet", "--verbose"}, "--quiet or --verbose"},
        Refusal{"unknownResolution", {"@/disc.png", "--fix", "5,5", "--resolution", "half"},
                "unknown resolution 'half': use auto or full"}),
    [](const auto& info) { return std::string(info.param.name); });

// --resolution: auto sends an image of more than 2 million pixels down the reduced-resolution
// path and says so on standard error, and keeps smaller images on the full path; full never
// takes the reduced path. The disc is found either way.
TEST(PolarcutResolution, PathChosenAndStated)
{
    Fixtures fx;
    // The smallest whole factor that passes 2 million pixels: 26 gives 2,076,672, while 25 would
    // give 1600x1200 = 1,920,000 and stay on the full path. The 1095x821 expected below has
    // 898,995 pixels, just under the 900000 that the help text states.
    constexpr int kScale = 26;  // 1664x1248, 2.08 million pixels
    cv::Mat big;
    // Nearest-neighbour enlarging turns each pixel into a flat 26x26 block, so the disc keeps its
    // colours and sharp outline and its area grows by exactly 26 x 26.
    cv::resize(discScene(), big, cv::Size(), kScale, kScale, cv::INTER_NEAREST);
    cv::imwrite(fx.file("big.png"), big);
    // (780, 624), the first pixel of the block that the disc's centre became, and so still deep
    // inside the disc.
    const cv::Point bigCentre = kDiscCentre * kScale;
    struct Case
    {
        std::string image;
        // If not empty, it has to begin with --resolution and its value: the check of the JSON
        // below takes the second element as the expected setting.
        std::vector<std::string> extra;
        std::string line;
    } cases[] = {
        {"big.png", {}, "reduced-resolution path: edge detection at 1095x821, cut at 1664x1248"},
        {"big.png", {"--resolution", "full", "--method", "polar"}, "full-resolution path"},  // (polar: faster)
        {"disc.png", {"--resolution", "auto"}, "full-resolution path"},
    };
    for (const Case& c : cases) {
        const bool isBig = c.image == "big.png";
        std::vector<std::string> args = {fx.file(c.image), "--fix", fix(isBig ? bigCentre : kDiscCentre),
                                         "--edges",        "sobel", "--out", fx.file("out")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = polarcut(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto ls = lines(r.err);
        EXPECT_NE(std::find(ls.begin(), ls.end(), "polarcut: " + c.line), ls.end()) << r.err;
        const bool reducedLine = r.err.find("reduced-resolution path") != std::string::npos;
        // Tests both directions: the reduced path has to be announced where it is expected and
        // must not be mentioned in the other cases.
        EXPECT_EQ(reducedLine, c.line.rfind("reduced", 0) == 0) << r.err;
        const std::string name = c.image.substr(0, c.image.size() - 4);
        const auto j = readJson(fx.file("out/" + name + "_result.json"));
        EXPECT_EQ(j["parameters"]["resolution"], c.extra.empty() ? "auto" : c.extra[1]);
        // Stops here if there is no region, because a fixation without one has no "area" to read
        // in the JSON.
        ASSERT_EQ(j["fixations"][0]["region"], true) << r.err;
        // the region is the disc's (radius 13 before enlarging, its outline included): area within 15%
        const double scale = isBig ? kScale : 1;
        // For the small scene this is about 531 pixels, with a tolerance of about 80. For the
        // enlarged one it is 676 times as much, about 359,000, so the relative tolerance is the
        // same for both.
        const double discArea = 3.14159265 * 13 * 13 * scale * scale;
        EXPECT_NEAR(j["fixations"][0]["area"].get<double>(), discArea, 0.15 * discArea) << c.image;
    }
}

// The command reads its cue files with the library's readers: for a broken file it prints the very
// message the reader throws.
TEST(PolarcutCueFiles, PrintsTheLibraryReadersMessage)
{
    Fixtures fx;
    const struct
    {
        const char* option;
        std::string path;
        // Calls the library directly. The text it throws is the expected one, so a reader's
        // message can be reworded without touching this test.
        std::function<void(const std::string&)> read;
    } cases[] = {
        {"--flow", fx.file("flow-inf.flo"), [](const std::string& p) { polarcut::readFlo(p, W, H); }},
        {"--flow", fx.file("disc.png"), [](const std::string& p) { polarcut::readFlo(p, W, H); }},
        {"--flow", fx.file("none.flo"), [](const std::string& p) { polarcut::readFlo(p, W, H); }},
        {"--flow-text", fx.file("flow-garbage.txt"), [](const std::string& p) { polarcut::readFlowText(p, W, H); }},
        {"--flow-text", fx.file("disp.txt"), [](const std::string& p) { polarcut::readFlowText(p, W, H); }},
        {"--disparity", fx.file("disp-long.txt"), [](const std::string& p) { polarcut::readDisparityText(p, W, H); }},
        {"--disparity", fx.path(), [](const std::string& p) { polarcut::readDisparityText(p, W, H); }},
    };
    for (const auto& c : cases) {
        // Stays empty if the reader accepts the file, and the assertion below then names the file
        // instead of comparing against an empty message.
        std::string message;
        try {
            c.read(c.path);
        } catch (const polarcut::Error& e) {
            message = e.what();
        }
        ASSERT_FALSE(message.empty()) << c.path << " was read";
        const auto r = polarcut({fx.file("disc.png"), "--fix", "5,5", c.option, c.path, "--out", fx.file("out")});
        EXPECT_EQ(r.status, 1) << c.path;
        // Full equality: the prefix, the reader's message unchanged, one newline and nothing else.
        EXPECT_EQ(r.err, "polarcut: " + message + "\n") << c.path;
    }
}

// The JSON's place taken by a folder: found before computing; nothing moves.
TEST(PolarcutRefusesOutput, AFolderWhereAnOutputGoes)
{
    Fixtures fx;
    mkdir(fx.file("out").c_str(), 0755);
    // tree() lists this with a trailing slash, so the final comparison would also notice the
    // folder being replaced by a file of the same name.
    mkdir(fx.file("out/disc_result.json").c_str(), 0755);
    testutil::writeFile(fx.file("out/disc_overlay.png"), "old");
    const auto before = tree(fx.path());
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", fx.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "polarcut: '" + fx.file("out") + "/disc_result.json' exists and is not a file: an output "
                     "cannot replace it\n");
    // The run may neither move the old overlay aside nor leave a hidden working folder, since the
    // listing includes both.
    EXPECT_EQ(tree(fx.path()), before);
}

// A second run into a folder that another run has locked is refused; the lock is on the folder
// itself, so no lock file ever appears.
TEST(PolarcutRefusesOutput, LockedFolder)
{
    Fixtures fx;
    mkdir(fx.file("out").c_str(), 0755);
    // A folder can be opened for reading and locked like a file. The lock belongs to this open
    // descriptor, so the command, which opens the folder for itself, conflicts with it although
    // the test started it.
    const int fd = open(fx.file("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Non-blocking, so the test fails at once instead of hanging if the lock cannot be had.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto before = tree(fx.path());
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", fx.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "polarcut: output folder '" + fx.file("out") +
                         "' is in use by another polarcut run; try again when it has finished\n");
    EXPECT_EQ(tree(fx.path()), before);
    // Closing the descriptor gives up the lock. This has to come before the second run, which
    // would otherwise be refused in the same way.
    close(fd);

    // once free, a run succeeds and leaves only its outputs
    const auto ok = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", fx.file("out"), "--quiet"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(listDir(fx.file("out")), outputSet("disc", {1}));
}

// ---- accepted input: status, the line that tells, exactly the new set ---------------------------

struct Accepted
{
    const char* name;
    std::vector<std::string> args;  // "@" stands for the fixtures' folder; --out @/out is added
    int status;
    const char* line;               // a line standard error must hold ("" for none)
    const char* prefix;             // outputs' base name
    std::vector<int> regions;       // region masks expected
    // May be null for cases that have nothing to check in the JSON. The folder is passed because
    // recorded paths and masks lie below it.
    std::function<void(const nlohmann::json&, const std::string& at)> checkJson;  // at: the folder
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class PolarcutAccepts : public ::testing::TestWithParam<Accepted>
{
};

TEST_P(PolarcutAccepts, StatusLineAndExactlyTheNewSet)
{
    Fixtures fx;
    std::vector<std::string> args = expand(GetParam().args, fx);
    // Added without looking for an existing one, unlike the refusals, so a case in this table must
    // not give its own --out. The fixtures make no such folder, so the command has to create it.
    args.insert(args.end(), {"--out", fx.file("out")});
    const auto r = polarcut(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    if (*GetParam().line) {
        const auto ls = lines(r.err);
        // Compares whole lines after replacing the placeholder, so extra text before or after the
        // message would fail.
        EXPECT_NE(std::find(ls.begin(), ls.end(), resolve(GetParam().line, fx.path())), ls.end()) << r.err;
    }
    // Set equality works both ways: a missing mask fails, and so does a surplus one or a leftover
    // hidden folder.
    EXPECT_EQ(listDir(fx.file("out")), outputSet(GetParam().prefix, GetParam().regions)) << r.err;
    if (GetParam().checkJson)
        GetParam().checkJson(readJson(fx.file("out/") + GetParam().prefix + "_result.json"), fx.path());
}

// Status 0 goes with the cases that have a region and status 2 with those that have none; a run
// with status 2 still writes its overlay, boundary and JSON. The two small images end that way
// because a flat or one-pixel picture offers nothing to enclose. The cue cases compare the whole
// "cues" object, so a cue that was given but not used must not be recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolarcutAccepts,
    ::testing::Values(
        Accepted{"greyImage", {"@/grey.png", "--fix", "30,24", "--edges", "sobel"}, 0,
                 "polarcut: image '@/grey.png' is grey: used as colour with three equal channels", "grey", {1},
                 [](const nlohmann::json& j, const std::string&) {
                     EXPECT_EQ(j["image"]["conversion"], "is grey: used as colour with three equal channels");
                 }},
        Accepted{"greyAlphaImage", {"@/grey-alpha.png", "--fix", "30,24", "--edges", "sobel"}, 0,
                 "polarcut: image '@/grey-alpha.png' is grey with alpha: used as colour with three equal channels, "
                 "alpha dropped",
                 "grey-alpha", {1}, nullptr},
        Accepted{"rgbaImage", {"@/rgba.png", "--fix", "30,24", "--edges", "sobel"}, 0,
                 "polarcut: image '@/rgba.png' has an alpha channel: dropped", "rgba", {1}, nullptr},
        Accepted{"tinyImageHasNoRegion", {"@/tiny.png", "--fix", "3,2", "--edges", "sobel"}, 2,
                 "polarcut: fixation 1 (3,2) gave no single closed region", "tiny", {},
                 [](const nlohmann::json& j, const std::string&) {
                     EXPECT_EQ(j["fixations"][0]["region"], false);
                     // The key is absent rather than zero, so a reader of the JSON has to look at
                     // "region" first.
                     EXPECT_FALSE(j["fixations"][0].contains("area"));
                 }},
        Accepted{"onePixelImage", {"@/one.png", "--fix", "0,0", "--edges", "sobel"}, 2, "", "one", {}, nullptr},
        Accepted{"cmykJpeg", {"@/cmyk.jpg", "--fix", "30,24", "--edges", "sobel"}, 0, "", "cmyk", {1},
                 [](const nlohmann::json& j, const std::string& at) {
                     EXPECT_EQ(j["image"]["width"], W);
                     // the disc, as from the colour file
                     const cv::Mat region = cv::imread(at + "/out/cmyk_region_1.png", cv::IMREAD_UNCHANGED);
                     ASSERT_FALSE(region.empty());
                     // Checks one point inside the disc and, on the next line, one in the
                     // background, so neither an inverted mask nor an all-white one would pass.
                     EXPECT_EQ(region.at<uchar>(kDiscCentre), 255);
                     EXPECT_EQ(region.at<uchar>(2, 2), 0);
                 }},
        Accepted{"maskReplacesTheOtherCues",
                 {"@/disc.png", "--fix", "30,24", "--edges", "sobel", "--mask", "@/mask.png", "--flow", "@/flow.flo"}, 0,
                 "polarcut: '@/flow.flo' is not used: --mask replaces the other cues", "disc", {1},
                 [](const nlohmann::json& j, const std::string& at) {
                     EXPECT_EQ(j["parameters"]["cues"], nlohmann::json({{"mask", {{"path", at + "/mask.png"}}}}));
                 }},
        Accepted{"flowTakesPrecedenceOverDisparity",
                 {"@/disc.png", "--fix", "30,24", "--edges", "sobel", "--flow-text", "@/flow-blank-end.txt",
                  "--disparity", "@/disp.txt"},
                 0, "polarcut: '@/disp.txt' is not used: the flow takes precedence over disparity", "disc", {1},
                 [](const nlohmann::json& j, const std::string& at) {
                     EXPECT_EQ(j["parameters"]["cues"],
                               nlohmann::json({{"flow", {{"path", at + "/flow-blank-end.txt"}}}}));
                 }},
        Accepted{"disparityAlone", {"@/disc.png", "--fix", "30,24", "--edges", "sobel", "--disparity", "@/disp.txt"}, 0, "",
                 "disc", {1},
                 [](const nlohmann::json& j, const std::string& at) {
                     EXPECT_EQ(j["parameters"]["cues"], nlohmann::json({{"disparity", {{"path", at + "/disp.txt"}}}}));
                 }},
        Accepted{"prefixNamesTheOutputs", {"@/disc.png", "--fix", "30,24", "--fix", "1,1", "--edges", "sobel", "--prefix", "run 7"},
                 0, "", "run 7", {1, 2}, nullptr},
        Accepted{"jpegWhole", {"@/disc.jpg", "--fix", "30,24", "--edges", "sobel", "--quiet"}, 0, "", "disc", {1}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the set replaces the earlier one ------------------------------------------------------------

TEST(PolarcutOutputSet, ARerunReplacesTheWholeEarlierSet)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "1,1", "--fix", "60,5", "--edges",
                       "sobel", "--out", out, "--quiet"});
    // Excludes refusal alone. Points close to the corners may or may not yield a region, and the
    // test does not depend on it.
    ASSERT_NE(r.status, 1) << r.err;
    // Three foreign files, two of which must survive. The mask numbered 9 has the form of an
    // output name and goes, although the previous run had three fixations; the "x" is not a
    // number, so that file stays.
    testutil::writeFile(out + "/notes.txt", "mine");
    testutil::writeFile(out + "/disc_region_9.png", "an older run's");
    testutil::writeFile(out + "/disc_region_x.png", "not an output name");

    // fewer fixations: the earlier region masks all go
    r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto expected = outputSet("disc", {1});
    expected.insert({"notes.txt", "disc_region_x.png"});
    EXPECT_EQ(listDir(out), expected);

    // no region at all: no region mask is left
    cv::imwrite(fx.file("tiny.png"), cv::Mat(5, 7, CV_8UC3, cv::Scalar(0, 0, 255)));
    // The prefix "disc" makes this run claim the same set of names, so its empty list of regions
    // has to remove the disc_region_1.png that the previous run left.
    r = polarcut({fx.file("tiny.png"), "--fix", "3,2", "--edges", "sobel", "--out", out, "--quiet", "--prefix", "disc"});
    ASSERT_EQ(r.status, 2) << r.err;
    expected = outputSet("disc", {});
    expected.insert({"notes.txt", "disc_region_x.png"});
    EXPECT_EQ(listDir(out), expected);
}

// ---- signals during the writing phase ------------------------------------------------------------

// The earlier set of outputs in `out`: three fixations of the disc, two regions at least.
bool writeEarlierSet(const Fixtures& fx, const std::string& out)
{
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "1,1", "--fix", "60,5", "--edges",
                             "sobel", "--out", out, "--quiet"});
    // True unless the run was refused. Callers assert it, because without an earlier set their
    // later comparisons would say nothing.
    return r.status != 1;
}

// The test build of the command on the disc into `out`, with the brightness detector (so that its
// set differs from the earlier one), started and waited for until it pauses at `point`.
testutil::BackgroundProc startPausedRun(const Fixtures& fx, const std::string& out, const char* point, bool* paused)
{
    // The child inherits the environment at the moment it starts. The variable is removed right
    // after, so later runs of the same test do not pause as well.
    setenv("POLARCUT_TEST_PAUSE_AT", point, 1);
    auto p = testutil::startProcess({binPath("polarcut-testhooks"), fx.file("disc.png"), "--fix", fix(kDiscCentre),
                                     "--edges", "bg", "--out", out, "--quiet"},
                                    fx.path());
    unsetenv("POLARCUT_TEST_PAUSE_AT");
    const std::string marker = std::string("polarcut-test: paused at ") + point;
    *paused = false;
    // Looks for the marker in the child's standard error every 20 ms, up to 6000 times, about two
    // minutes. If it does not appear, *paused stays false and the process is still returned, so
    // the caller can show what it printed.
    for (int i = 0; i < 6000 && !*paused; ++i) {
        *paused = testutil::readFile(p.errFile).find(marker) != std::string::npos;
        if (!*paused)
            testutil::sleepMs(20);
    }
    return p;
}

struct PausePoint
{
    const char* point;
    bool newSetExpected;  // past the point of no return, the new set completes first
};

void PrintTo(const PausePoint& c, std::ostream* os) { *os << c.point; }

class PolarcutSignal : public ::testing::TestWithParam<PausePoint>
{
};

TEST_P(PolarcutSignal, FolderHoldsTheCompleteOldOrNewSet)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    // the old set: three fixations, two regions at least
    ASSERT_TRUE(writeEarlierSet(fx, out));
    // Names and JSON content are both recorded, because the old and new sets share file names and
    // names alone would not tell them apart.
    const auto oldSet = listDir(out);
    const std::string oldJson = testutil::readFile(out + "/disc_result.json");

    bool paused = false;
    auto p = startPausedRun(fx, out, GetParam().point, &paused);
    ASSERT_TRUE(paused) << testutil::readFile(p.errFile);
    // The process is waiting at the named point, so the signal arrives at a known step and not at
    // a random moment.
    kill(p.pid, SIGTERM);
    const int status = testutil::waitProcess(p, 60);
    // Follows the shell's convention of 128 plus the signal number, 143 for SIGTERM. It is
    // expected even where the new set was completed first.
    EXPECT_EQ(status, 128 + SIGTERM) << testutil::readFile(p.errFile);

    const auto now = listDir(out);
    for (const auto& n : now)
        EXPECT_NE(n[0], '.') << "a working folder was left: " << n;
    if (GetParam().newSetExpected) {
        // The old set came from three fixations and this run has one, so exactly one mask may
        // remain: the older ones have to be cleared before the process ends.
        EXPECT_EQ(now, outputSet("disc", {1}));
        const auto j = readJson(out + "/disc_result.json");
        // The earlier set was made with "sobel" and three fixations. The detector and the count of
        // one show that the JSON belongs to the new run.
        EXPECT_EQ(j["parameters"]["edges"], "bg");
        EXPECT_EQ(j["fixations"].size(), 1u);
    } else {
        EXPECT_EQ(now, oldSet);
        EXPECT_EQ(testutil::readFile(out + "/disc_result.json"), oldJson);
    }
}

// The pause points contain hyphens, which GoogleTest does not allow in test names, so
// "staged-first" becomes "staged_first".
INSTANTIATE_TEST_SUITE_P(Points, PolarcutSignal,
                         ::testing::Values(PausePoint{"staged-first", false}, PausePoint{"staged-next", false},
                                           PausePoint{"staged-all", false}, PausePoint{"commit-aside", true},
                                           PausePoint{"commit-half", true}, PausePoint{"commit-done", true}),
                         [](const auto& info) {
                             std::string n = info.param.point;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- a run killed outright ------------------------------------------------------------------------

struct KillPoint
{
    const char* point;
    bool earlierSetWhole;  // nothing of the new set had been published when it was killed
};

void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.point; }

class PolarcutKilled : public ::testing::TestWithParam<KillPoint>
{
};

// SIGKILL leaves the run's working folders behind; the next run into the folder removes them, and
// the earlier outputs that the killed run had moved aside come back (no file of the folder is lost).
// Entries that only look like working folders stay.
TEST_P(PolarcutKilled, NextRunRemovesItsWorkingFoldersAndLosesNoFile)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    ASSERT_TRUE(writeEarlierSet(fx, out));
    const auto oldSet = listDir(out);
    const std::string oldJson = testutil::readFile(out + "/disc_result.json");
    // A folder that shares the prefix of the working folders, and next to it a file with the same
    // prefix. The next run's clean-up must touch neither, so it cannot go by the prefix alone.
    ASSERT_EQ(mkdir((out + "/.polarcut-notes").c_str(), 0755), 0);
    testutil::writeFile(out + "/.polarcut-ABC123", "a file, not a working folder");

    bool paused = false;
    auto p = startPausedRun(fx, out, GetParam().point, &paused);
    ASSERT_TRUE(paused) << testutil::readFile(p.errFile);
    // SIGKILL cannot be caught, so the process gets no chance to clean up, and the repair is left
    // to the next run. The expected status is 128 + 9 = 137.
    kill(p.pid, SIGKILL);
    EXPECT_EQ(testutil::waitProcess(p, 60), 128 + SIGKILL);
    // Counts the hidden entries that the killed run left, without the two decoys; the folder among
    // them has a trailing slash in the listing. If nothing was left, the next run would have
    // nothing to repair and the test would prove nothing, hence the assertion.
    size_t left = 0;
    for (const auto& n : listDir(out))
        left += n.rfind(".polarcut-", 0) == 0 && n != ".polarcut-notes/" && n != ".polarcut-ABC123";
    ASSERT_GT(left, 0u) << "the killed run left no working folder";

    // the next run, of another name, into the same folder
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--prefix", "other", "--out",
                  out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The later run uses the name "other", so it writes none of the "disc" files itself. Any of
    // them found now survived the kill or was brought back.
    auto expected = oldSet;
    for (const auto& n : outputSet("other", {1}))
        expected.insert(n);
    expected.insert({".polarcut-notes/", ".polarcut-ABC123"});
    EXPECT_EQ(listDir(out), expected);
    // At "commit-half" part of the new set may already be in place, so the JSON may be from either
    // run and just the names are compared.
    if (GetParam().earlierSetWhole) {
        EXPECT_EQ(testutil::readFile(out + "/disc_result.json"), oldJson);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, PolarcutKilled,
                         ::testing::Values(KillPoint{"staged-next", true}, KillPoint{"commit-aside", true},
                                           KillPoint{"commit-half", false}),
                         [](const auto& info) {
                             std::string n = info.param.point;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A full disk: the command names the reason in its one line, no encoder message reaches the
// terminal, and nothing new is left. On a 12 kB tmpfs in a mount namespace of the command's own
// where this machine lets the test make one; otherwise the test build's hook fails the writing
// with the same error.
TEST(PolarcutOutputSet, AFullDiskIsReportedWithItsReason)
{
    Fixtures fx;
    cv::Mat big;
    // 256x192, so the fixation 120,96 in the command is the disc's centre times 4. The larger
    // picture makes outputs that do not fit on the small disk.
    cv::resize(discScene(), big, cv::Size(), 4, 4, cv::INTER_NEAREST);
    cv::imwrite(fx.file("big.png"), big);
    const std::string disk = fx.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const std::string run = binPath("polarcut") + " " + fx.file("big.png") + " --fix 120,96 --edges sobel --out " + disk;
    int status = 0;
    // The mount exists just inside the private namespace and is gone when its shell ends, so the
    // status and the listing have to be printed from within. A failed mount leaves with 99;
    // otherwise the final ls decides the status. The inner redirection keeps the command's
    // messages, while the outer one hides complaints about the namespace itself.
    const std::string shown = testutil::shell(
        "unshare -m sh -c 'mount -t tmpfs -o size=12k tmpfs " + disk + " || exit 99; " + run +
            " 2>&1; echo status=$?; echo left:; ls -A " + disk + "' 2>/dev/null",
        &status);
    std::string err, left;
    int runStatus = -1;
    // Non-zero if either the namespace or the mount was refused. Both routes fill the same three
    // variables, so the checks below serve both.
    if (status != 0) {
        // no mount namespace here: the hook's full disk instead
        setenv("POLARCUT_TEST_FAIL_AT", "write-full", 1);
        const auto r = polarcut({fx.file("big.png"), "--fix", "120,96", "--edges", "sobel", "--out", disk},
                                "polarcut-testhooks");
        unsetenv("POLARCUT_TEST_FAIL_AT");
        err = r.err;
        runStatus = r.status;
        for (const auto& n : listDir(disk))
            left += n + "\n";
    } else {
        // The command's output comes first, then "status=" with the number, then "left:" and the
        // listing. The offsets 7 and 6 skip those two markers, and atoi stops at the end of the
        // line.
        const size_t at = shown.find("status=");
        ASSERT_NE(at, std::string::npos) << shown;
        err = shown.substr(0, at);
        runStatus = std::atoi(shown.c_str() + at + 7);
        left = shown.substr(shown.find("left:\n") + 6);
    }
    EXPECT_EQ(runStatus, 1) << err;
    const auto errLines = lines(err);
    ASSERT_FALSE(errLines.empty());
    // Checks the last line, which has to name the output file that could not be written and then
    // the system's reason.
    EXPECT_EQ(errLines.back().rfind("polarcut: cannot write '" + disk + "/big_", 0), 0u) << err;
    EXPECT_NE(errLines.back().find("': No space left on device"), std::string::npos) << err;
    EXPECT_EQ(err.find("libpng"), std::string::npos) << err;
    EXPECT_EQ(left, "") << "left in the folder:\n" << left;
}

// A step of publishing that fails: everything is moved back, the earlier set stays whole.
TEST(PolarcutOutputSet, AFailedMoveIsUndone)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "1,1", "--fix", "60,5", "--edges",
                       "sobel", "--out", out, "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    // Covers the whole fixtures' folder after the first run, so the comparison at the end includes
    // that run's masks as well as hidden leftovers.
    const auto before = tree(fx.path());
    const std::string oldJson = testutil::readFile(out + "/disc_result.json");
    // Makes the test build fail halfway through publishing, when some files have already moved.
    // The failing run uses another detector, so its JSON would differ from the old one if it
    // stayed.
    setenv("POLARCUT_TEST_FAIL_AT", "commit-half", 1);
    r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--edges", "bg", "--out", out, "--quiet"},
                 "polarcut-testhooks");
    unsetenv("POLARCUT_TEST_FAIL_AT");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("' into '" + out + "': Input/output error"), std::string::npos) << r.err;
    EXPECT_EQ(tree(fx.path()), before);
    EXPECT_EQ(testutil::readFile(out + "/disc_result.json"), oldJson);
}

// A signal while computing: the folders this run created go again.
TEST(PolarcutSignalWhileComputing, CreatedFoldersGo)
{
    Fixtures fx;
    cv::Mat big;
    // 512x384 with the fixation at the centre times 8. The larger picture and the default detector
    // give the signal time to arrive while the run is still computing, since no pause point is
    // used here.
    cv::resize(discScene(), big, cv::Size(), 8, 8, cv::INTER_NEAREST);
    cv::imwrite(fx.file("big.png"), big);
    const auto before = tree(fx.path());
    auto p = testutil::startProcess({binPath("polarcut"), fx.file("big.png"), "--fix", "240,192", "--out",
                                     fx.file("new/deeper/out")},
                                    fx.path());
    bool computing = false;
    for (int i = 0; i < 6000 && !computing; ++i) {
        // This progress line shows that the checks are over and the computing has begun. The run
        // has no --quiet for that reason.
        computing = testutil::readFile(p.errFile).find("checked the input") != std::string::npos;
        if (!computing)
            testutil::sleepMs(20);
    }
    ASSERT_TRUE(computing) << testutil::readFile(p.errFile);
    kill(p.pid, SIGINT);
    EXPECT_EQ(testutil::waitProcess(p, 60), 128 + SIGINT);
    // The background process's own output files appeared after the snapshot, so they are taken out
    // before comparing. What remains would show any of the three nested folders "new", "deeper"
    // and "out" left behind.
    auto after = tree(fx.path());
    after.erase("/bg.out");
    after.erase("/bg.err");
    EXPECT_EQ(after, before);
}

// ---- pixel scale: 8-bit, 16-bit (x257) and float (/255) give the same region ---------------------

TEST(PolarcutPixelScale, SixteenBitAndFloatGiveTheEightBitRegion)
{
    Fixtures fx;
    std::map<std::string, cv::Mat> regions;
    for (const char* name : {"disc.png", "disc16.png", "float.tiff"}) {
        // One folder per input. The base name is what stands before the first dot, "disc16" for
        // disc16.png, and it forms the names of the outputs read back below.
        const std::string out = fx.file(std::string("out-") + name);
        const auto r = polarcut({fx.file(name), "--fix", fix(kDiscCentre), "--edges", "cgtg", "--out", out, "--quiet"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const std::string base = std::string(name).substr(0, std::string(name).find('.'));
        regions[name] = cv::imread(out + "/" + base + "_region_1.png", cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(regions[name].empty()) << name;
        const cv::Mat overlay = cv::imread(out + "/" + base + "_overlay.png", cv::IMREAD_UNCHANGED);
        // The overlay is 8-bit colour whatever the depth of the input.
        EXPECT_EQ(overlay.type(), CV_8UC3) << name;
    }
    // A full disc has about 531 pixels. This lower bound makes sure that the agreement measured
    // next is about the disc and not about a few stray pixels.
    EXPECT_GT(cv::countNonZero(regions["disc.png"]), 300);
    // With about 531 pixels in the region, 0.99 leaves room for roughly five pixels that differ
    // through rounding.
    EXPECT_GE(iou(regions["disc.png"], regions["disc16.png"]), 0.99);
    EXPECT_GE(iou(regions["disc.png"], regions["float.tiff"]), 0.99);
}

// OpenCV writes 3-channel float TIFFs with lossy LogLuv compression: a photo in [0, 1] comes back a
// little below 0 and above 1. Such a file is taken (its values clamped); one beyond the tolerance,
// or on the 0..255 scale, is still refused.
TEST(PolarcutPixelScale, OpenCVsOwnFloatTiffIsTakenAndOtherScalesRefused)
{
    TempDir dir;
    cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/fruits.jpg");
    ASSERT_FALSE(photo.empty()) << "opencv-doc's fruits.jpg";
    cv::resize(photo, photo, cv::Size(96, 72), 0, 0, cv::INTER_AREA);
    cv::Mat unit;
    photo.convertTo(unit, CV_32FC3, 1.0 / 255);
    const std::string lossy = dir.file("lossy.tiff");
    ASSERT_TRUE(cv::imwrite(lossy, unit));
    double lo = 0, hi = 0;
    // Viewed as one channel, so that the minimum and maximum run over all three colours.
    cv::minMaxIdx(cv::imread(lossy, cv::IMREAD_UNCHANGED).reshape(1), &lo, &hi);
    // Checks the test's own premise. If OpenCV ever wrote this file exactly, the run below would
    // pass without having tested the tolerance.
    ASSERT_TRUE(lo < 0.0 || hi > 1.0) << "the file does not stray outside [0, 1]: " << lo << " " << hi;

    auto r = polarcut({lossy, "--fix", "48,36", "--edges", "sobel", "--out", dir.file("out"), "--quiet"});
    // Accepts both 0 and 2: the point is that the file is read, not that the middle of the photo
    // yields a region.
    EXPECT_NE(r.status, 1) << r.err;
    EXPECT_TRUE(testutil::readFile(dir.file("out/lossy_result.json")).size() > 0);

    struct Beyond
    {
        const char* name;
        float value;
    };
    // Two values 0.06 outside the range and one on the byte scale. Each goes into a fresh copy of
    // the good image, so a single sample is the cause of the refusal.
    for (const Beyond b : {Beyond{"above", 1.0f + 0.06f}, Beyond{"below", -0.06f}, Beyond{"byteScale", 200.0f}}) {
        cv::Mat f = unit.clone();
        f.at<cv::Vec3f>(5, 5)[1] = b.value;
        const std::string path = dir.file(std::string(b.name) + ".pfm");  // lossless float
        ASSERT_TRUE(cv::imwrite(path, f));
        r = polarcut({path, "--fix", "48,36", "--edges", "sobel", "--out", dir.file("out2")});
        EXPECT_EQ(r.status, 1) << b.name;
        EXPECT_NE(r.err.find("values outside [0, 1]"), std::string::npos) << b.name << r.err;
    }
}

// ---- paths that are not UTF-8 ----------------------------------------------------------------------

TEST(PolarcutJson, NonUtf8PathIsRepairedAndKeptAsBytes)
{
    Fixtures fx;
    // The hex escape ends at the dot because a dot is not a hex digit; a name continuing with a
    // letter from a to f would be swallowed by it.
    const std::string odd = fx.file("caf\xe9.png");  // Latin-1 e-acute: not UTF-8
    cv::imwrite(odd, discScene());
    const std::string out = fx.file("out\xff");
    const auto r = polarcut({odd, "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(out), outputSet("caf\xe9", {1}));
    const auto j = readJson(out + "/caf\xe9_result.json");
    // The one byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD. The
    // file on disk keeps its original name, as the listing above shows.
    EXPECT_EQ(j["image"]["path"], fx.file("caf\xef\xbf\xbd.png"));
    std::string hex;
    // The unsigned type matters: as a signed char, E9 would be extended and formatted as ffffffe9.
    // Two digits per byte let the exact path be rebuilt from the JSON.
    for (unsigned char c : odd) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    EXPECT_EQ(j["image"]["path_bytes"], hex);
    EXPECT_EQ(j["parameters"]["prefix"]["path"], "caf\xef\xbf\xbd");
    EXPECT_EQ(j["fixations"][0]["mask"]["path"], "caf\xef\xbf\xbd_region_1.png");
    EXPECT_TRUE(j["fixations"][0]["mask"].contains("path_bytes"));
}

// ---- EXIF orientation ------------------------------------------------------------------------------

TEST(PolarcutExif, ImageIsSegmentedUpright)
{
    Fixtures fx;
    // stored turned a quarter anticlockwise; the EXIF orientation 6 says: turn clockwise to view
    const cv::Mat upright = discScene();
    cv::Mat stored;
    // The stored picture is 48 wide and 64 high. Width and height differ, so ignoring the
    // orientation would show in the sizes checked below.
    cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    writeBytes(fx.file("turned.jpg"), jpegWithOrientation(stored, 6));
    const std::string out = fx.file("out");
    // upright co-ordinates: the disc's centre; (60, 5) lies outside the upright 64x48 image? no: inside
    auto r = polarcut({fx.file("turned.jpg"), "--fix", fix(kDiscCentre), "--edges", "sobel", "--out", out, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = readJson(out + "/turned_result.json");
    EXPECT_EQ(j["image"]["width"], W);
    EXPECT_EQ(j["image"]["height"], H);
    const cv::Mat overlay = cv::imread(out + "/turned_overlay.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(overlay.size(), cv::Size(W, H));
    const cv::Mat region = cv::imread(out + "/turned_region_1.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(region.at<uchar>(kDiscCentre), 255);
    // Row 2, column 60: a background pixel whose column does not exist in the 48-wide stored
    // picture.
    EXPECT_EQ(region.at<uchar>(2, 60), 0);

    // a point inside the stored image but outside the upright one is refused
    r = polarcut({fx.file("turned.jpg"), "--fix", "10,60", "--out", out});
    EXPECT_EQ(r.status, 1);
    // In the stored 48x64 picture (10,60) would be valid. The upright one has rows 0 to 47, so the
    // refusal and the size in the message both show that fixations refer to the upright image.
    EXPECT_EQ(r.err, "polarcut: fixation 1 (10,60) lies outside the 64x48 image\n");
}

// ---- what a user expects of a command line ---------------------------------------------------------

std::string projectVersion()
{
    // Reads the version from the build file, so raising it there does not require a change in
    // these tests.
    const std::string cmake = testutil::readFile(testutil::sourcePath("CMakeLists.txt"));
    std::smatch m;
    // An EXPECT is used because the fatal ASSERT form returns without a value and does not compile
    // in a function that returns a string. If nothing matches, the result is an empty string and
    // the caller's comparison fails as well.
    EXPECT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(polarcut VERSION ([0-9.]+))")));
    return m[1];
}

TEST(PolarcutCommandLine, VersionAndShortHelp)
{
    auto r = polarcut({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "polarcut " + projectVersion() + "\n");
    EXPECT_EQ(r.err, "");
    r = polarcut({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, polarcut({"--help"}).out);
    // The limits quoted here, 25000000 pixels and 10000 fixations, are checked again as recorded
    // parameters in the JSON test, which ties the help text to the real defaults.
    for (const char* text : {"--max-pixels N", "default 25000000", "8 GB", "--resolution R", "more than 2000000 pixels",
                             "shrunk to 900000", "full size up to 25000000 pixels", "default auto", "--max-fixations N", "default 10000",
                             "--prefix NAME", "--verbose", "--version", "-h, --help", "EXIF orientation", "upright",
                             "is refused", "Exit status: 0"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(PolarcutCommandLine, ProgressLinesQuietAndVerbose)
{
    Fixtures fx;
    const std::vector<std::string> base = {fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "1,1", "--edges", "bg"};
    auto args = base;
    args.insert(args.end(), {"--out", fx.file("a")});
    auto r = polarcut(args);
    ASSERT_NE(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const auto ls = lines(r.err);
    // every line is the command's own; each stage with its seconds; the last names the folder
    for (const auto& l : ls)
        EXPECT_EQ(l.rfind("polarcut: ", 0), 0u) << l;
    const std::regex stage(R"(polarcut: edge detection \(bg\): [0-9]+\.[0-9]{2} s)");
    // regex_match has to cover the whole line, so the stage must be followed by a time with
    // exactly two decimals and nothing else.
    EXPECT_TRUE(std::any_of(ls.begin(), ls.end(), [&](const std::string& l) { return std::regex_match(l, stage); })) << r.err;
    ASSERT_FALSE(ls.empty());
    EXPECT_TRUE(std::regex_match(ls.back(), std::regex("polarcut: wrote [0-9]+ files into " + fx.file("a") +
                                                       "/: [0-9.]+ s")))
        << ls.back();
    // The per-fixation detail must be absent by default; the verbose run below looks for the same
    // words and has to find them.
    EXPECT_EQ(r.err.find("segmenting for"), std::string::npos);

    args = base;
    args.insert(args.end(), {"--out", fx.file("b"), "--quiet"});
    r = polarcut(args);
    // Quiet silences progress even though the run may end with status 0 or 2.
    EXPECT_EQ(r.err, "");

    args = base;
    args.insert(args.end(), {"--out", fx.file("c"), "--verbose"});
    r = polarcut(args);
    EXPECT_NE(r.err.find("segmenting for the fixation point"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\npolarcut: wrote "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(PolarcutJson, OneLinePerContourUnitsVersionAndParameters)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "1,1", "--edges", "cgtg",
                             "--flow", fx.file("flow.flo"), "--out", out, "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    // The raw text is kept beside the parsed form because parsing loses the line layout that is
    // checked at the end.
    const std::string text = testutil::readFile(out + "/disc_result.json");
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["format_version"], 2);
    EXPECT_EQ(j["polarcut_version"], projectVersion());
    EXPECT_EQ(j["parameters"]["edges"], "cgtg");
    // The diagonal of 64x48 is 80 pixels, so the texture radius is 0.02 x 80 = 1.6.
    EXPECT_NEAR(j["parameters"]["disc_radii_pixels"]["texture"].get<double>(), 0.02 * std::hypot(W, H), 1e-9);
    EXPECT_EQ(j["parameters"]["cues"]["flow"]["path"], fx.file("flow.flo"));
    EXPECT_EQ(j["parameters"]["max_pixels"], 25000000);
    EXPECT_EQ(j["parameters"]["max_fixations"], 10000);
    for (const char* stage : {"edges", "boundary", "segmentation", "total"})
        EXPECT_GE(j["seconds"][stage].get<double>(), 0.0) << stage;

    const auto& f = j["fixations"][0];
    ASSERT_EQ(f["region"], true);
    // The mask's path in the JSON is relative to the output folder, so the folder has to be put in
    // front of it.
    const cv::Mat mask = cv::imread(out + "/" + f["mask"]["path"].get<std::string>(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(f["area"].get<int>(), cv::countNonZero(mask));
    EXPECT_GT(f["contour_area"].get<double>(), 0.0);
    EXPECT_GE(f["seconds"].get<double>(), 0.0);
    // each contour on one line of its own
    std::vector<size_t> pointsPerLine, pointsPerContour;
    for (const auto& l : lines(text)) {
        // The closing quote is part of the search, so lines with "contour_area" do not match.
        if (l.find("\"contour\"") == std::string::npos)
            continue;
        // The line has to close both the last point and the list, with no comma after them: the
        // whole contour is on this line and is the last entry of its object.
        EXPECT_EQ(l.substr(l.size() - 2), "]]") << l;
        // Each point opens one bracket and the list opens one more: [[1,2],[3,4]] has three, minus
        // one gives two points.
        pointsPerLine.push_back(std::count(l.begin(), l.end(), '[') - 1);
    }
    for (const auto& g : j["fixations"])
        if (g["region"].get<bool>())
            pointsPerContour.push_back(g["contour"].size());
    // Compares the counts in order, so a contour spread over two lines, or one on the wrong
    // fixation, would fail.
    EXPECT_EQ(pointsPerLine, pointsPerContour);
    EXPECT_LT(lines(text).size(), 100u);
}

TEST(PolarcutOverlay, EachFixationInItsOwnColourWithItsNumber)
{
    Fixtures fx;
    const std::string out = fx.file("out");
    const auto r = polarcut({fx.file("disc.png"), "--fix", fix(kDiscCentre), "--fix", "5,40", "--fix", "58,8",
                             "--edges", "sobel", "--out", out, "--quiet"});
    ASSERT_NE(r.status, 1) << r.err;
    const auto j = readJson(out + "/disc_result.json");
    const cv::Mat overlay = cv::imread(out + "/disc_overlay.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(overlay.type(), CV_8UC3);
    std::set<std::string> colours;
    for (const auto& f : j["fixations"]) {
        const std::string hex = f["colour"];
        colours.insert(hex);
        const cv::Point p(f["point"][0].get<int>(), f["point"][1].get<int>());
        // Pixels are in blue, green, red order, so the components are printed from the last to the
        // first to give #rrggbb. The buffer of 8 holds the hash, six digits and the terminating
        // zero.
        const cv::Vec3b bgr = overlay.at<cv::Vec3b>(p);
        char got[8];
        std::snprintf(got, sizeof got, "#%02x%02x%02x", bgr[2], bgr[1], bgr[0]);
        EXPECT_EQ(got, hex) << "the dot of fixation " << f["number"];
        // the number beside the dot, outlined in black (the scene has no black of its own)
        int outline = 0;
        // Searches 25 pixels to the left and above, 29 to the right and 5 below, cut off at the
        // image's border. The number may therefore stand on either side of the dot: for (58,8) the
        // window is x 33 to 63 and y 0 to 13.
        for (int y = std::max(0, p.y - 25); y < std::min(H, p.y + 6); ++y)
            for (int x = std::max(0, p.x - 25); x < std::min(W, p.x + 30); ++x)
                outline += overlay.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0);
        EXPECT_GT(outline, 5) << "no number beside fixation " << f["number"];
    }
    EXPECT_EQ(colours.size(), 3u);
}

// ---- no exception escapes: a failure of OpenCV or memory ends with status 1 and a line ----------

TEST(PolarcutFailure, HugeImageIsRefusedFromItsHeaderAtOnce)
{
    Fixtures fx;
    // a PNG header stating 20000x20000 pixels, with hardly any data behind it
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    // Big-endian, as PNG stores it: 0x4E20 is 20000.
    const unsigned char side[4] = {0, 0, 0x4E, 0x20};  // 20000
    // Width and height stand at offsets 16 and 20: 8 bytes of signature, 4 of chunk length and 4
    // of chunk type come before them. The header's checksum still belongs to the 1x1 picture, and
    // the data covers one pixel, so decoding cannot succeed even when the size is allowed.
    std::copy(side, side + 4, png.begin() + 16);
    std::copy(side, side + 4, png.begin() + 20);
    writeBytes(fx.file("huge.png"), png);
    const auto r = polarcut({fx.file("huge.png"), "--fix", "1,1", "--out", fx.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "polarcut: image '" + fx.file("huge.png") +
                         "' is 20000x20000 = 400000000 pixels, more than --max-pixels 25000000\n");
    // allowed through, the same file fails to decode: still one line and status 1
    const auto r2 = polarcut({fx.file("huge.png"), "--fix", "1,1", "--out", fx.file("out"), "--max-pixels", "400000000"});
    // The limit in this run equals the pixel count exactly, and just more than the limit is
    // refused, so the run gets as far as decoding.
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(lines(r2.err).size(), 1u) << r2.err;
    EXPECT_EQ(r2.err.rfind("polarcut: ", 0), 0u) << r2.err;
    EXPECT_FALSE(testutil::readFile(fx.file("out")).size());
}

}  // namespace

namespace {

// Memory exhaustion, wherever it strikes (the main thread or a worker of a parallel loop), ends
// with status 1, one line, and nothing new. The address-space cap cannot be used under the
// address sanitizer, which reserves terabytes of it.
TEST(PolarcutFailure, MemoryExhaustionEndsWithOneLine)
{
    if (std::string(POLARCUT_EXTRA_FLAGS).find("address") != std::string::npos)
        GTEST_SKIP() << "an address-space cap is meaningless under the address sanitizer";
    Fixtures fx;
    cv::Mat big;
    // The fixation 600,480 in the command is the disc's centre times 20.
    cv::resize(discScene(), big, cv::Size(), 20, 20, cv::INTER_NEAREST);  // 1280x960
    cv::imwrite(fx.file("big.png"), big);
    const auto before = tree(fx.path());
    int status = -1;
    // The limit is in kilobytes, so about 300 MB of address space, and it applies to this shell
    // and its child alone, not to the test program. The status is echoed into the captured text,
    // so one comparison covers both the message and the exit code.
    const std::string err = testutil::shell("ulimit -v 300000; '" + binPath("polarcut") + "' '" + fx.file("big.png") +
                                                "' --fix 600,480 --out '" + fx.file("new/out") + "' --quiet 2>&1; echo status=$?",
                                            &status);
    EXPECT_EQ(err, "polarcut: out of memory (see --max-pixels)\nstatus=1\n");
    // Neither "new" nor "new/out" may remain, so running out of memory has to go through the same
    // clean-up as other failures.
    EXPECT_EQ(tree(fx.path()), before);
}

}  // namespace
