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
    //
    // The image may be 8-bit, 16-bit or floating point; every computation (edge maps, table
    // surface) and every picture shown or saved sees it on the 0..255 scale of an 8-bit image,
    // onto which image/pixelScale.h brings 16-bit and floating-point values (the latter taken as
    // [0, 1]). Pictures are written and shown as 8-bit. A floating-point image with a value outside [0, 1], a NaN or an
    // infinity is unusable: message on standard error, status 1.

    /// Loads `imgFileName` as stored (no channel or depth conversion). Ends the process with
    /// status 1 when nothing loads, the image does not have exactly 3 channels or it is an
    /// unusable floating-point image.
    int readImage(const char* imgFileName);
    /// Adopts `tmp` (shares its pixels, no copy). Ends the process with status 1 when `tmp` is
    /// empty, does not have exactly 3 channels or is an unusable floating-point image.
    int setImage(const cv::Mat& tmp);
    int getImgWidth() const;
    int getImgHeight() const;

    // ---- copies in and out of the edge maps and the object mask ---------------------------

    /// Copies `tmp` (32-bit float, 1 channel, the image's size) into edgeGrad, creating it when
    /// absent. Returns 1 without a message and changes nothing when `tmp` is empty, its size
    /// or type differs, or it holds a value that is not finite (NaN or an infinity).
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
    /// float copy of the image on the 0..255 scale, creating the maps when absent. Returns 0; returns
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
    //
    // Each operation raises its cue flag first. The file readers and the table learners end the
    // process with status 1 after a message on standard error when their input is unusable.

    /// Reads a text flow file (one line "u v" per pixel, rows top to bottom, each row left to
    /// right, lines cut after 89 characters) into new flowU and flowV of the image's size. A line
    /// without its numbers gives 0 for the missing ones.
    int readFlow(const char* flowTxtFile);
    /// Reads a Middlebury .flo file (misc/floFormat.h: tag, width, height, u, v float pairs) into new
    /// flowU and flowV. A wrong extension or tag, a short file and a long file are reported on
    /// standard error and reading goes on (pixels a short file lacks hold 0). A missing name, an
    /// unopenable file, an unreadable header, an illegal width or height and a size other than the
    /// image's are reported and end the process with status 1 before any pixel data is read.
    int readFlow_flo(const char* filename);
    /// Adopts `u` (shares its pixels) as flowU. Ends the process with status 1 when `u` is empty
    /// or its size differs from the image's.
    int setU(const cv::Mat& u);
    /// The same for flowV.
    int setV(const cv::Mat& v);
    /// Reads a text disparity file (one number per pixel and line) into a new dispMap.
    int readDisparity(const char* dispTxtFile);
    /// Keeps a copy of `inputDispMap` as dispMap. Returns 1 and changes nothing (the flag
    /// included) unless it is a 1-channel 32-bit float image of the image's size.
    int setDisparity(const cv::Mat& inputDispMap);
    /// Learns the table-surface histogram (nL x na x nb bins in c1c2c3 space, summing to 1) from
    /// an 8-bit 3-channel image file.
    int learnTableSurface(const char* tableImgName, int nL, int na, int nb);
    /// The same from an 8-bit 3-channel B, G, R image the caller keeps.
    int learnTableSurface(const cv::Mat& tableImg, int nL, int na, int nb);

    // ---- cue inputs computed from a second image (src/frames) --------------------------------
    //
    // Unlike the readers above, these do not end the process: unusable input throws
    // polarcut::FrameCueError (frames/framePair.h) with the message for the user, and then
    // nothing changes, the flags included.

    /// Computes the optical flow from the colour image to `next`, the following frame (grey, B, G,
    /// R or B, G, R, A; 8-bit, 16-bit or float; the image's size), with polarcut::opticalFlowFromFrames, into new
    /// flowU and flowV, and raises flowFLAG. Returns 0. Throws when no image is loaded or `next`
    /// is unusable.
    int flowFromFrame(const cv::Mat& next);
    /// Computes the disparity of the pair made of the colour image (the left view) and `right`
    /// (the right view of a rectified pair, like `next` above) with polarcut::disparityFromStereo
    /// and its default range, invalid matches filled, into a new dispMap, and raises
    /// disparityFLAG. Returns 0. Throws when no image is loaded or `right` is unusable.
    int disparityFromRight(const cv::Mat& right);

    // ---- boundary map ---------------------------------------------------------------------

    /// Builds pbBoundary from edgeGrad and edgeOri and the flagged cues: each cue weights its own
    /// copy of edgeGrad, and the result is the surface-weighted map, the flow-weighted map (or,
    /// without flow, the disparity-weighted map), or the pixel-wise maximum of the two; with no
    /// cue it is a copy of edgeGrad. Returns 1 with a message on standard output and changes
    /// nothing when an edge map or a flagged cue's data is missing.
    int generatePbBoundary();
    /// Builds pbBoundary from the edge maps weighted by the object mask `objMask` (1 channel, the
    /// image's size, any depth; values used as numbers). The mask is neither kept nor changed, and
    /// the cue flags play no part. Ends the process with status 1 after a message on standard
    /// error when the mask is empty, has more than one channel ("mask is empty or is not a gray
    /// image") or has another size; returns 1 like the other overload when an edge map is missing.
    int generatePbBoundary(const cv::Mat& objMask);

    // ---- segmentation and contours --------------------------------------------------------

    /// Creates the contour storage. A storage that already exists is kept, with its contours.
    int allocateMemForContours();
    /// Releases the contour storage, if any, and empties the contour list with it.
    int deallocateMemForContours();
    /// Empties the contour list; the contours stay in the storage until it is released.
    int clearAllContours();
    /// Segments the region around the current fixation point and keeps its outer contour when
    /// the region has exactly one. Returns 1 (after a message on standard output) without
    /// storage or with the point outside the image; 0 otherwise.
    int segmentCurrFix();
    /// Segments the region around every recorded fixation point in turn; points outside the
    /// image are reported and skipped. Returns 1 without storage.
    int segmentAllFixs();
    /// Writes every kept contour, filled white on black, as "<prefixTag>_region_<n>.png"
    /// (n from 1), or "region_<n>.png" when `prefixTag` is null. Returns 0.
    int saveRegions(const char* prefixTag);

    // ---- output images and display windows ------------------------------------------------
    //
    // Each display shows its image in a named window and waits for a key: `delay` <= 0 waits
    // until a key is pressed, a positive delay at most that many milliseconds. They return 0, or
    // 1 after a warning on standard output when what they show does not exist.

    int displayImg(int delay);          ///< "RGB image": the colour image
    int displayMask(int delay);         ///< "object mask": the object mask
    int displayEdge(int delay);         ///< "edge": the edge gradient map
    int displayPbBoundary(int delay);   ///< "final probabilistic boundary": the boundary map
    /// "flow magnitude": sqrt(u^2 + v^2) stretched so that its minimum shows black and its
    /// maximum white (all black when the magnitude is the same everywhere).
    int displayFlowMag(int delay);
    /// "segmented object mask": the image with the latest kept contour drawn in green; the plain
    /// image when no contour has been kept.
    int displayCurrSegs(int delay);
    int displayCurrFixPt(int delay);    ///< "image with fixation": the image with the current point
    int displayAllFixPts(int delay);    ///< "image with fixations": the image with every point

    // Saving: the name is "<prefixTag>_<name>.png", or "<name>.png" when `prefixTag` is null.
    // Float maps are written as 8-bit grey, value * 255 rounded and clamped to 0..255. They
    // return 0, or 1 after the display's warning when the image to save does not exist.

    int saveEdgeMap(const char* prefixTag);      ///< edge gradient map as "gradientMap.png"
    int savePbBoundary(const char* prefixTag);   ///< boundary map as "pbBoundary.png"
    /// The image with a green dot on every fixation point, as "fixPts.png".
    int saveFixPtsImage(const char* prefixTag);

protected:
    /// Keeps the region's outer contour in the storage and the list when there is exactly one.
    void keepIfSingle(std::vector<std::vector<cv::Point>>& contours);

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
