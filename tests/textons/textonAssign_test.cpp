// Texton assignment: labels from the filter responses, the data files beside the executable, and
// the fatal paths. Most cases run a copy of this program beside data files of their own making
// (see textonProbe.h); the rest use the data installed beside the test program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/textureGradient.h"
#include "textonProbe.h"

using namespace textontest;

namespace {

const char* const kFilterMissing = "either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found\n";
const char* const kTextonsMissing = "textons.txt not found";

/// Every filter a unit impulse at its centre: every response is then the grey level itself.
TextonData impulseBank()
{
    TextonData d;
    for (int i = 0; i < kNumFilters; ++i) {
        const int m = i < 12 ? 6 : 9;
        d.coef(i, m, m) = 1.f;
    }
    return d;
}

/// The 24 responses as filter2D gives them on the interior of the image extended by m replicated
/// pixels: the same float results the library gets, so that comparisons test the search alone.
std::vector<cv::Mat> responsesOf(const cv::Mat& grey, TextonData& data)
{
    std::vector<cv::Mat> resp(kNumFilters);
    for (int i = 0; i < kNumFilters; ++i) {
        const int n = i < 12 ? 13 : 19, m = n / 2;
        cv::Mat f(n, n, CV_32FC1, &data.coef(i, 0, 0)), padded;
        cv::copyMakeBorder(grey, padded, m, m, m, m, cv::BORDER_REPLICATE);
        cv::filter2D(padded(cv::Rect(m, m, grey.cols, grey.rows)), resp[i], CV_32F, f, cv::Point(-1, -1), 0,
                     cv::BORDER_REPLICATE);
    }
    return resp;
}

/// Reference labels: the nearest texton found by a plain loop.
cv::Mat referenceLabels(const cv::Mat& grey, TextonData data)
{
    std::vector<cv::Mat> resp = responsesOf(grey, data);
    cv::Mat labels(grey.size(), CV_32FC1);
    for (int y = 0; y < grey.rows; ++y) {
        for (int x = 0; x < grey.cols; ++x) {
            float best = std::numeric_limits<float>::infinity();
            int bestK = 0;
            for (int k = 0; k < kNumTextons; ++k) {
                float d = 0.f;
                for (int i = 0; i < kNumFilters; ++i) {
                    float e = data.texton(k, i) - resp[i].at<float>(y, x);
                    d += e * e;
                }
                if (d < best) {
                    best = d;
                    bestK = k;
                }
            }
            labels.at<float>(y, x) = static_cast<float>(bestK + 1);
        }
    }
    return labels;
}

int countNotEqual(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return -1;
    return cv::countNonZero(a != b);
}

std::string canonical(const std::string& p) { return std::filesystem::canonical(p).string(); }

/// True if `err` holds the line "cannot read /proc/<pid>/exe to find the folder of the running
/// program".
bool hasProcMessage(const std::string& err)
{
    const std::string head = "cannot read /proc/", tail = "/exe to find the folder of the running program\n";
    for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
        if (at > 0 && err[at - 1] != '\n')
            continue;
        size_t end = at + head.size();
        while (end < err.size() && std::isdigit(static_cast<unsigned char>(err[end])))
            ++end;
        if (end > at + head.size() && err.compare(end, tail.size(), tail) == 0)
            return true;
    }
    return false;
}

}  // namespace

// ---- labels ----

TEST(AssignTextons, PixelEqualToTextonGetsItsNumberPlusOne)
{
    // with impulse filters the response vector of a pixel of grey g is (g, ..., g); texton k is
    // (k/64, ..., k/64), so the pixel of grey k/64 lies exactly on texton k
    TextonData data = impulseBank();
    for (int k = 0; k < kNumTextons; ++k)
        for (int i = 0; i < kNumFilters; ++i)
            data.texton(k, i) = k / 64.f;
    cv::Mat grey(8, 8, CV_32FC1), expected(8, 8, CV_32FC1);
    for (int j = 0; j < 64; ++j) {
        const int k = (j * 37) % 64;  // every texton once, in scrambled order
        grey.at<float>(j / 8, j % 8) = k / 64.f;
        expected.at<float>(j / 8, j % 8) = static_cast<float>(k + 1);
    }
    ProbeDir probe;
    probe.writeData(data);
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(grey, &tmap);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countNotEqual(tmap, expected), 0) << tmap;
}

