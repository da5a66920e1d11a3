// The texture bank and the texton labels as values: the bank from text and from a folder, the
// filter responses and the nearest textons as steps of their own, and their refusals.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/error.h"
#include "edgeDetection/textureGradient.h"
#include "texture/textons.h"
#include "textonProbe.h"

using namespace textontest;

namespace {

/// The bank of `data` as a value.
TextureBank bankOf(const TextonData& data, Layout layout = Layout::Rows)
{
    // Nine digits per number carry each finite float through the text unchanged, so tests may
    // compare the bank with data exactly.
    return textureBankFromText(formatNumbers(data.bank13, layout, 13), formatNumbers(data.bank19, layout, 19),
                               formatNumbers(data.textons, layout, kNumFilters));
}

// Gives -1 when size or type differ, so a check against 0 fails there instead of the comparison
// throwing. A NaN counts as unequal even to another NaN.
int countNotEqual(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return -1;
    return cv::countNonZero(a != b);
}

/// Response of `grey` to `filter` by filter2D on the image extended by m replicated pixels.
cv::Mat filter2DResponse(const cv::Mat& grey, const cv::Mat& filter)
{
    // Half the filter's width, 6 for 13x13 and 9 for 19x19: as far as the filter reaches beyond an
    // edge pixel.
    const int m = filter.rows / 2;
    cv::Mat padded, response;
    cv::copyMakeBorder(grey, padded, m, m, m, m, cv::BORDER_REPLICATE);
    // The first argument is a view into padded, and filter2D reads the real pixels around a view
    // unless told to isolate it, so it meets the replicated border there. Anchor (-1, -1) is the
    // centre of the filter, which is applied without being flipped.
    cv::filter2D(padded(cv::Rect(m, m, grey.cols, grey.rows)), response, CV_32F, filter, cv::Point(-1, -1), 0,
                 cv::BORDER_REPLICATE);
    return response;
}

/// Counts the observer's calls and keeps what it was told.
class CountResponses : public TextonObserver
{
public:
    void responsesComputed(const std::vector<cv::Mat>& responses) override
    {
        ++calls;
        // Copies only the Mat headers: the pixels stay shared and alive, which lets a test compare
        // data pointers afterwards.
        seen = responses;
    }
    int calls = 0;
    std::vector<cv::Mat> seen;
};

}  // namespace

// ---- the bank ----

TEST(TextureBank, FromTextHoldsTheNumbersInFileOrder)
{
    // The numbers set below sit at the ends of the files, where a wrong offset shows: coef(11, 12,
    // 12) is element (11 * 13 + 12) * 13 + 12 = 2027, the last of the first file, and coef(12, 0,
    // 0) opens the second. Places such as (0, 1) and (18, 17) also tell rows from columns.
    // Everything else stays 0.
    TextonData data;
    data.coef(0, 0, 1) = 0.25f;
    data.coef(11, 12, 12) = -3.f;
    data.coef(12, 0, 0) = 7.5f;
    data.coef(23, 18, 17) = 1e-3f;
    data.texton(0, 23) = 2.f;
    data.texton(63, 0) = -0.5f;
    const TextureBank bank = bankOf(data, Layout::OneLine);
    // ASSERT rather than EXPECT, because the loop would index past the end of a shorter vector.
    ASSERT_EQ(bank.filters.size(), 24u);
    for (int i = 0; i < kNumFilters; ++i) {
        const int n = i < 12 ? 13 : 19;
        ASSERT_EQ(bank.filters[i].size(), cv::Size(n, n)) << "filter " << i;
        ASSERT_EQ(bank.filters[i].type(), CV_32FC1);
    }
    EXPECT_EQ(bank.filters[0].at<float>(0, 1), 0.25f);
    EXPECT_EQ(bank.filters[11].at<float>(12, 12), -3.f);
    EXPECT_EQ(bank.filters[12].at<float>(0, 0), 7.5f);
    EXPECT_EQ(bank.filters[23].at<float>(18, 17), 1e-3f);
    EXPECT_EQ(cv::countNonZero(bank.filters[5]), 0);
    // cv::Size is width by height, so this means 64 rows, one for each texton, of 24 components.
    ASSERT_EQ(bank.textons.size(), cv::Size(24, 64));
    EXPECT_EQ(bank.textons.at<float>(0, 23), 2.f);
    EXPECT_EQ(bank.textons.at<float>(63, 0), -0.5f);
    // Just the two components set above may differ from 0, so a stray or doubled value is noticed
    // too.
    EXPECT_EQ(cv::countNonZero(bank.textons), 2);
}

