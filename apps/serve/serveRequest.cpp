/*
 * Turns the bytes and text of a request into images, flow maps, points, detectors and numbers, or
 * throws RequestError with the status to answer, which errorBody can render as JSON.
 * parsePointLists and parseCorrection share a chain: objectBody parses the text, pointList and
 * coordinateOf pick out keys, and integerValue decides what counts as an integer. parseFixation
 * parses its body itself and is the one point reader that knows the image size. decodeSecondImage
 * builds on decodeUpload and adds a comparison of sizes.
 */
#include "serve/serveRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli/cliError.h"
#include "cli/jsonText.h"
#include "image/imageInput.h"
#include "misc/floFormat.h"

namespace polarcutserve {

namespace {

// Longest decimal number taken from a URL path.
constexpr size_t kMaxDigits = 9;
// Largest coordinate magnitude a point of a body may have, beyond which it is refused as malformed
// (it could not be converted to a pixel co-ordinate).
constexpr double kMaxCoordinate = 1e9;

// A JSON integer, or a float of integral value below kMaxCoordinate in magnitude, into `out`;
// false for anything else.
bool integerValue(const nlohmann::json& v, long long& out)
{
    if (v.is_number_integer()) {
        out = v.get<long long>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 and 3e2 are taken, 3.5 is not. The magnitude limit also keeps the cast defined,
        // since converting a double beyond the range of long long is undefined behaviour.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < kMaxCoordinate) {
            out = static_cast<long long>(d);
            return true;
        }
    }
    return false;
}

// A request body that must be a JSON object; `shape` describes it in the refusal.
nlohmann::json objectBody(const std::string& body, const std::string& shape)
{
    // The last argument turns parse exceptions off: malformed text gives a discarded value, so bad
    // syntax and a non-object such as [1, 2] end in the same 400.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw RequestError(400, "the body must be a JSON object " + shape);
    return j;
}

// Coordinate `key` ("x" or "y") of a point body: an integer below kMaxCoordinate in magnitude.
int coordinateOf(const nlohmann::json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end())
        throw RequestError(400, std::string("the body has no \"") + key + "\"");
    long long v = 0;
    // 999999999 is taken and 1000000000 refused. A small negative such as -5 passes, because the
    // image size is not known here.
    if (!integerValue(*it, v) || std::llabs(v) >= static_cast<long long>(kMaxCoordinate))
        throw RequestError(400, std::string("\"") + key + "\" must be an integer");
    return static_cast<int>(v);
}

// The list under `key` of a segment body: [[x, y], ...]; none when absent or null.
std::vector<cv::Point> pointList(const nlohmann::json& j, const char* key)
{
    std::vector<cv::Point> points;
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return points;
    const std::string shape = std::string("\"") + key + "\" must be a list of [x, y] points (integers)";
    if (!it->is_array())
        throw RequestError(400, shape);
    // Tested before the loop, so an oversized list is refused without converting its items. It
    // bounds one list alone; parsePointLists tests the sum of both.
    if (it->size() > kMaxPointsPerRegion)
        throw RequestError(400, "at most " + std::to_string(kMaxPointsPerRegion) +
                                    " inside and outside points a region, together");
    for (size_t i = 0; i < it->size(); ++i) {
        const nlohmann::json& p = (*it)[i];
        long long xy[2] = {0, 0};
        // The order of the tests matters: p[0] and p[1] are read only once p is known to be an
        // array of two.
        if (!p.is_array() || p.size() != 2 || !integerValue(p[0], xy[0]) || !integerValue(p[1], xy[1]) ||
            std::llabs(xy[0]) >= static_cast<long long>(kMaxCoordinate) ||
            std::llabs(xy[1]) >= static_cast<long long>(kMaxCoordinate))
            throw RequestError(400, shape + ": item " + std::to_string(i + 1) + " is not one");
        points.emplace_back(static_cast<int>(xy[0]), static_cast<int>(xy[1]));
    }
    return points;
}

}  // namespace