TEST(AssignTextons, PixelOnInstalledTextonGetsItsNumberPlusOne)
{
    // the installed filters; texton 41 replaced by the exact response vector of one pixel
    TextonData data = installedData();
    cv::Mat grey = randomGrey(24, 16, 21);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);
    std::vector<cv::Mat> resp = responsesOf(grey, data);
    const int k = 41, y = 5, x = 7;
    for (int i = 0; i < kNumFilters; ++i)
        data.texton(k, i) = resp[i].at<float>(y, x);
    ProbeDir probe;
    probe.writeData(data);
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(grey, &tmap);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tmap.size(), grey.size());
    EXPECT_EQ(tmap.at<float>(y, x), static_cast<float>(k + 1));
}

struct TieCase
{
    const char* name;
    int lower, higher;   // two textons at equal distance from every pixel
    float lowerShift;    // moves the lower texton away from every pixel, breaking the tie
    int expected;        // label of every pixel
    int width;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsTie : public ::testing::TestWithParam<TieCase>
{
};

TEST_P(AssignTextonsTie, GoesToLowerTexton)
{
    // textons `lower` and `higher` differ only by swapping components 0 and 1, whose filters are
    // the same, so their squared distances are the same sum in another order: equal to the bit.
    // All other textons are far away. Every response lies in [0,1), so lowering component 2 of
    // the lower texton below -1 moves it away from every pixel.
    const TieCase& c = GetParam();
    TextonData data = impulseBank();
    for (int k = 0; k < kNumTextons; ++k)
        for (int i = 0; i < kNumFilters; ++i)
            data.texton(k, i) = 50.f + k;
    for (int i = 0; i < kNumFilters; ++i) {
        data.texton(c.lower, i) = -1.f;
        data.texton(c.higher, i) = -1.f;
    }
    data.texton(c.lower, 0) = 0.1f;
    data.texton(c.lower, 1) = 0.9f;
    data.texton(c.lower, 2) -= c.lowerShift;
    data.texton(c.higher, 0) = 0.9f;
    data.texton(c.higher, 1) = 0.1f;
    ProbeDir probe;
    probe.writeData(data);
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(randomGrey(c.width, 5, 7), &tmap);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tmap.size(), cv::Size(c.width, 5));
    EXPECT_EQ(countNotEqual(tmap, cv::Mat(5, c.width, CV_32FC1, cv::Scalar(c.expected))), 0) << tmap;
}

// Widths 1, 8, 16, 29 and 37 take the plain, 8-pixel and 16-pixel paths of the search and their
// mixtures.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTextonsTie,
    ::testing::Values(TieCase{"Textons3And7", 3, 7, 0.f, 4, 37}, TieCase{"Textons3And7Width1", 3, 7, 0.f, 4, 1},
                      TieCase{"Textons3And7Width8", 3, 7, 0.f, 4, 8}, TieCase{"Textons3And7Width16", 3, 7, 0.f, 4, 16},
                      TieCase{"Textons3And7Width29", 3, 7, 0.f, 4, 29},
                      TieCase{"FirstAndLast", 0, 63, 0.f, 1, 13}, TieCase{"LastTwo", 62, 63, 0.f, 63, 13},
                      TieCase{"LowerSlightlyFarther", 3, 7, 1e-3f, 8, 37}),
    [](const ::testing::TestParamInfo<TieCase>& info) { return std::string(info.param.name); });

