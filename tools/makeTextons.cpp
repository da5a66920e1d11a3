// makeTextons: makes the texture data that texton assignment reads beside every program:
// "texture_filterbank_13.txt", "texture_filterbank_19.txt" and "textons.txt".
//
// Filter bank. 24 filters: 2 scales x 6 orientations x {even, odd}. Filter 2o + s*12 (s the
// scale, o = 0..5 the orientation) is the even filter at angle o*pi/6, the next one the odd
// filter at the same angle; scale 0 is sampled on 13x13 (filters 0..11), scale 1, sqrt(2) times
// larger, on 19x19 (filters 12..23). With v = x cos(a) + y sin(a) the co-ordinate along the
// angle a (x to the right, y downwards) and u = -x sin(a) + y cos(a) across it, the filters are
//
//     even(x, y) = G''(u; su) * G(v; sv)         (second derivative of an elongated Gaussian)
//     odd(x, y)  = H[G''](u; su) * G(v; sv)      (its Hilbert transform across the angle)
//
// with su = 1 (scale 0) or sqrt(2) (scale 1) and sv = 2 su. In x = u / (su sqrt(2)),
// G'' is proportional to (4x^2 - 2) exp(-x^2) and its Hilbert transform to
// (4x^2 - 2) F(x) - 2x, F being Dawson's integral F(x) = int_0^x exp(t^2 - x^2) dt. Each pixel is
// the mean of 5x5 samples over its area; each filter is then made zero-mean and divided by the
// sum of its absolute values. The files hold them as correlation kernels centred on their middle
// element, row by row, one filter after another, 13 or 19 numbers a line.
//
// Textons. Every photograph of the fixed list below is turned to grey with OpenCV's BGR-to-grey
// conversion and scaled to [0,1], exactly as the texture gradient does, and filtered with the 24
// filters (as written to the files) with replicated borders. A fixed pseudo-random sample of
// pixels of each photograph gives 24-component response vectors; cv::kmeans with a fixed seed,
// k-means++ seeding and several attempts clusters them into 64 centres, which are written in
// increasing order of their length (then component by component), 24 numbers a line.
//
// The result depends only on the photographs, on OpenCV's decoders and on its k-means: two runs
// on one system give identical files.
//
// Usage: makeTextons <output-folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kOrientations = 6;
constexpr int kScales = 2;
constexpr int kSizes[kScales] = {13, 19};
const double kAcrossSigma[kScales] = {1.0, std::sqrt(2.0)};
constexpr double kElongation = 2.0;      // sigma along the angle over sigma across it
constexpr int kSubsamples = 5;           // samples per pixel and axis when sampling a filter
constexpr int kDawsonSteps = 2000;       // Simpson intervals for Dawson's integral
constexpr int kNumFilters = kScales * kOrientations * 2;
constexpr int kNumTextons = 64;

constexpr int kSamplesPerPhoto = 3000;   // response vectors drawn from each photograph
constexpr int kMargin = 9;               // samples keep this far from the border
constexpr unsigned kSampleSeed = 20261213u;
constexpr unsigned kKmeansSeed = 4242u;
constexpr int kKmeansAttempts = 4;
constexpr int kKmeansIterations = 300;
constexpr double kKmeansEpsilon = 1e-7;

const char* const kOpencvDocDir = "/usr/share/doc/opencv-doc/examples/data";
const char* const kSkimageDir = "/usr/lib/python3/dist-packages/skimage/data";

struct Photo
{
    const char* dir;
    const char* name;
};

// Photographs of real scenes only (no drawings, renderings or test charts). skimage's texture
// samples grass.png, gravel.png and brick.png are left out: the texture tests use them as unseen
// textures.
const Photo kPhotos[] = {
    {kOpencvDocDir, "aero1.jpg"},    {kOpencvDocDir, "aloeL.jpg"},      {kOpencvDocDir, "apple.jpg"},
    {kOpencvDocDir, "baboon.jpg"},   {kOpencvDocDir, "building.jpg"},   {kOpencvDocDir, "butterfly.jpg"},
    {kOpencvDocDir, "fruits.jpg"},   {kOpencvDocDir, "home.jpg"},       {kOpencvDocDir, "leuvenA.jpg"},
    {kOpencvDocDir, "orange.jpg"},   {kOpencvDocDir, "squirrel_cls.jpg"},
    {kSkimageDir, "astronaut.png"},  {kSkimageDir, "camera.png"},       {kSkimageDir, "chelsea.png"},
    {kSkimageDir, "coffee.png"},     {kSkimageDir, "rocket.jpg"},
};