std::string errorBody(int status, const std::string& message)
{
    nlohmann::json j;
    // dump() throws on a string that is not valid UTF-8, and a message may quote text from
    // elsewhere, so it is cleaned first; otherwise building the error answer could itself fail.
    j["error"] = {{"status", status}, {"message", polarcutcli::validUtf8(message)}};
    return j.dump();
}

cv::Mat decodeUpload(const std::string& bytes, long long maxPixels)
{
    if (bytes.empty())
        throw RequestError(400, "empty upload: send the image file's bytes as the request body");
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());

    // refuse an image too large before decoding it, where the header states its size
    const cv::Size stated = polarcut::headerSize(data);
    // The width is widened before multiplying: 65536x65536 is 4294967296 pixels, which does not
    // fit an int. An empty size means the header gave none, and the check after decoding decides.
    if (!stated.empty() && static_cast<long long>(stated.width) * stated.height > maxPixels)
        throw RequestError(413, "image is " + std::to_string(stated.width) + "x" + std::to_string(stated.height) +
                                    " pixels, more than the server's limit of " + std::to_string(maxPixels) +
                                    " (--max-pixels)");

    polarcut::LoadedImage img;
    try {
        // A polarcut::Error from this call is answered with 400, so the pixel limit, which needs
        // 413, is tested before and after it instead of being passed in.
        img = polarcut::decodeImage("upload", "upload", data, std::numeric_limits<long long>::max(),
                                    polarcut::ChannelPolicy::toColour);
    } catch (const polarcut::Error& e) {
        throw RequestError(400, e.what());
    } catch (const cv::Exception&) {
        throw RequestError(400, "cannot decode the upload: not an image");
    }
    // Catches the images whose size was not known from the header; these have been decoded in full
    // by now.
    if (static_cast<long long>(img.pixels.cols) * img.pixels.rows > maxPixels)
        throw RequestError(413, "image has " + std::to_string(img.pixels.total()) +
                                    " pixels, more than the server's limit of " + std::to_string(maxPixels) +
                                    " (--max-pixels)");
    if (img.pixels.channels() != 3)
        throw RequestError(400, "the upload is not a colour or grey image");
    // cv::Mat is reference counted: the pixels are not copied and outlive img.
    return img.pixels;
}

cv::Mat decodeSecondImage(const std::string& bytes, long long maxPixels, cv::Size size, const std::string& what)
{
    cv::Mat second;
    try {
        second = decodeUpload(bytes, maxPixels);
    } catch (const RequestError& e) {
        // Keeps the status, so a 413 stays a 413, and puts `what` in front of the text so that the
        // client can tell which of its images was refused.
        throw RequestError(e.status(), what + ": " + e.what());
    }
    if (second.size() != size)
        throw RequestError(400, what + " is " + std::to_string(second.cols) + "x" + std::to_string(second.rows) +
                                    ", the image " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height));
    return second;
}

cv::Mat decodeFlo(const std::string& bytes, cv::Size size)
{
    const FloContents flo = decodeFloBytes(bytes.data(), bytes.size(), size);
    // The checks run from the outside in: width and height mean something only once the header is
    // there and the tag matches, and the expected length follows from them.
    if (!flo.hasHeader)
        throw RequestError(400, "flow file too short for a .flo header");
    if (!flo.tagOk)
        throw RequestError(400, "not a .flo file: its first four bytes are not the tag " + floTagText());
    if (flo.size() != size)
        throw RequestError(400, "flow file is " + std::to_string(flo.width) + "x" + std::to_string(flo.height) +
                                    ", the image " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height));
    // A .flo file is a 12-byte header and two 4-byte floats a pixel, so a 4x3 flow takes 12 + 4 *
    // 3 * 8 = 108 bytes. Both a shorter and a longer file are refused.
    if (flo.bytes != flo.expectedBytes())
        throw RequestError(400, "flow file holds " + std::to_string(bytes.size()) + " bytes, a " +
                                    std::to_string(flo.width) + "x" + std::to_string(flo.height) + " .flo file " +
                                    std::to_string(flo.expectedBytes()));
    if (!flo.finite())
        throw RequestError(400, "flow file holds a NaN or an infinity");
    return flo.flow;
}

