// textureBank: the texture bank from the text of its three files, from a folder, or as compiled
// into the library (see textons.h).
//
// The numbers are read as "%f" reads them, one after another, so the layout of a file carries no
// meaning; strtof takes the same text as "%f" and gives the same float.
#include "texture/textons.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"

namespace {

constexpr int kSmallSize = 13;
constexpr int kLargeSize = 19;
constexpr int kSmallCount = kTextureFiltersPerSize * kSmallSize * kSmallSize;
constexpr int kLargeCount = (kTextureFilters - kTextureFiltersPerSize) * kLargeSize * kLargeSize;
constexpr int kTextonCount = kTextureTextons * kTextureFilters;

// Reads `count` numbers as "%f" reads them from `text`; false when it holds fewer. `done`
// receives how many were read.
bool parseNumbers(const std::string& text, float* dst, int count, int& done)
{
    const char* p = text.c_str();
    for (done = 0; done < count; ++done) {
        // strtof skips white space and takes what "%f" takes
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        if (end == p)
            return false;
        dst[done] = v;
        p = end;
    }
    return true;
}

}  // namespace

bool readTextureText(const std::string& path, std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}

namespace {

// Reads the `count` numbers of the file `name` from `text` into `dst`; throws when it holds fewer.
void readNumbers(const char* name, const std::string& text, float* dst, int count)
{
    int done = 0;
    if (!parseNumbers(text, dst, count, done))
        throw polarcut::Error(std::string(name) + ": only " + std::to_string(done) + " of its " +
                              std::to_string(count) + " numbers could be read");
}

}  // namespace

std::vector<cv::Mat> parseTextureFilters(const std::string& text13, const std::string& text19)
{
    std::vector<float> numbers13(kSmallCount), numbers19(kLargeCount);
    readNumbers(kFilterBank13File, text13, numbers13.data(), kSmallCount);
    readNumbers(kFilterBank19File, text19, numbers19.data(), kLargeCount);
    std::vector<cv::Mat> filters(kTextureFilters);
    for (int i = 0; i < kTextureFilters; ++i) {
        const bool small = i < kTextureFiltersPerSize;
        const int size = small ? kSmallSize : kLargeSize;
        const float* src = small ? numbers13.data() + i * size * size
                                 : numbers19.data() + (i - kTextureFiltersPerSize) * size * size;
        filters[i] = cv::Mat(size, size, CV_32FC1, const_cast<float*>(src)).clone();
    }
    return filters;
}

cv::Mat parseTextons(const std::string& text)
{
    cv::Mat textons(kTextureTextons, kTextureFilters, CV_32FC1);
    readNumbers(kTextonTableFile, text, textons.ptr<float>(), kTextonCount);
    return textons;
}

TextureBank textureBankFromText(const std::string& text13, const std::string& text19,
                                const std::string& textTextons)
{
    TextureBank bank;
    bank.filters = parseTextureFilters(text13, text19);
    bank.textons = parseTextons(textTextons);
    return bank;
}

TextureBank loadTextureBank(const std::string& folder)
{
    const std::string dir = folder.empty() ? "." : folder;
    std::string text13, text19, textTextons;
    const bool opened13 = readTextureText(dir + "/" + kFilterBank13File, text13);
    const bool opened19 = readTextureText(dir + "/" + kFilterBank19File, text19);
    if (!opened13 || !opened19)
        throw polarcut::Error("either texture_filterbank_19.txt or texture_filterbank_13.txt or both not found");
    if (!readTextureText(dir + "/" + kTextonTableFile, textTextons))
        throw polarcut::Error("textons.txt not found");
    return textureBankFromText(text13, text19, textTextons);
}

const TextureBank& builtinTextureBank()
{
    // made once, on first use, from the data compiled into the library; never changed after
    static const TextureBank bank = textureBankFromText(builtinTextureText(kFilterBank13File),
                                                        builtinTextureText(kFilterBank19File),
                                                        builtinTextureText(kTextonTableFile));
    return bank;
}
