// cueFiles: strict reading of the motion and depth cue files the command hands to the library.
//
// The layer's own readers are lenient by design (a short line gives zeros, extra lines are
// ignored, a NaN is taken as it is). The command reads the files itself, refuses anything that is
// not exactly one value set per pixel, and passes the maps to the library:
//  - Middlebury .flo: tag 202021.25, width and height equal to the image's, exactly 8 bytes per
//    pixel after the 12-byte header, every value finite.
//  - text flow: one line "u v" per pixel, rows top to bottom, each row left to right.
//  - text disparity: one line "d" per pixel in the same order.
// A text line holds exactly its numbers (decimal or exponent notation, spaces or tabs between and
// around them, a final carriage return allowed) and every number is finite. After the last pixel's
// line only blank lines may follow. Every refusal throws CliError naming the file and, for text,
// the line.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace polarcutcli {

/// Reads a .flo file of `size` into the new 32-bit float maps `u` and `v`.
void readFloStrict(const std::string& path, cv::Size size, cv::Mat& u, cv::Mat& v);

/// Reads a text flow file of `size` into the new 32-bit float maps `u` and `v`.
void readFlowTextStrict(const std::string& path, cv::Size size, cv::Mat& u, cv::Mat& v);

/// Reads a text disparity file of `size` into a new 32-bit float map.
cv::Mat readDisparityStrict(const std::string& path, cv::Size size);

}  // namespace polarcutcli