/// Dawson's integral F(x) = exp(-x^2) int_0^x exp(t^2) dt, written as int_0^x exp(t^2 - x^2) dt
/// so that nothing overflows; Simpson's rule. F is odd.
double dawson(double x)
{
    const double a = std::fabs(x);
    if (a == 0.0)
        return 0.0;
    const double h = a / kDawsonSteps;
    double sum = std::exp(-a * a) + 1.0;
    for (int j = 1; j < kDawsonSteps; ++j) {
        const double t = j * h;
        sum += (j % 2 ? 4.0 : 2.0) * std::exp((t - a) * (t + a));
    }
    const double f = sum * h / 3.0;
    return x < 0 ? -f : f;
}

/// Profile across the filter at distance u, for the given sigma: G'' (even) or H[G''] (odd), both
/// up to the same positive factor.
double profile(double u, double sigma, bool odd)
{
    const double x = u / (sigma * std::sqrt(2.0));
    const double p = 4.0 * x * x - 2.0;
    return odd ? p * dawson(x) - 2.0 * x : p * std::exp(-x * x);
}

/// One filter, zero-mean and of unit L1 norm, as a size x size float matrix.
cv::Mat makeFilter(int size, double sigmaAcross, double angle, bool odd)
{
    const double sigmaAlong = kElongation * sigmaAcross;
    const int m = size / 2;
    const double c = std::cos(angle), s = std::sin(angle);
    cv::Mat f(size, size, CV_64FC1);
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            double sum = 0.0;
            for (int sy = 0; sy < kSubsamples; ++sy) {
                for (int sx = 0; sx < kSubsamples; ++sx) {
                    const double y = row - m + (sy + 0.5) / kSubsamples - 0.5;
                    const double x = col - m + (sx + 0.5) / kSubsamples - 0.5;
                    const double along = x * c + y * s;
                    const double across = -x * s + y * c;
                    sum += profile(across, sigmaAcross, odd) *
                           std::exp(-along * along / (2.0 * sigmaAlong * sigmaAlong));
                }
            }
            f.at<double>(row, col) = sum / (kSubsamples * kSubsamples);
        }
    }
    f -= cv::mean(f)[0];
    f /= cv::norm(f, cv::NORM_L1);
    cv::Mat f32;
    f.convertTo(f32, CV_32F);
    return f32;
}

/// The 24 filters in file order.
std::vector<cv::Mat> makeFilterBank()
{
    std::vector<cv::Mat> bank;
    for (int scale = 0; scale < kScales; ++scale)
        for (int o = 0; o < kOrientations; ++o)
            for (bool odd : {false, true})
                bank.push_back(makeFilter(kSizes[scale], kAcrossSigma[scale], o * CV_PI / kOrientations, odd));
    return bank;
}

/// Writes the rows of `m` (float), `perLine` numbers a line, with enough digits to read every
/// float back exactly.
bool writeRows(FILE* out, const cv::Mat& m)
{
    for (int r = 0; r < m.rows; ++r) {
        const float* p = m.ptr<float>(r);
        for (int c = 0; c < m.cols; ++c)
            std::fprintf(out, c + 1 < m.cols ? "%.9g " : "%.9g\n", static_cast<double>(p[c]));
    }
    return !std::ferror(out);
}

bool writeFile(const std::string& path, const std::vector<cv::Mat>& mats)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    bool ok = true;
    for (const cv::Mat& m : mats)
        ok = writeRows(out, m) && ok;
    return std::fclose(out) == 0 && ok;
}

