// segmentationLayer: the segLayer class, which holds everything about one segmentation job.
//
// A program constructs one segLayer, loads a colour image into it, computes (or hands in) the edge
// gradient and orientation maps, loads optional cues, builds the boundary map, records fixation
// points and segments the region around each of them. The layer owns every image it holds.
//
// Conventions: images have their origin at the top left, x is the column and y the row. Every
// per-pixel map has the colour image's width and height. Operations return 0 on success and 1 on
// a refusal; unusable input (an unreadable image, a wrong channel count) ends the process with
// status 1 after a message on standard error.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

/// Memory that holds every contour the layer keeps. It exists only between the explicit calls
/// allocateMemForContours() and deallocateMemForContours(); the contours in segLayer::allContours
/// point into it. A deque keeps every stored contour at a fixed address while more are added.
struct ContourStorage
{
    std::deque<std::vector<cv::Point>> contours;
};

class segLayer
{
public:
    segLayer();
    ~segLayer();

    segLayer(const segLayer&) = delete;
    segLayer& operator=(const segLayer&) = delete;

    // ---- colour image --------------------------------------------------------------------

    /// Loads `imgFileName` as stored (no channel or depth conversion). Ends the process with
    /// status 1 when nothing loads or the image does not have exactly 3 channels.
    int readImage(const char* imgFileName);
    /// Adopts `tmp` (shares its pixels, no copy). Ends the process with status 1 when `tmp` is
    /// empty or does not have exactly 3 channels.
    int setImage(const cv::Mat& tmp);
    int getImgWidth() const;
    int getImgHeight() const;

    // ---- copies in and out of the edge maps and the object mask ---------------------------

    /// Copies `tmp` (32-bit float, 1 channel, the image's size) into edgeGrad, creating it when
    /// absent. Returns 1 without a message and changes nothing when `tmp` is empty or its size
    /// or type differs.
    int copyToEdgeGrad(const cv::Mat& tmp);
    /// The same for edgeOri.
    int copyToEdgeOri(const cv::Mat& tmp);
    /// Copies edgeGrad into the caller's `tmp`, which must already have the image's size and
    /// edgeGrad's type. Returns 1 (and leaves `tmp` alone) when it does not or edgeGrad is absent.
    int copyEdgeGrad(cv::Mat& tmp) const;
    /// The same for edgeOri.
    int copyEdgeOri(cv::Mat& tmp) const;
    /// Sets the object mask to a two-level version of `tmp` (8-bit, the image's size): values
    /// above 100 become 255, all others 0; a colour `tmp` is converted to grey first.
    int copyToMask(const cv::Mat& tmp);

    // ---- fixation points -----------------------------------------------------------------

    /// Makes (x, y) the current fixation point and appends it to the list. No range test.
    int assignFixPt(int x, int y);
    int getNumFixPts() const;
    /// Copies point `ind` into `fixPt`; an index out of range prints a message on standard error
    /// and leaves `fixPt` unchanged. Returns 0 in both cases.
    int getFixPt(cv::Point& fixPt, int ind) const;
    /// Point `ind`; an index out of range prints the same message and returns (-1, -1).
    cv::Point getFixPt(int ind) const;
    /// Accepts a file name and reads nothing (fixation files are not part of the layer).
    int readFixPts(const char* fixTxtFile);
    /// Shows the image in the window "Select a fixation point on this image" and waits until the
    /// user has left-clicked a point inside the image and pressed a key; marks the point with a
    /// green dot and appends it to the list.
    int selectFixPt_interactive();

    // ---- edge maps ------------------------------------------------------------------------

    /// Computes edgeGrad and edgeOri with the colour-and-texture detector pbCGTG on a 32-bit
    /// float copy of the image (values 0..255), creating the maps when absent. Returns 0; returns
    /// 1 and changes nothing when no image is loaded.
    int edgeCGTG();
    /// The same with the brightness detector pbBG.
    int edgeBG();

    // ---- edge maps: Sobel/Canny ------------------------------------------------------------

    /// Computes edgeGrad and edgeOri with the Sobel/Canny detector from a grey version of the
    /// colour image (OpenCV's BGR-to-grey conversion, brought to 8 bits). Maps that exist at the
    /// image's size are reused and overwritten; absent ones (or ones of another size or type) are
    /// created. Returns 0; returns 1 and changes nothing when there is no colour image.
    int edgeSobel();

    // ---- cue inputs -----------------------------------------------------------------------

    // ---- boundary map ---------------------------------------------------------------------

    // ---- segmentation and contours --------------------------------------------------------

    // ---- output images and display windows ------------------------------------------------

protected:
    cv::Mat img;         ///< colour image, 3 channels B, G, R
    cv::Mat flowU;       ///< horizontal optical flow, 32-bit float
    cv::Mat flowV;       ///< vertical optical flow, 32-bit float
    cv::Mat dispMap;     ///< stereo disparity, 32-bit float
    cv::Mat edgeGrad;    ///< edge gradient map, 32-bit float in [0, 1]
    cv::Mat edgeOri;     ///< edge orientation map, radians in [0, pi)
    cv::Mat pbBoundary;  ///< boundary map handed to segmentation, 32-bit float in [0, 1]
    cv::Mat mask;        ///< object mask, 8-bit, 0 or 255
    std::unique_ptr<ContourStorage> storage;  ///< contour memory; null when not allocated
    std::vector<double> groundColorHist_3D;   ///< table-surface colour histogram; empty when not learned
    int width = 0;
    int height = 0;
    int numOri = 8;
    int nL = 0;
    int na = 0;
    int nb = 0;
    bool flowFLAG = false;
    bool surfaceFLAG = false;
    bool disparityFLAG = false;
    std::vector<cv::Point> fixPts;
    /// Current fixation point. It starts far outside any image, so a key pressed before the first
    /// click can never be taken for a selection.
    cv::Point currFixPt;
    /// One outer contour per successful segmentation; each points into `storage`.
    std::vector<const std::vector<cv::Point>*> allContours;
};
