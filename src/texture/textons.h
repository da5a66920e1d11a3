// textons: the texture words of a grey image.
//
// Texton assignment labels every pixel of a grey image with the nearest of 64 fixed texton
// vectors. A pixel is described by the responses of a bank of 24 linear filters (6 orientations,
// even and odd phase, 2 scales); filters 0-11 are 13x13, filters 12-23 are 19x19. Response i at
// (y, x) is the correlation
//
//     r_i(y, x) = sum_{p,q} f_i(p, q) * grey(y + p - m, x + q - m),   m = 6 or 9,
//
// with grey values outside the image taken from the nearest edge pixel. The label is
// 1 + argmin_k sum_i (t_ki - r_i)^2, the squared distance summed in float in filter order and
// ties going to the lowest k.
//
// The filters and the textons form a TextureBank, which is data: the text of three files
// ("texture_filterbank_13.txt", "texture_filterbank_19.txt", "textons.txt"), each a list of
// decimal numbers separated by any white space, read as "%f" reads them; surplus numbers at the
// end are ignored. tools/makeTextons makes them from natural photographs; the build compiles the
// files of data/ into the library (builtinTextureBank).
//
// The work comes in two steps that a caller may also take apart: the 24 filter responses of the
// image (filterResponses), then the label of every pixel from its responses (nearestTextons).
// assignTextons takes both at once, band of rows by band of rows, without ever holding the whole
// image's responses; the labels are the same.
//
// Nothing here prints, ends the process or keeps state that changes: faults of the data are
// thrown as polarcut::Error, with the message a program prints for them (without a line end),
// and every function may run on several threads at once.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// Number of filters of a bank, and of components of a texton.
constexpr int kTextureFilters = 24;
/// Number of filters of each size (0-11 13x13, 12-23 19x19).
constexpr int kTextureFiltersPerSize = 12;
/// Number of textons, and the largest label.
constexpr int kTextureTextons = 64;

/// The names of the three data files.
constexpr const char* kFilterBank13File = "texture_filterbank_13.txt";
constexpr const char* kFilterBank19File = "texture_filterbank_19.txt";
constexpr const char* kTextonTableFile = "textons.txt";

/// The 24 filters (0-11 13x13, 12-23 19x19, CV_32FC1) and the 64 x 24 texton table (CV_32FC1;
/// row k is texton k, column i its component for filter i).
struct TextureBank
{
    std::vector<cv::Mat> filters;
    cv::Mat textons;
};

// ---- the bank -------------------------------------------------------------------------------

/// The 24 filters from the texts of "texture_filterbank_13.txt" and "texture_filterbank_19.txt"
/// (each filter row by row). Throws polarcut::Error "<file>: only <n> of its <count> numbers
/// could be read" when a text holds too few numbers (or text that is not a number).
std::vector<cv::Mat> parseTextureFilters(const std::string& text13, const std::string& text19);
/// The 64 x 24 texton table from the text of "textons.txt" (texton by texton). Throws
/// polarcut::Error "textons.txt: only <n> of its 1536 numbers could be read" when it is short.
cv::Mat parseTextons(const std::string& text);
/// The bank from the texts of its three files; throws as the two parsers do.
TextureBank textureBankFromText(const std::string& text13, const std::string& text19,
                                const std::string& textTextons);
/// The bank read from the three files in `folder` (the current folder when empty). Throws
/// polarcut::Error "either texture_filterbank_19.txt or texture_filterbank_13.txt or both not
/// found" or "textons.txt not found" when a file cannot be opened, and as the parsers do.
TextureBank loadTextureBank(const std::string& folder);
/// Appends the whole text of the file `path` to `text`; false when it cannot be opened.
bool readTextureText(const std::string& path, std::string& text);
/// The bank compiled into the library, made on first use (thread-safe) and never changed after.
const TextureBank& builtinTextureBank();
/// Text of one of the three data files as compiled into the library ("" for another name).
const char* builtinTextureText(const char* fileName);

// ---- the labels -----------------------------------------------------------------------------

/// Told of the steps of a texton assignment as they end: a caller's window on their order (a
/// test uses it to see that the responses come before the textons are looked for). Called on the
/// calling thread.
class TextonObserver
{
public:
    virtual ~TextonObserver() = default;
    /// All 24 responses of the image are computed; `responses` are they.
    virtual void responsesComputed(const std::vector<cv::Mat>& responses) = 0;
};

/// The 24 responses of `grey` (h x w, CV_32FC1) to `filters` (as in TextureBank): new h x w
/// CV_32FC1 matrices, response i for filter i. `observer`, when given, is told once they are all
/// computed. Throws polarcut::Error for a grey image of another type or a bank of another shape.
std::vector<cv::Mat> filterResponses(const cv::Mat& grey, const std::vector<cv::Mat>& filters,
                                     TextonObserver* observer = nullptr);
/// Texton map of the pixels whose responses are `responses` (24 h x w CV_32FC1 matrices, as
/// filterResponses gives them), with `textons` (64 x 24 CV_32FC1): a new h x w CV_32FC1 matrix of
/// labels 1..64. Throws polarcut::Error for responses or textons of another shape.
cv::Mat nearestTextons(const std::vector<cv::Mat>& responses, const cv::Mat& textons);
/// Texton map of `grey` (h x w, CV_32FC1, grey levels scaled to [0,1]) with `bank`: the labels of
/// nearestTextons(filterResponses(grey, bank.filters), bank.textons), in less memory and time.
cv::Mat assignTextons(const cv::Mat& grey, const TextureBank& bank);
