// polarPlot: the polar boundary plot around a fixation point, built from oriented votes, with
// the normalising maximum held by the caller.
//
// The votes are those createPolarPlot.h describes (the plot of 360 rows of whole degrees by
// `width_polar` columns of radius, each edge pixel above 5/255 casting an elongated Gaussian);
// the finished plot is divided by the caller's running maximum, first raised to the plot's own
// largest element when that is larger. The program-wide maximum of the interactive programs is
// the adapter's (createPolarPlot.cpp), not this module's: nothing here keeps state from one call
// to the next, prints or ends the process, so plots with their own maxima may be made on several
// threads at once. Running out of memory is thrown as std::bad_alloc.
//
// Usage:
//   double runningMax = 0;  // 0: this plot scaled by its own maximum
//   polarplot::makePlot(pb, ori, plot, fixX, fixY, width_polar, 360, width, height, runningMax);
//
// Details: `pb` and `ori` are width_cart * height_cart doubles, index x + width_cart * y, not
// modified; `plot` holds height_polar * width_polar doubles, plot[t * width_polar + rho], and is
// zeroed first. Every element sums its votes in pixel order (x outer, y inner) whatever the
// number of threads, so the plot is the same bit for bit.
#pragma once

namespace polarplot {

/// Fills `plot` with the votes of every pixel of `pb` above 5/255 (x outer, y inner), raises
/// `runningMax` to the plot's largest element when that is larger and divides the plot by it
/// (a plot with no vote and `runningMax` 0 stays 0).
void makePlot(const double* pb, const double* ori, double* plot, int fixX, int fixY,
              int width_polar, int height_polar, int width_cart, int height_cart,
              double& runningMax);

/// Adds the vote of the pixel (x, y) with boundary `strength` and edge `orientation` (radians)
/// to `plot` and returns the largest element it touched (0 when the pixel casts no vote: the
/// fixation pixel and pixels with ceil(r) >= width_polar - 5).
double addPixelVote(int fixX, int fixY, int x, int y, double strength, double orientation,
                    int width_polar, int height_polar, double* plot);

}  // namespace polarplot