/// Grey level in [0,1] of a photograph, as the texture gradient computes it.
cv::Mat greyOf(const cv::Mat& bgr)
{
    cv::Mat bgr_float, grey_float;
    bgr.convertTo(bgr_float, CV_32FC3);
    cv::cvtColor(bgr_float, grey_float, cv::COLOR_BGR2GRAY);
    return grey_float * (1.0 / 255.0);
}

/// Appends kSamplesPerPhoto response vectors of `grey` to `samples` (rows of 24 floats).
void sampleResponses(const cv::Mat& grey, const std::vector<cv::Mat>& bank, cv::RNG& rng, cv::Mat& samples)
{
    std::vector<cv::Mat> response(bank.size());
    for (size_t i = 0; i < bank.size(); ++i)
        cv::filter2D(grey, response[i], CV_32F, bank[i], cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::Mat rows(kSamplesPerPhoto, kNumFilters, CV_32FC1);
    for (int j = 0; j < kSamplesPerPhoto; ++j) {
        const int y = rng.uniform(kMargin, grey.rows - kMargin);
        const int x = rng.uniform(kMargin, grey.cols - kMargin);
        float* dst = rows.ptr<float>(j);
        for (int i = 0; i < kNumFilters; ++i)
            dst[i] = response[i].at<float>(y, x);
    }
    samples.push_back(rows);
}

/// The centres in increasing order of length, then component by component.
cv::Mat sortedByLength(const cv::Mat& centres)
{
    std::vector<int> order(centres.rows);
    for (int k = 0; k < centres.rows; ++k)
        order[k] = k;
    std::vector<double> length(centres.rows);
    for (int k = 0; k < centres.rows; ++k)
        length[k] = cv::norm(centres.row(k), cv::NORM_L2);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (length[a] != length[b])
            return length[a] < length[b];
        const float* pa = centres.ptr<float>(a);
        const float* pb = centres.ptr<float>(b);
        return std::lexicographical_compare(pa, pa + centres.cols, pb, pb + centres.cols);
    });
    cv::Mat sorted(centres.rows, centres.cols, CV_32FC1);
    for (int k = 0; k < centres.rows; ++k)
        centres.row(order[k]).copyTo(sorted.row(k));
    return sorted;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 1;
    }
    const std::string outDir = argv[1];

    // the filter bank
    std::vector<cv::Mat> bank = makeFilterBank();
    std::vector<cv::Mat> bank13(bank.begin(), bank.begin() + kNumFilters / 2);
    std::vector<cv::Mat> bank19(bank.begin() + kNumFilters / 2, bank.end());

    // response vectors sampled from every photograph
    cv::RNG rng(kSampleSeed);
    cv::Mat samples;
    for (const Photo& photo : kPhotos) {
        const std::string path = std::string(photo.dir) + "/" + photo.name;
        cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        if (bgr.empty() || bgr.rows <= 2 * kMargin || bgr.cols <= 2 * kMargin) {
            std::fprintf(stderr, "cannot read the photograph %s (see tools/README.md for its package)\n",
                         path.c_str());
            return 1;
        }
        sampleResponses(greyOf(bgr), bank, rng, samples);
    }

    // cluster them into the textons
    cv::theRNG().state = kKmeansSeed;
    cv::Mat labels, centres;
    const double compactness = cv::kmeans(
        samples, kNumTextons, labels,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, kKmeansIterations, kKmeansEpsilon),
        kKmeansAttempts, cv::KMEANS_PP_CENTERS, centres);
    cv::Mat textons = sortedByLength(centres);

    // write the three files
    const bool ok = writeFile(outDir + "/texture_filterbank_13.txt", bank13) &&
                    writeFile(outDir + "/texture_filterbank_19.txt", bank19) &&
                    writeFile(outDir + "/textons.txt", {textons});
    if (!ok) {
        std::fprintf(stderr, "cannot write the data files into %s\n", outDir.c_str());
        return 1;
    }
    std::printf("%d photographs, %d response vectors, k-means compactness %.6g\n",
                static_cast<int>(sizeof kPhotos / sizeof kPhotos[0]), samples.rows, compactness);
    return 0;
}
