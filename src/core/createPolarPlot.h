// createPolarPlot: the polar boundary plot around a fixation point, built from oriented votes.
//
// Every edge pixel whose boundary strength exceeds 5/255 casts an elongated Gaussian vote into
// a plot of 360 rows (whole degrees, counter-clockwise on the screen, 0 = +x, 90 = up) by
// `width_polar` columns (pixels of radius), centred on the fixation point. The vote of a pixel
// at radius r and angle theta covers a window of 2w angle rows and 2w + 1 radius columns around
// (ceil(theta), ceil(r)), with w = max(4, floor(90 / r^0.7)); in the window, cell (t, rho) gets
//
//     strength * exp(-(u^2 / (2 sigma^2) + v^2 / 4))
//
// where (u, v) is the offset of the cell's image point from the edge pixel, along and across
// the edge line, and sigma = (|alpha| in degrees + 1) / r^(0.7 |sin alpha|) grows with the
// angle alpha between the edge line and the ray: an edge crossing the rays is spread along its
// own direction, so that the cut can follow it. The finished plot is divided by `maxIntensity`,
// the largest value any plot element has reached since the process started.
//
// Usage: genRThetaPlot(pb, ori, plot, fixX, fixY, width_polar, 360, width, height), with `plot`
// holding 360 * width_polar doubles; plot[t * width_polar + rho].
//
// Details:
// - Orientations are edge-line directions in radians from +x towards +y (image rows down);
//   values differing by pi vote alike.
// - Pixels at the fixation point and in the outermost five radius units do not vote; column 0
//   therefore stays 0.
// - `maxIntensity` lives for the whole process and only grows, so a plot is scaled by the
//   largest plot seen so far in the run. When nothing has ever voted it is still 0: the plot is
//   then left at 0 (no boundary evidence) instead of being divided by zero.
// - The module state makes these functions non-reentrant: one thread at a time. Internally
//   genRThetaPlot spreads the angle rows over worker threads; every plot element still sums its
//   votes in pixel order (x outer, y inner), so the result does not depend on the thread count.
#pragma once

/// Fills `plot` (height_polar * width_polar doubles, zeroed first) with the votes of every pixel
/// of `pb` above 5/255 (x outer, y inner) and divides it by the running `maxIntensity`.
/// `pb` and `ori` are width_cart * height_cart doubles, index x + width_cart * y; not modified.
void genRThetaPlot(double* pb, double* ori, double* plot, int fixX, int fixY, int width_polar,
                   int height_polar, int width_cart, int height_cart);

/// Adds the vote of the pixel (x, y) with boundary `strength` and edge `orientation` (radians)
/// to `plot`, and raises `maxIntensity` to the largest element it touched if that is larger.
/// The fixation pixel and pixels with ceil(r) >= width_polar - 5 add nothing.
void calc2DHist(int fixX, int fixY, int x, int y, double strength, double orientation,
                int width_polar, int height_polar, double* plot);

/// The running normalising maximum (0 until the first vote of the process).
double getMaxIntensity();

/// The running normalising maximum itself, which segFixatedRegion passes to the segmentation so
/// that its plots are scaled as genRThetaPlot scales them.
double& programMaxIntensity();

/// Sets the running maximum back to 0, as at process start. For tests only, which need each
/// case to start from a fresh process state; the library and the programs never call it.
void resetMaxIntensityForTesting();