cv::Point parseFixation(const std::string& body, cv::Size size)
{
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw RequestError(400, "the body must be a JSON object {\"x\": X, \"y\": Y}");
    // Kept as long long until the bounds are tested, so that a huge number is not cut down to an
    // int that happens to lie in the image.
    long long xy[2] = {0, 0};
    const char* keys[2] = {"x", "y"};
    for (int i = 0; i < 2; ++i) {
        const auto it = j.find(keys[i]);
        if (it == j.end())
            throw RequestError(400, std::string("the body has no \"") + keys[i] + "\"");
        if (!integerValue(*it, xy[i]))
            throw RequestError(400, std::string("\"") + keys[i] + "\" must be an integer");
    }
    // Valid points run from 0 to size - 1: in a 640x480 image 639,479 passes and 640,0 gets 422.
    // After this test the casts below cannot lose anything.
    if (xy[0] < 0 || xy[1] < 0 || xy[0] >= size.width || xy[1] >= size.height)
        throw RequestError(422, "point " + std::to_string(xy[0]) + "," + std::to_string(xy[1]) +
                                    " is outside the " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + " image");
    return {static_cast<int>(xy[0]), static_cast<int>(xy[1])};
}

PointLists parsePointLists(const std::string& body)
{
    const nlohmann::json j = objectBody(body, "{\"x\": X, \"y\": Y, \"inside\": [[x, y], ...], \"outside\": [...]}");
    PointLists lists;
    lists.inside = pointList(j, "inside");
    lists.outside = pointList(j, "outside");
    // Each list has passed the limit on its own, but 150 inside and 100 outside points make 250
    // and are refused here.
    if (lists.inside.size() + lists.outside.size() > kMaxPointsPerRegion)
        throw RequestError(400, "at most " + std::to_string(kMaxPointsPerRegion) +
                                    " inside and outside points a region, together");
    return lists;
}

Correction parseCorrection(const std::string& body)
{
    const nlohmann::json j = objectBody(body, "{\"x\": X, \"y\": Y, \"inside\": true|false}");
    Correction c;
    c.point = {coordinateOf(j, "x"), coordinateOf(j, "y")};
    // The key is required although Correction::inside defaults to true: a body without it is
    // refused, not read as an inside point.
    const auto it = j.find("inside");
    if (it == j.end())
        throw RequestError(400, "the body has no \"inside\" (true: a point inside the region, false: outside)");
    if (!it->is_boolean())
        throw RequestError(400, "\"inside\" must be true or false");
    c.inside = it->get<bool>();
    return c;
}

// Serves the --edges option as well as requests; parseServeArgs catches the RequestError and
// reports its text.
polarcut::Detector parseDetector(const std::string& name, polarcut::Detector fallback)
{
    if (name.empty())
        return fallback;
    const std::vector<std::string>& names = polarcut::detectorNames();
    // Looking the name up first makes an unknown one a RequestError that lists the choices.
    if (std::find(names.begin(), names.end(), name) != names.end())
        return polarcut::detectorNamed(name);
    throw RequestError(400, "unknown edge detector '" + polarcutcli::validUtf8(name) + "': use " +
                                polarcut::choiceList(names));
}

long long parseNumber(const std::string& text)
{
    // At most 9 digits keeps the result at 999999999 or below, so the loop needs no overflow
    // check.
    if (text.empty() || text.size() > kMaxDigits)
        throw RequestError(404, "no such number '" + polarcutcli::validUtf8(text) + "'");
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw RequestError(404, "no such number '" + polarcutcli::validUtf8(text) + "'");
        // "42" goes 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42; leading zeros change nothing, so "007"
        // is 7.
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace polarcutserve
