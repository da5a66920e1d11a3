/*
 * Makes texture data files and has one grey image labelled by a second process. ProbeDir copies
 * the running executable into a temporary folder; runCase writes the image there, starts the copy
 * with one disabled test selected, and reads back the map and folder name that
 * labelImageBesideProgram leaves. Both sides meet through two files in that folder, so the file
 * names, their keys and the test names in the filters must match. Data files have to be written
 * before the run that is to find them.
 */
#include "textonProbe.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "edgeDetection/textureGradient.h"

namespace textontest {

const char* const kBank13File = "texture_filterbank_13.txt";
const char* const kBank19File = "texture_filterbank_19.txt";
const char* const kTextonFile = "textons.txt";

namespace {

const char* const kProbeIn = "probe_in.yml";
const char* const kProbeOut = "probe_out.yml";
// This has to spell the suite and case of the TEST below: with a filter that matches nothing the
// copy runs no test and leaves no output.
const char* const kProbeFilter = "--gtest_filter=TextonProbe.DISABLED_LabelImageBesideProgram";
const char* const kReportingProbeFilter = "--gtest_filter=TextonProbe.DISABLED_LabelImageReportingResponses";

// The result has count elements even on failure: a missing file or an unreadable number fails the
// test through EXPECT, without ending it, and leaves zeros.
std::vector<float> readNumbers(const std::string& path, int count)
{
    std::vector<float> v(count, 0.f);
    FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr)
        return v;
    for (int j = 0; j < count; ++j)
        EXPECT_EQ(std::fscanf(f, "%f", &v[j]), 1) << path << " number " << j;
    std::fclose(f);
    return v;
}

}  // namespace

float& TextonData::coef(int i, int row, int col)
{
    if (i < 12)
        return bank13[(i * 13 + row) * 13 + col];
    // bank19 counts its filters from 0 again: coef(23, 18, 17) is element (11 * 19 + 18) * 19 + 17
    // = 4330 of 4332.
    return bank19[((i - 12) * 19 + row) * 19 + col];
}

TextonData installedData()
{
    TextonData d;
    d.bank13 = readNumbers(testutil::binPath(kBank13File), kBank13Count);
    d.bank19 = readNumbers(testutil::binPath(kBank19File), kBank19Count);
    d.textons = readNumbers(testutil::binPath(kTextonFile), kTextonCount);
    return d;
}

std::string formatNumbers(const std::vector<float>& v, Layout layout, int perLine)
{
    std::string s;
    char buf[32];
    for (size_t j = 0; j < v.size(); ++j) {
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v[j]));
        s += buf;
        // With OneLine even the last number is followed by a space, so a caller can append text
        // directly.
        bool lineEnd = layout == Layout::OnePerLine || (layout == Layout::Rows && (j + 1) % perLine == 0);
        s += lineEnd ? "\n" : " ";
    }
    return s;
}

ProbeDir::ProbeDir()
{
    namespace fs = std::filesystem;
    // The link names the running executable, whatever path it was started by; copy_file throws if
    // the copy cannot be made.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program());
    fs::permissions(program(), fs::perms::owner_all);
}

void ProbeDir::writeData(const TextonData& data, Layout layout)
{
    writeText(kBank13File, formatNumbers(data.bank13, layout, 13));
    writeText(kBank19File, formatNumbers(data.bank19, layout, 19));
    writeText(kTextonFile, formatNumbers(data.textons, layout, kNumFilters));
}

void ProbeDir::writeText(const std::string& name, const std::string& text) { testutil::writeFile(file(name), text); }

void ProbeDir::remove(const std::string& name) { std::remove(file(name).c_str()); }

testutil::ProcResult ProbeDir::run(const cv::Mat& grey, cv::Mat* tmap, const std::string& via,
                                   std::string* dir) const
{
    return runCase(kProbeFilter, grey, tmap, via, dir);
}

testutil::ProcResult ProbeDir::runReportingResponses(const cv::Mat& grey, cv::Mat* tmap) const
{
    return runCase(kReportingProbeFilter, grey, tmap, "", nullptr);
}

testutil::ProcResult ProbeDir::runCase(const char* filter, const cv::Mat& grey, cv::Mat* tmap,
                                       const std::string& via, std::string* dir) const
{
    {
        // The braces destroy the storage before the probe starts; until then the file may be
        // incomplete.
        cv::FileStorage in(file(kProbeIn), cv::FileStorage::WRITE);
        in << "grey" << grey;
    }
    // Otherwise a probe that dies early would leave the map of the run before to be read as its
    // own.
    std::remove(file(kProbeOut).c_str());
    testutil::ProcResult r = testutil::runProcess(
        {via.empty() ? program() : via, "--gtest_also_run_disabled_tests", filter});
    cv::FileStorage out;
    if (access(file(kProbeOut).c_str(), F_OK) == 0 && out.open(file(kProbeOut), cv::FileStorage::READ)) {
        if (tmap)
            out["tmap"] >> *tmap;
        if (dir)
            out["dir"] >> *dir;
    } else {
        // Clears what the caller passed in, so an old value cannot look like a result.
        if (tmap)
            tmap->release();
        if (dir)
            dir->clear();
    }
    return r;
}

cv::Mat randomGrey(int w, int h, uint64 seed)
{
    cv::Mat m(h, w, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.f, 1.f);
    return m;
}

}  // namespace textontest

// Not tests of their own: the other tests run copies of this program with only one of the two
// cases below selected. Each labels the grey image "probe_in.yml" of the folder its executable
// lies in, with the data files found there, and writes the map and that folder to "probe_out.yml".
namespace {

// Labels "probe_in.yml" beside the program as assignTextons(grey, observer) does and writes
// "probe_out.yml".
void labelImageBesideProgram(TextonObserver* observer)
{
    findWorkDir();
    const std::string dir = filterBin_dirLoc;
    cv::Mat grey;
    cv::FileStorage in(dir + "/probe_in.yml", cv::FileStorage::READ);
    // On failure this returns before any output is written, and runCase then hands back an empty
    // map.
    ASSERT_TRUE(in.isOpened());
    in["grey"] >> grey;
    cv::Mat tmap = observer != nullptr ? assignTextons(grey, observer) : assignTextons(grey);
    cv::FileStorage out(dir + "/probe_out.yml", cv::FileStorage::WRITE);
    out << "tmap" << tmap << "dir" << dir;
}

// Writes the number and size of the responses on standard error when they are computed.
class ReportResponses : public TextonObserver
{
public:
    void responsesComputed(const std::vector<cv::Mat>& responses) override
    {
        const cv::Size size = responses.empty() ? cv::Size() : responses[0].size();
        // Standard error is unbuffered, so the line is out even if the labelling fails later.
        std::fprintf(stderr, "responses: %d of %dx%d\n", static_cast<int>(responses.size()), size.width,
                     size.height);
    }
};

}  // namespace

TEST(TextonProbe, DISABLED_LabelImageBesideProgram) { labelImageBesideProgram(nullptr); }

// The same, telling standard error when the filter responses are computed.
TEST(TextonProbe, DISABLED_LabelImageReportingResponses)
{
    ReportResponses report;
    labelImageBesideProgram(&report);
}