struct OffsetCase
{
    const char* name;
    int filter;     // the one filter with a non-zero coefficient
    int row, col;   // where its single 1 lies
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsCorrelation : public ::testing::TestWithParam<OffsetCase>
{
};

TEST_P(AssignTextonsCorrelation, ReadsFilterRowByRowAndReplicatesEdges)
{
    // a filter with a single 1 at (row, col) answers grey(y + row - m, x + col - m), the edge
    // pixel where that lies outside; texton k holds k/63 in that filter's component, so the
    // label shows which grey level the response took
    const OffsetCase& c = GetParam();
    const int m = c.filter < 12 ? 6 : 9;
    TextonData data;
    data.coef(c.filter, c.row, c.col) = 1.f;
    for (int k = 0; k < kNumTextons; ++k)
        data.texton(k, c.filter) = k / 63.f;
    const int w = 31, h = 23;
    cv::Mat level(h, w, CV_32SC1), grey(h, w, CV_32FC1);
    cv::RNG(11).fill(level, cv::RNG::UNIFORM, 0, 64);
    level.convertTo(grey, CV_32F, 1.0 / 63.0);
    cv::Mat expected(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expected.at<float>(y, x) = 1.f + level.at<int>(std::clamp(y + c.row - m, 0, h - 1),
                                                           std::clamp(x + c.col - m, 0, w - 1));
    ProbeDir probe;
    probe.writeData(data);
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(grey, &tmap);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countNotEqual(tmap, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssignTextonsCorrelation,
                         ::testing::Values(OffsetCase{"Filter0TopRight", 0, 0, 12},
                                           OffsetCase{"Filter5BottomLeft", 5, 12, 0},
                                           OffsetCase{"Filter11Centre", 11, 6, 6},
                                           OffsetCase{"Filter12BottomLeft", 12, 18, 0},
                                           OffsetCase{"Filter23TopRight", 23, 0, 18},
                                           OffsetCase{"Filter17OffCentre", 17, 3, 14}),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

struct SizeCase
{
    const char* name;
    int w, h;
    bool textured;   // large enough to hold more than one texton
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsInstalled : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(AssignTextonsInstalled, MatchesPlainSearchExactly)
{
    // the installed data beside this test program; the vector search must give exactly the
    // labels of the plain loop, whatever the row length
    const SizeCase& c = GetParam();
    cv::Mat grey = randomGrey(c.w, c.h, 3);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);  // some texture at the filters' scales
    cv::Mat tmap = assignTextons(grey);
    ASSERT_EQ(tmap.type(), CV_32FC1);
    cv::Mat expected = referenceLabels(grey, installedData());
    EXPECT_EQ(countNotEqual(tmap, expected), 0);
    double lo, hi;
    cv::minMaxLoc(tmap, &lo, &hi);
    EXPECT_GE(lo, 1.0);
    EXPECT_LE(hi, 64.0);
    if (c.textured) {
        EXPECT_GT(hi, lo) << "a textured image should not be one texton";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AssignTextonsInstalled,
                         ::testing::Values(SizeCase{"W64H48", 64, 48, true}, SizeCase{"W70H41", 70, 41, true},
                                           SizeCase{"W37H5", 37, 5, true},
                                           SizeCase{"W1H9", 1, 9, false}, SizeCase{"W3H1", 3, 1, false},
                                           SizeCase{"W15H2", 15, 2, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

class AssignTextonsConstant : public ::testing::TestWithParam<float>
{
};

TEST_P(AssignTextonsConstant, LabelsEveryPixelAlike)
{
    // with replicated edges the border sees the same grey level as the middle
    cv::Mat grey(48, 64, CV_32FC1, cv::Scalar(GetParam()));
    cv::Mat tmap = assignTextons(grey);
    ASSERT_EQ(tmap.size(), grey.size());
    const float first = tmap.at<float>(0, 0);
    EXPECT_GE(first, 1.f);
    EXPECT_LE(first, 64.f);
    EXPECT_EQ(cv::countNonZero(tmap != first), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, AssignTextonsConstant, ::testing::Values(0.f, 0.5f, 1.f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return "Grey" + std::to_string(static_cast<int>(info.param * 100));
                         });

TEST(AssignTextons, EmptyImageGivesEmptyMap)
{
    EXPECT_TRUE(assignTextons(cv::Mat(0, 0, CV_32FC1)).empty());
}

// ---- data file layout ----

struct LayoutCase
{
    const char* name;
    Layout layout;
    const char* surplus;   // appended to every file
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(AssignTextonsLayout, GivesSameLabelsAsRowLayout)
{
    const LayoutCase& c = GetParam();
    TextonData data = installedData();
    cv::Mat grey = randomGrey(40, 24, 5);
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.8);

    ProbeDir reference;
    reference.writeData(data, Layout::Rows);
    cv::Mat expected;
    ASSERT_EQ(reference.run(grey, &expected).status, 0);

    ProbeDir probe;
    probe.writeData(data, c.layout);
    for (const char* name : {kBank13File, kBank19File, kTextonFile})
        testutil::writeFile(probe.file(name), testutil::readFile(probe.file(name)) + c.surplus);
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(grey, &tmap);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countNotEqual(tmap, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTextonsLayout,
    ::testing::Values(LayoutCase{"OneNumberPerLine", Layout::OnePerLine, ""},
                      LayoutCase{"AllOnOneLine", Layout::OneLine, ""},
                      LayoutCase{"SurplusNumbers", Layout::Rows, "1e9 -7 42\n3.5\n"},
                      LayoutCase{"SurplusText", Layout::OneLine, " 17 end of data\n"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- the folder of the executable ----

TEST(FindWorkDir, IsFolderOfRunningProgram)
{
    findWorkDir();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(std::string(filterBin_dirLoc), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(canonical(filterBin_dirLoc), canonical(testutil::binPath("")));
}

TEST(FindWorkDir, ProgramStartedThroughSymlinkFindsFilesBesideRealFile)
{
    // the real program's folder holds the installed data; the link's folder holds textons in
    // reverse order, which would turn every label l into 65 - l
    ProbeDir real;
    real.writeData(installedData());
    TextonData reversed = installedData();
    for (int k = 0; k < kNumTextons; ++k)
        for (int i = 0; i < kNumFilters; ++i)
            reversed.texton(k, i) = installedData().texton(kNumTextons - 1 - k, i);
    ProbeDir other;
    other.writeData(reversed);
    const std::string link = other.file("linked-probe");
    ASSERT_EQ(symlink(real.program().c_str(), link.c_str()), 0);

    cv::Mat grey = randomGrey(32, 20, 9);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);
    cv::Mat direct, linked;
    std::string linkedDir;
    ASSERT_EQ(real.run(grey, &direct).status, 0);
    testutil::ProcResult r = real.run(grey, &linked, link, &linkedDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(canonical(linkedDir), canonical(real.path()));
    EXPECT_EQ(countNotEqual(linked, direct), 0);
    EXPECT_EQ(countNotEqual(linked, referenceLabels(grey, installedData())), 0);
}

// ---- fatal paths ----

struct FatalCase
{
    const char* name;
    std::vector<std::string> missing;  // data files taken away
    std::string truncate;              // a data file cut short ("" for none)
    std::string junk;                  // a data file whose 100th number is replaced by text
    std::string message;               // the whole of standard error
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsFatal : public ::testing::TestWithParam<FatalCase>
{
};

TEST_P(AssignTextonsFatal, EndsWithMessageAndStatus1)
{
    const FatalCase& c = GetParam();
    ProbeDir probe;
    TextonData data = installedData();
    probe.writeData(data, Layout::OnePerLine);
    for (const std::string& name : c.missing)
        probe.remove(name);
    if (!c.truncate.empty()) {
        std::string text = testutil::readFile(probe.file(c.truncate));
        // keep all but the last 10 numbers (one a line)
        size_t cut = text.size() - 1;
        for (int lines = 0; lines < 10; ++lines)
            cut = text.rfind('\n', cut - 1);
        probe.writeText(c.truncate, text.substr(0, cut + 1));
    }
    if (!c.junk.empty()) {
        std::string text = testutil::readFile(probe.file(c.junk));
        size_t at = 0;
        for (int lines = 0; lines < 100; ++lines)
            at = text.find('\n', at) + 1;
        probe.writeText(c.junk, text.substr(0, at) + "oops\n" + text.substr(text.find('\n', at) + 1));
    }
    cv::Mat tmap;
    testutil::ProcResult r = probe.run(randomGrey(20, 10, 1), &tmap);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(tmap.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTextonsFatal,
    ::testing::Values(
        FatalCase{"Bank13Missing", {kBank13File}, "", "", kFilterMissing},
        FatalCase{"Bank19Missing", {kBank19File}, "", "", kFilterMissing},
        FatalCase{"BothBanksMissing", {kBank13File, kBank19File}, "", "", kFilterMissing},
        // the filter files are checked first: nothing else is read, not even the textons
        FatalCase{"BankAndTextonsMissing", {kBank19File, kTextonFile}, "", "", kFilterMissing},
        FatalCase{"TextonsMissing", {kTextonFile}, "", "", kTextonsMissing},
        // "textons.txt" is looked for only after both filter files have been read and used
        FatalCase{"TextonsMissingAfterShortBank",
                  {kTextonFile},
                  kBank19File,
                  "",
                  "texture_filterbank_19.txt: only 4322 of its 4332 numbers could be read\n"},
        FatalCase{"Bank13Short", {}, kBank13File, "", "texture_filterbank_13.txt: only 2018 of its 2028 numbers could be read\n"},
        FatalCase{"TextonsShort", {}, kTextonFile, "", "textons.txt: only 1526 of its 1536 numbers could be read\n"},
        FatalCase{"TextonsNotANumber", {}, "", kTextonFile, "textons.txt: only 100 of its 1536 numbers could be read\n"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST(AssignTextonsFatal, EmptyFileIsShort)
{
    ProbeDir probe;
    probe.writeData(installedData());
    probe.writeText(kBank13File, "");
    testutil::ProcResult r = probe.run(randomGrey(8, 8, 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "texture_filterbank_13.txt: only 0 of its 2028 numbers could be read\n");
}

struct LongPathCase
{
    const char* name;
    int dirLength;         // length of the folder the program lies in
    std::string message;
};

void PrintTo(const LongPathCase& c, std::ostream* os) { *os << c.name; }

class FindWorkDirLongPath : public ::testing::TestWithParam<LongPathCase>
{
};

TEST_P(FindWorkDirLongPath, EndsWithMessageAndStatus1)
{
    // a folder nested deep enough that its path has exactly dirLength characters
    const LongPathCase& c = GetParam();
    ProbeDir probe;
    std::string dir = canonical(probe.path());
    while (static_cast<int>(dir.size()) < c.dirLength) {
        const int piece = std::min(200, c.dirLength - static_cast<int>(dir.size()) - 1);
        ASSERT_GT(piece, 0);
        dir += "/" + std::string(piece, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    ASSERT_EQ(static_cast<int>(dir.size()), c.dirLength);
    std::filesystem::copy_file(probe.program(), dir + "/probe");
    std::filesystem::permissions(dir + "/probe", std::filesystem::perms::owner_all);
    for (const char* name : {kBank13File, kBank19File, kTextonFile})
        std::filesystem::copy_file(testutil::binPath(name), dir + "/" + name);
    {
        cv::FileStorage in(dir + "/probe_in.yml", cv::FileStorage::WRITE);
        in << "grey" << randomGrey(8, 8, 1);
    }
    testutil::ProcResult r = testutil::runProcess(
        {dir + "/probe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=TextonProbe.DISABLED_LabelImageBesideProgram"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindWorkDirLongPath,
    ::testing::Values(
        LongPathCase{"FolderTooLong", 1000, "the folder of the running program has too long a path\n"},
        LongPathCase{"FolderFitsButNotFileName", 980,
                     "the path of texture_filterbank_13.txt beside the running program is too long\n"}),
    [](const ::testing::TestParamInfo<LongPathCase>& info) { return std::string(info.param.name); });

TEST(FindWorkDir, UnreadableProcLinkEndsWithMessageAndStatus1)
{
    // the probe runs in a mount namespace of its own whose /proc is an empty file system (this
    // needs the right to make one: root, or an unprivileged user namespace)
    const std::vector<std::string> privateProc = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
                                                  "-c", "mount -t tmpfs none /proc && exec env ASAN_OPTIONS=detect_leaks=0 \"$0\" \"$@\""};
    std::vector<std::string> trial = privateProc;
    trial.push_back("/bin/true");
    if (access("/usr/bin/unshare", X_OK) != 0 || testutil::runProcess(trial).status != 0)
        GTEST_SKIP() << "cannot make a mount namespace without /proc here";
    ProbeDir probe;
    probe.writeData(installedData());
    std::vector<std::string> argv = privateProc;
    for (const std::string& a : {probe.program(), std::string("--gtest_also_run_disabled_tests"),
                                 std::string("--gtest_filter=TextonProbe.DISABLED_LabelImageBesideProgram")})
        argv.push_back(a);
    testutil::ProcResult r = testutil::runProcess(argv);
    EXPECT_EQ(r.status, 1);
    // (a sanitizer build adds its own warnings about the missing /proc around the message)
    EXPECT_TRUE(hasProcMessage(r.err)) << r.err;
}

// ---- the order of the steps ----

struct OrderCase
{
    const char* name;
    std::vector<std::string> missing;  // data files taken away
    std::string truncate;              // a data file cut to its first 100 numbers ("" for none)
    int status;
    std::string message;               // the whole of standard error
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AssignTextonsOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(AssignTextonsOrder, ResponsesComeAfterFilterFilesAndBeforeTextons)
{
    // the probe reports on standard error when all 24 responses of its 20x10 image are computed;
    // whatever stands before that report was written before the filtering, what follows it after
    const OrderCase& c = GetParam();
    ProbeDir probe;
    probe.writeData(installedData(), Layout::OnePerLine);
    for (const std::string& name : c.missing)
        probe.remove(name);
    if (!c.truncate.empty()) {
        const std::string text = testutil::readFile(probe.file(c.truncate));
        size_t at = 0;
        for (int lines = 0; lines < 100; ++lines)
            at = text.find('\n', at) + 1;
        probe.writeText(c.truncate, text.substr(0, at));
    }
    const cv::Mat grey = randomGrey(20, 10, 1);
    cv::Mat tmap;
    testutil::ProcResult r = probe.runReportingResponses(grey, &tmap);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    if (c.status == 0) {
        EXPECT_EQ(countNotEqual(tmap, referenceLabels(grey, installedData())), 0);
    } else {
        EXPECT_TRUE(tmap.empty());
    }
}

const char* const kResponsesDone = "responses: 24 of 20x10\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTextonsOrder,
    ::testing::Values(
        OrderCase{"TextonsMissing", {kTextonFile}, "", 1, std::string(kResponsesDone) + kTextonsMissing},
        OrderCase{"TextonsShort", {}, kTextonFile, 1,
                  std::string(kResponsesDone) + "textons.txt: only 100 of its 1536 numbers could be read\n"},
        OrderCase{"Bank13Missing", {kBank13File}, "", 1, kFilterMissing},
        OrderCase{"Bank19ShortTextonsMissing", {kTextonFile}, kBank19File, 1,
                  "texture_filterbank_19.txt: only 100 of its 4332 numbers could be read\n"},
        OrderCase{"AllPresent", {}, "", 0, kResponsesDone}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });
