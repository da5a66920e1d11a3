// textureGradient: texton assignment and the texture gradient.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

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

/// Finds the directory of the running executable from the link /proc/<pid>/exe (so a program
/// started through a symbolic link finds the folder of the real file) and stores it in
/// filterBin_dirLoc. Ends the process with status 1 if the link cannot be read or the directory
/// does not fit the buffer. Not reentrant.
void findWorkDir();

/// Texton map of `grayImg` (h x w, CV_32FC1, grey levels scaled to [0,1]): a new h x w CV_32FC1
/// matrix whose entries are the labels 1..64. Reads the three data files beside the executable at
/// every call; ends the process with status 1 when one is missing or holds too few numbers.
/// Filter files are checked before any filtering, "textons.txt" only after it.
cv::Mat assignTextons(const cv::Mat& grayImg);

// ---- texture gradient ------------------------------------------------------------------------
//
// Texture gradient: the grey level of the image (scaled to [0, 1]) is labelled with its 64
// textons and the label map goes through the oriented half-disc gradient (tgmo, chi-squared
// distance) with a disc radius of 0.02 of the image diagonal.

/// Texture gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): norient new h x w float
/// matrices, index o for the angle pi*o/norient, which is written into `gtheta`. Prints
/// "\n\ttexture:" and one " ." per finished orientation.
std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta);
