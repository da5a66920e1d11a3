#include "edgeDetection/textureGradient.h"
#include "base/error.h"
#include "misc/misc.h"
#include "misc/programFolder.h"

// ---- texton assignment -----------------------------------------------------------------------
//
// The programs' texton assignment reads the bank beside the running executable at every call and
// ends the process on a missing or short file; the work itself is texture/textons.h's, in its
// steps: the two filter files read and the 24 responses computed, and only then "textons.txt"
// looked for, read, and every pixel labelled.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

char filterBin_dirLoc[kFilterDirBufSize];

namespace {

// The whole text of the data file `name` beside the running executable (in filterBin_dirLoc),
// appended to `text`; false if it cannot be opened.
bool readBesideProgram(const char* name, std::string& text)
{
    char filterBankFileName[kFilterDirBufSize];
    int len = std::snprintf(filterBankFileName, sizeof filterBankFileName, "%s/%s", filterBin_dirLoc, name);
    if (len < 0 || len >= static_cast<int>(sizeof filterBankFileName)) {
        std::fprintf(stderr, "the path of %s beside the running program is too long\n", name);
        fatalExit();
    }
    return readTextureText(filterBankFileName, text);
}

// A short data file ends the process with the reader's message.
template <class Parse>
auto parsedOrExit(Parse parse) -> decltype(parse())
{
    try {
        return parse();
    } catch (const polarcut::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fatalExit();
    }
}

}  // namespace

void findWorkDir()
{
    std::string dir;
    try {
        dir = programFolder();
    } catch (const polarcut::Error&) {
        // the link of this process by its number, as the process file system also names it
        std::fprintf(stderr, "cannot read /proc/%d/exe to find the folder of the running program\n",
                     static_cast<int>(getpid()));
        fatalExit();
    }
    if (dir.size() >= sizeof filterBin_dirLoc) {
        std::fprintf(stderr, "the folder of the running program has too long a path\n");
        fatalExit();
    }
    dir.copy(filterBin_dirLoc, dir.size());
    filterBin_dirLoc[dir.size()] = '\0';
}

cv::Mat assignTextons(const cv::Mat& grayImg, TextonObserver* observer)
{
    CV_Assert(grayImg.empty() || grayImg.type() == CV_32FC1);

    // open the filter bank beside the executable
    findWorkDir();
    std::string text13, text19;
    bool opened13 = readBesideProgram(kFilterBank13File, text13);
    bool opened19 = readBesideProgram(kFilterBank19File, text19);
    if (!opened13 || !opened19) {
        std::fputs("either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found\n", stderr);
        fatalExit();
    }

    // the whole bank, both files to their end, then the 24 responses
    const std::vector<cv::Mat> filters = parsedOrExit([&] { return parseTextureFilters(text13, text19); });
    const std::vector<cv::Mat> responses = filterResponses(grayImg, filters, observer);

    // the texton table, looked for only now
    std::string textTextons;
    if (!readBesideProgram(kTextonTableFile, textTextons)) {
        std::fputs("textons.txt not found", stderr);
        fatalExit();
    }
    const cv::Mat textons = parsedOrExit([&] { return parseTextons(textTextons); });

    return nearestTextons(responses, textons);
}

cv::Mat assignTextons(const cv::Mat& grayImg) { return assignTextons(grayImg, nullptr); }

// ---- texture gradient ------------------------------------------------------------------------

#include <utility>

#include "boundaryDetectors/pbDetectors.h"
#include "edgeDetection/savgol.h"

std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta)
{
    return detTGInto(im, norient, gtheta, {});
}

std::vector<cv::Mat> detTGInto(const cv::Mat& im, int norient, double* gtheta, std::vector<cv::Mat> buffers)
{
    // the labels 1..64 of the grey level in [0, 1], with the files beside the executable
    const cv::Mat tmap = assignTextons(gradients::greyUnit(im));
    try {
        return boundary::textonGradients(tmap, norient, gtheta, programRun(), std::move(buffers));
    } catch (const polarcut::Error& e) {
        endOnGradientError(e, "");
    }
}
