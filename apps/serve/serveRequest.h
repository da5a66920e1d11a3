// serveRequest: what the browser front end (`polarcut serve`) reads from a client, apart from the
// socket, so that each piece can be called and fuzzed alone.
//
// Everything a client sends is untrusted: an uploaded image (bytes, never a path), a motion cue
// as Middlebury .flo bytes, a next frame or right view (image bytes), a fixation and its inside and
// outside points as a JSON body, a detector name and numbers in the URL.
// Each reader either returns a checked value or throws RequestError with the HTTP status the
// server answers (400 malformed, 404 unknown, 413 too large, 422 well-formed but unusable) and
// the message put into the JSON error body. No reader keeps state; all may run on several
// threads at once.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "polarcut/polarcut.h"

namespace polarcutserve {

/// A refusal: the status of the answer and its message.
class RequestError : public std::runtime_error
{
public:
    RequestError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// The JSON body of every error answer: {"error": {"status": S, "message": M}} as text.
std::string errorBody(int status, const std::string& message);

/// The image in `bytes` (PNG, JPEG or any format OpenCV decodes), upright (EXIF orientation
/// applied) and as 3-channel B, G, R (grey and alpha converted as the headless command does).
/// Throws 413 when it has more than `maxPixels` pixels (checked from the PNG/JPEG header before
/// decoding), 400 when it is empty, not an image, or a float image outside [0, 1].
cv::Mat decodeUpload(const std::string& bytes, long long maxPixels);

/// The second image of a cue computed from frames (`what`: "next frame" or "right view") in
/// `bytes`, decoded and checked as decodeUpload does (413 beyond `maxPixels`, 400 when not an
/// image), which must be of the segmented image's `size`: 400 otherwise.
cv::Mat decodeSecondImage(const std::string& bytes, long long maxPixels, cv::Size size, const std::string& what);

/// The flow of a Middlebury .flo file held in `bytes` (decoded by misc/floFormat.h), which must
/// be complete, of `size` and hold only finite values: a
/// CV_32FC2 map. Throws 400 otherwise.
cv::Mat decodeFlo(const std::string& bytes, cv::Size size);

/// The fixation of a segment request's body {"x": X, "y": Y} (integers; other keys ignored),
/// which must lie inside an image of `size`. Throws 400 for a body that is not such JSON and 422
/// for a point outside the image.
cv::Point parseFixation(const std::string& body, cv::Size size);

/// Most inside and outside points a region takes, together: a segment request with more is refused
/// (400), and so is a point added to a region that has as many (409).
constexpr size_t kMaxPointsPerRegion = 200;

/// A region's correction points: pixels (x column, y row) that belong to it and pixels that do not.
struct PointLists
{
    std::vector<cv::Point> inside;
    std::vector<cv::Point> outside;
};

/// The optional "inside" and "outside" keys of a segment request's body, each a list of [x, y]
/// integer pairs (a key absent or null: no points). Throws 400 for a body that is not a JSON object,
/// a value of another shape, a coordinate of 10 digits or more, or more than kMaxPointsPerRegion
/// points together. Whether a point lies inside the image, or conflicts with the fixation or with
/// another point, is the library's to say (polarcut::segment refuses it).
PointLists parsePointLists(const std::string& body);

/// A point added to a region.
struct Correction
{
    cv::Point point;
    bool inside = true;  ///< an inside point; false: an outside point
};

/// The body of a point added to a region: {"x": X, "y": Y, "inside": true|false} (integers as in
/// parseFixation; other keys ignored). Throws 400 for another body; as in parsePointLists, the
/// point is checked against the image and the region's other points by the library.
Correction parseCorrection(const std::string& body);

/// The detector named by the query value `name` (one of polarcut::detectorNames()); `fallback`
/// when empty. Throws 400 for another name.
polarcut::Detector parseDetector(const std::string& name, polarcut::Detector fallback);

/// A positive decimal number of at most 9 digits in a URL path (an image or region number).
/// Throws 404 for anything else, as the resource it names cannot exist.
long long parseNumber(const std::string& text);

}  // namespace polarcutserve
