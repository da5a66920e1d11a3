// textureGradient: texton assignment and the texture gradient.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "edgeDetection/savgol.h"

// ---- texton assignment -----------------------------------------------------------------------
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
// The filter bank and the textons are data: three text files that lie beside the running
// executable ("texture_filterbank_13.txt", "texture_filterbank_19.txt", "textons.txt"), read
// anew at every call. tools/makeTextons makes them from natural photographs. Each file is a list
// of decimal numbers separated by any white space; surplus numbers at the end are ignored.
//
// A missing or short data file, or an executable whose directory cannot be found, ends the
// process with a message on standard error and status 1.

/// Size of the buffer that holds the directory of the running executable.
constexpr int kFilterDirBufSize = 1000;

/// Directory of the running executable, without a trailing "/"; empty for an executable that
/// lies directly in "/". Set by findWorkDir; only the main thread may use it.
extern char filterBin_dirLoc[kFilterDirBufSize];

/// Finds the directory of the running executable with programFolder (misc/programFolder.h: the
/// folder of the real file, also for a program started through a symbolic link) and stores it in
/// filterBin_dirLoc. Ends the process with status 1 if the link cannot be read or the directory
/// does not fit the buffer. Not reentrant.
void findWorkDir();

/// Texton map of `grayImg` (h x w, CV_32FC1, grey levels scaled to [0,1]): a new h x w CV_32FC1
/// matrix whose entries are the labels 1..64. Reads the three data files beside the executable at
/// every call; ends the process with status 1 when one is missing or holds too few numbers.
/// Filter files are checked before any filtering, "textons.txt" only after it.
cv::Mat assignTextons(const cv::Mat& grayImg);

// ---- the bank as a value ------------------------------------------------------------------------
//
// The library API does not read the files beside the executable: it labels with a TextureBank
// value, loaded once, by default the one compiled into the library from the same three files
// (data/ at build time). Labels are the same as assignTextons gives with those files.

/// The 24 filters (0-11 13x13, 12-23 19x19, CV_32FC1) and the 64 x 24 texton table (CV_32FC1).
struct TextureBank
{
    std::vector<cv::Mat> filters;
    cv::Mat textons;
};

/// The bank compiled into the library, made on first use (thread-safe) and never changed after.
const TextureBank& builtinTextureBank();
/// The bank read from the three files in `folder` (the current folder when empty). Throws
/// polarcut::Error with the file readers' messages (without line ends) when one is missing or
/// holds too few numbers.
TextureBank loadTextureBank(const std::string& folder);
/// Texton map of `grayImg` as assignTextons gives it, with `bank` instead of the files. Reentrant.
cv::Mat assignTextons(const cv::Mat& grayImg, const TextureBank& bank);
/// Text of one of the three data files as compiled into the library (generated at build time).
const char* builtinTextureText(const char* fileName);

// ---- texture gradient ------------------------------------------------------------------------
//
// Texture gradient: the grey level of the image (scaled to [0, 1]) is labelled with its 64
// textons and the label map goes through the oriented half-disc gradient (tgmo, chi-squared
// distance) with a disc radius of 0.02 of the image diagonal.

/// Texture gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): norient new h x w float
/// matrices, index o for the angle pi*o/norient, which is written into `gtheta`. Prints
/// "\n\ttexture:" and one " ." per finished orientation.
std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta);
/// detTG under `run` (see savgol.h), labelling with `bank`, or with the files beside the
/// executable when `bank` is null.
std::vector<cv::Mat> detTGRun(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run,
                              const TextureBank* bank);
/// detTGRun whose results may take the memory of `buffers` (see tgmoRunInto).
std::vector<cv::Mat> detTGRunInto(const cv::Mat& im, int norient, double* gtheta, const GradientRun& run,
                                  const TextureBank* bank, std::vector<cv::Mat> buffers);
