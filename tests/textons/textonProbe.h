// Helpers of the texton tests: texture data files of the tests' own making, and a copy of this
// test program, placed beside such files, that labels one grey image there.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "testUtil.h"

namespace textontest {

constexpr int kNumFilters = 24;
constexpr int kNumTextons = 64;
constexpr int kBank13Count = 12 * 13 * 13;
constexpr int kBank19Count = 12 * 19 * 19;
constexpr int kTextonCount = kNumTextons * kNumFilters;

extern const char* const kBank13File;
extern const char* const kBank19File;
extern const char* const kTextonFile;

/// The numbers of the three data files.
struct TextonData
{
    std::vector<float> bank13 = std::vector<float>(kBank13Count, 0.f);
    std::vector<float> bank19 = std::vector<float>(kBank19Count, 0.f);
    std::vector<float> textons = std::vector<float>(kTextonCount, 0.f);

    /// Coefficient (row, col) of filter i (0..23).
    float& coef(int i, int row, int col);
    /// Component i of texton k.
    float& texton(int k, int i) { return textons[k * kNumFilters + i]; }
};

/// The data files that the build put beside this test program.
TextonData installedData();

/// How the numbers of a file are laid out.
enum class Layout { Rows, OnePerLine, OneLine };

/// The numbers as text that "%f" reads back exactly: `perLine` numbers a line for Layout::Rows.
std::string formatNumbers(const std::vector<float>& v, Layout layout, int perLine);

/// A temporary folder holding a copy of this test program ("probe") and the data files the test
/// writes there.
class ProbeDir
{
public:
    ProbeDir();
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string program() const { return dir_.file("probe"); }

    /// Writes all three data files in the given layout.
    void writeData(const TextonData& data, Layout layout = Layout::Rows);
    void writeText(const std::string& name, const std::string& text);
    void remove(const std::string& name);

    /// Runs the probe (or `via`, a path that leads to it) on `grey`; the texton map, if the probe
    /// wrote one, goes to `tmap` and the folder it found itself in to `dir`.
    testutil::ProcResult run(const cv::Mat& grey, cv::Mat* tmap = nullptr, const std::string& via = "",
                             std::string* dir = nullptr) const;
    /// As run, with the probe that also writes "responses: <count> of <w>x<h>\n" on standard
    /// error as soon as the assignment has computed its filter responses.
    testutil::ProcResult runReportingResponses(const cv::Mat& grey, cv::Mat* tmap = nullptr) const;

private:
    testutil::ProcResult runCase(const char* filter, const cv::Mat& grey, cv::Mat* tmap, const std::string& via,
                                 std::string* dir) const;

    testutil::TempDir dir_;
};

/// Random grey image in [0,1).
cv::Mat randomGrey(int w, int h, uint64 seed);

}  // namespace textontest
