#include "serve/serveRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

}  // namespace

std::string errorBody(int status, const std::string& message)
{
    nlohmann::json j;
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
    if (!stated.empty() && static_cast<long long>(stated.width) * stated.height > maxPixels)
        throw RequestError(413, "image is " + std::to_string(stated.width) + "x" + std::to_string(stated.height) +
                                    " pixels, more than the server's limit of " + std::to_string(maxPixels) +
                                    " (--max-pixels)");

    polarcut::LoadedImage img;
    try {
        img = polarcut::decodeImage("upload", "upload", data, std::numeric_limits<long long>::max(),
                                    polarcut::ChannelPolicy::toColour);
    } catch (const polarcut::Error& e) {
        throw RequestError(400, e.what());
    } catch (const cv::Exception&) {
        throw RequestError(400, "cannot decode the upload: not an image");
    }
    if (static_cast<long long>(img.pixels.cols) * img.pixels.rows > maxPixels)
        throw RequestError(413, "image has " + std::to_string(img.pixels.total()) +
                                    " pixels, more than the server's limit of " + std::to_string(maxPixels) +
                                    " (--max-pixels)");
    if (img.pixels.channels() != 3)
        throw RequestError(400, "the upload is not a colour or grey image");
    return img.pixels;
}

cv::Mat decodeSecondImage(const std::string& bytes, long long maxPixels, cv::Size size, const std::string& what)
{
    cv::Mat second;
    try {
        second = decodeUpload(bytes, maxPixels);
    } catch (const RequestError& e) {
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
    if (!flo.hasHeader)
        throw RequestError(400, "flow file too short for a .flo header");
    if (!flo.tagOk)
        throw RequestError(400, "not a .flo file: its first four bytes are not the tag " + floTagText());
    if (flo.size() != size)
        throw RequestError(400, "flow file is " + std::to_string(flo.width) + "x" + std::to_string(flo.height) +
                                    ", the image " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height));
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
    long long xy[2] = {0, 0};
    const char* keys[2] = {"x", "y"};
    for (int i = 0; i < 2; ++i) {
        const auto it = j.find(keys[i]);
        if (it == j.end())
            throw RequestError(400, std::string("the body has no \"") + keys[i] + "\"");
        if (it->is_number_integer()) {
            xy[i] = it->get<long long>();
        } else if (it->is_number_float() && std::isfinite(it->get<double>()) &&
                   it->get<double>() == std::floor(it->get<double>()) && std::fabs(it->get<double>()) < 1e9) {
            xy[i] = static_cast<long long>(it->get<double>());
        } else {
            throw RequestError(400, std::string("\"") + keys[i] + "\" must be an integer");
        }
    }
    if (xy[0] < 0 || xy[1] < 0 || xy[0] >= size.width || xy[1] >= size.height)
        throw RequestError(422, "point " + std::to_string(xy[0]) + "," + std::to_string(xy[1]) +
                                    " is outside the " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + " image");
    return {static_cast<int>(xy[0]), static_cast<int>(xy[1])};
}

polarcut::Detector parseDetector(const std::string& name, polarcut::Detector fallback)
{
    if (name.empty())
        return fallback;
    const std::vector<std::string>& names = polarcut::detectorNames();
    if (std::find(names.begin(), names.end(), name) != names.end())
        return polarcut::detectorNamed(name);
    throw RequestError(400, "unknown edge detector '" + polarcutcli::validUtf8(name) + "': use " +
                                polarcut::choiceList(names));
}

long long parseNumber(const std::string& text)
{
    if (text.empty() || text.size() > kMaxDigits)
        throw RequestError(404, "no such number '" + polarcutcli::validUtf8(text) + "'");
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw RequestError(404, "no such number '" + polarcutcli::validUtf8(text) + "'");
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace polarcutserve
