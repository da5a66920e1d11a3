// textureGradient: texton assignment and the texture gradient.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "edgeDetection/savgol.h"
#include "texture/textons.h"

// ---- texton assignment -----------------------------------------------------------------------
//
// The programs label a grey image with the bank that lies beside the running executable: three
// text files ("texture_filterbank_13.txt", "texture_filterbank_19.txt", "textons.txt", read anew
// at every call), whose numbers and labels texture/textons.h describes. The library API labels
// with a TextureBank value instead (texture/textons.h), by default the one compiled into the
// library from the same three files (data/ at build time); the labels are the same.
//
// A missing or short data file, or an executable whose directory cannot be found, ends the
// process with a message on standard error and status 1. The steps come in this order: both
// filter files are read and all 24 filter responses computed before "textons.txt" is looked for,
// so that with "textons.txt" missing the process ends only after the filtering.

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
/// assignTextons(grayImg), with `observer` (when not null) told of the responses once they are
/// all computed, before "textons.txt" is looked for.
cv::Mat assignTextons(const cv::Mat& grayImg, TextonObserver* observer);

// ---- texture gradient ------------------------------------------------------------------------
//
// Texture gradient: the grey level of the image (scaled to [0, 1]) is labelled with its 64
// textons and the label map goes through the oriented half-disc gradient (tgmo, chi-squared
// distance) with a disc radius of 0.02 of the image diagonal. The gradient of the labels is
// boundary::textonGradients (boundaryDetectors/pbDetectors.h), which the library's form,
// boundary::textureGradients, labelling with a TextureBank value, shares.

/// Texture gradient of `im` (3 channels B, G, R, 32-bit float, 0..255): norient new h x w float
/// matrices, index o for the angle pi*o/norient, which is written into `gtheta`. Prints
/// "\n\ttexture:" and one " ." per finished orientation.
std::vector<cv::Mat> detTG(const cv::Mat& im, int norient, double* gtheta);
/// detTG whose results may take the memory of `buffers` (see gradients::orientedGradients).
std::vector<cv::Mat> detTGInto(const cv::Mat& im, int norient, double* gtheta, std::vector<cv::Mat> buffers);
