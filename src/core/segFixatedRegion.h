// segFixatedRegion: the region around a fixation point, segmented in polar co-ordinates.
//
// The entry point of the segmentation core. It marks a weak closed boundary (20/255) on the
// image frame, re-samples the boundary map into a polar plot centred on the fixation point
// (createPolarPlot), cuts the plot along its strongest closed contour (segPolarPlot) and maps
// the polar labels back to the image: a nearest-cell lookup of every pixel's angle (whole
// degrees, rounded down, counter-clockwise on the screen from +x) and radius (rounded down).
// It prints the time of the polar conversion and of the cut on standard output.
//
// Usage:
//   std::vector<unsigned char> mask(width * height);
//   segFixatedRegion(pb, ori, fixX, fixY, width, height, mask.data());
//
// Details: `pb` (boundary strength in [0, 1]) and `ori` (edge-line direction in radians from +x
// towards +y, image rows down) are width * height doubles, index x + width * y; the frame
// marking is left in them. The caller passes a fixation point inside the image. The image and
// polar sizes are values of each call; segFixatedRegion scales the plot by the program-wide
// running maximum of createPolarPlot and cuts it with findTheCut, so it is not reentrant
// (polarplot::segmentFixatedRegion with its own maximum is, see polarCut/fixatedRegion.h).
#pragma once

/// Segments the region containing (fixX, fixY): fills `out` (width * height bytes, index
/// x + width * y) with 255 inside and 0 outside. Marks the image frame in `pb` (20/255) and
/// `ori` (0 on the first and last row, pi/2 on the first and last column).
void segFixatedRegion(double* pb, double* ori, int fixX, int fixY, int width, int height,
                      unsigned char* out);

/// Number of polar columns for a fixation point: ceil of the largest distance to the four
/// corners (0, 0), (width, 0), (0, height), (width, height), plus 1.
int largestRadius(int fixX, int fixY, int width, int height);

/// Fills `out` (width_cart * height_cart bytes) with the label of the polar cell each pixel
/// falls into (angle rounded down to whole degrees, radius truncated).
void polarToCart(const unsigned char* labels, unsigned char* out, int fixX, int fixY,
                 int width_cart, int height_cart, int width_polar, int height_polar);