struct ParseCase
{
    const char* name;
    int file;          // 0, 1, 2: the 13x13 filters, the 19x19 filters, the textons
    int keep;          // numbers kept of that file
    bool junk;         // then a word instead of the rest
    // The whole text of the exception, compared word for word.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output
// instead of the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class TextureBankParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(TextureBankParse, ShortTextThrowsWithFileAndCounts)
{
    const ParseCase& c = GetParam();
    const TextonData data = installedData();
    std::string texts[3] = {formatNumbers(data.bank13, Layout::Rows, 13),
                            formatNumbers(data.bank19, Layout::Rows, 19),
                            formatNumbers(data.textons, Layout::Rows, kNumFilters)};
    const std::vector<float>* numbers[3] = {&data.bank13, &data.bank19, &data.textons};
    // keep must not exceed the count of the chosen file; 0 gives an empty text.
    std::vector<float> kept(numbers[c.file]->begin(), numbers[c.file]->begin() + c.keep);
    // The space after the last kept number keeps the word apart from it. The numbers behind the
    // word must not count: with 100 kept, the message has to say 100, not 103.
    texts[c.file] = formatNumbers(kept, Layout::OneLine, 1) + (c.junk ? "oops 1 2 3" : "");
    try {
        textureBankFromText(texts[0], texts[1], texts[2]);
        FAIL() << "no error";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// The totals are 12 * 13 * 13 = 2028, 12 * 19 * 19 = 4332 and 64 * 24 = 1536, so Bank19Short lacks
// a single number. The lambda's names become part of the test names and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureBankParse,
    ::testing::Values(ParseCase{"Bank13Empty", 0, 0, false, "texture_filterbank_13.txt: only 0 of its 2028 numbers could be read"},
                      ParseCase{"Bank19Short", 1, 4331, false, "texture_filterbank_19.txt: only 4331 of its 4332 numbers could be read"},
                      ParseCase{"TextonsNotANumber", 2, 100, true, "textons.txt: only 100 of its 1536 numbers could be read"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(TextureBank, FolderAndCompiledInEqualTheInstalledFiles)
{
    const TextureBank expected = bankOf(installedData());
    // The null pointer stands for the bank loaded from this program's folder. It needs the cast
    // because both list elements must have the same type for the loop to deduce one.
    for (const TextureBank* bank : {&builtinTextureBank(), static_cast<const TextureBank*>(nullptr)}) {
        const TextureBank loaded = bank != nullptr ? *bank : loadTextureBank(testutil::binPath(""));
        ASSERT_EQ(loaded.filters.size(), expected.filters.size());
        for (size_t i = 0; i < expected.filters.size(); ++i)
            EXPECT_EQ(cv::norm(loaded.filters[i], expected.filters[i], cv::NORM_INF), 0.0) << "filter " << i;
        // The largest absolute difference has to be exactly 0; cv::norm throws if the sizes
        // differ.
        EXPECT_EQ(cv::norm(loaded.textons, expected.textons, cv::NORM_INF), 0.0);
    }
}

struct FolderCase
{
    const char* name;
    std::vector<std::string> missing;
    std::string message;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class TextureBankFolder : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(TextureBankFolder, MissingFileThrows)
{
    const FolderCase& c = GetParam();
    ProbeDir dir;
    // Starting from a complete folder, each case lacks just the files it names.
    dir.writeData(installedData());
    for (const std::string& name : c.missing)
        dir.remove(name);
    try {
        loadTextureBank(dir.path());
        FAIL() << "no error";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// A missing filter file is reported ahead of missing textons: BankAndTextonsMissing lacks both
// kinds, yet expects the message about the filters.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureBankFolder,
    ::testing::Values(
        FolderCase{"Bank19Missing", {kBank19File}, "either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found"},
        FolderCase{"BankAndTextonsMissing", {kBank13File, kTextonFile}, "either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found"},
        FolderCase{"TextonsMissing", {kTextonFile}, "textons.txt not found"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// ---- the steps ----

struct StepsCase
{
    const char* name;
    int w, h;
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class TextonSteps : public ::testing::TestWithParam<StepsCase>
{
};

TEST_P(TextonSteps, ResponsesAreFilter2DsAndStepsGiveTheCombinedLabels)
{
    // heights that end in a part of a band of rows, widths on every path of the search
    const StepsCase& c = GetParam();
    const TextureBank& bank = builtinTextureBank();
    cv::Mat grey = randomGrey(c.w, c.h, 17);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.0);

    CountResponses observer;
    const std::vector<cv::Mat> responses = filterResponses(grey, bank.filters, &observer);
    ASSERT_EQ(responses.size(), 24u);
    // One call for the whole set of responses, not one for each filter.
    EXPECT_EQ(observer.calls, 1);
    ASSERT_EQ(observer.seen.size(), 24u);
    for (int i = 0; i < kNumFilters; ++i) {
        ASSERT_EQ(responses[i].type(), CV_32FC1);
        // Equal pointers mean the same buffer, which an equal copy would not pass.
        EXPECT_EQ(observer.seen[i].data, responses[i].data) << "the observer sees the responses themselves";
        // the same floats as filter2D gives
        EXPECT_EQ(countNotEqual(responses[i], filter2DResponse(grey, bank.filters[i])), 0) << "filter " << i;
    }

    // The two steps taken one by one must give the same label as the combined call at every pixel.
    const cv::Mat steps = nearestTextons(responses, bank.textons);
    const cv::Mat combined = assignTextons(grey, bank);
    EXPECT_EQ(countNotEqual(steps, combined), 0);
    // the programs' form, with the same data beside this test program
    EXPECT_EQ(countNotEqual(assignTextons(grey), combined), 0);
    // Labels count from 1, so 64 textons give 1 to 64 and a 0 would be an error.
    double lo, hi;
    cv::minMaxLoc(combined, &lo, &hi);
    EXPECT_GE(lo, 1.0);
    EXPECT_LE(hi, 64.0);
}

// W1H9 is smaller than either filter size both ways, so its responses draw heavily on the
// replicated border.
INSTANTIATE_TEST_SUITE_P(Cases, TextonSteps,
                         ::testing::Values(StepsCase{"W64H48", 64, 48}, StepsCase{"W37H17", 37, 17},
                                           StepsCase{"W1H9", 1, 9}, StepsCase{"W150H33", 150, 33}),
                         [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

// The parameterised tests are listed under Cases/TextonSteps, so this plain TEST can share the
// suite name without clashing with their fixture.
TEST(TextonSteps, EmptyImageGivesEmptyResponsesAndMap)
{
    const TextureBank& bank = builtinTextureBank();
    // The image has no pixels but still the required type; being empty is no reason for refusal
    // and yields 24 empty responses.
    const std::vector<cv::Mat> responses = filterResponses(cv::Mat(0, 0, CV_32FC1), bank.filters);
    ASSERT_EQ(responses.size(), 24u);
    for (const cv::Mat& r : responses)
        EXPECT_TRUE(r.empty());
    EXPECT_TRUE(nearestTextons(responses, bank.textons).empty());
    EXPECT_TRUE(assignTextons(cv::Mat(0, 0, CV_32FC1), bank).empty());
}

struct RefusalCase
{
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing and get the bank as their
    // argument.
    void (*call)(const TextureBank& bank);
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TextonStepsRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(TextonStepsRefusal, ThrowsError)
{
    const RefusalCase& c = GetParam();
    try {
        c.call(builtinTextureBank());
        // Reached when the call returns normally; an exception of another type is not caught here
        // and fails the test as well.
        FAIL() << "no error";
    } catch (const polarcut::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Expected from both assignTextons and filterResponses, so the two have to refuse a wrong image in
// the same words.
const char* const kNotGrey = "the texton assignment takes a one-channel 32-bit float grey image";
const char* const kNotBank = "a texture bank holds twelve 13x13 and twelve 19x19 float filters";
const char* const kNotTextons = "a texton table holds 64 textons of 24 float components";
const char* const kNotResponses = "the nearest textons need 24 float responses of one size";

INSTANTIATE_TEST_SUITE_P(
    Cases, TextonStepsRefusal,
    ::testing::Values(
        RefusalCase{"ByteImage", [](const TextureBank& b) { assignTextons(cv::Mat(4, 4, CV_8UC1), b); }, kNotGrey},
        RefusalCase{"ThreeChannels", [](const TextureBank& b) { filterResponses(cv::Mat(4, 4, CV_32FC3), b.filters); },
                    kNotGrey},
        RefusalCase{"TwentyThreeFilters",
                    [](const TextureBank& b) {
                        // Leaves out the last 19x19 filter; the 23 that remain are valid in
                        // themselves.
                        std::vector<cv::Mat> f(b.filters.begin(), b.filters.end() - 1);
                        filterResponses(cv::Mat(4, 4, CV_32FC1), f);
                    },
                    kNotBank},
        RefusalCase{"SwappedSizes",
                    [](const TextureBank& b) {
                        TextureBank swapped = b;
                        // The copied bank has its own vector of Mat headers, so the swap leaves
                        // the built-in bank as it was. The count is still 24 and both sizes still
                        // occur twelve times; only their places are wrong.
                        std::swap(swapped.filters[0], swapped.filters[12]);
                        assignTextons(cv::Mat(4, 4, CV_32FC1), swapped);
                    },
                    kNotBank},
        RefusalCase{"SixtyThreeTextons",
                    [](const TextureBank& b) {
                        TextureBank shorter = b;
                        // The end of rowRange is exclusive, so rows 0 to 62 remain.
                        shorter.textons = b.textons.rowRange(0, 63).clone();
                        assignTextons(cv::Mat(4, 4, CV_32FC1), shorter);
                    },
                    kNotTextons},
        RefusalCase{"ResponsesOfTwoSizes",
                    [](const TextureBank& b) {
                        // These responses are really computed, hence an image with set pixels.
                        std::vector<cv::Mat> r = filterResponses(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5)), b.filters);
                        // Four rows by five columns among 4x4 responses: count and type stay
                        // right, so the size alone is at odds.
                        r[7] = cv::Mat(4, 5, CV_32FC1, cv::Scalar(0));
                        nearestTextons(r, b.textons);
                    },
                    kNotResponses}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
