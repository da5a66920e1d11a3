// serveTestServer: a `polarcut serve` of the test's own, serving on a thread on a free loopback
// port, and the steps every API test takes with it (an image uploaded as PNG bytes, its maps
// awaited).
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "serve/server.h"
#include "testUtil.h"

namespace servetest {

using json = nlohmann::json;
using polarcutserve::ServeOptions;

inline std::string pngBytes(const cv::Mat& img)
{
    std::vector<unsigned char> out;
    cv::imencode(".png", img, out);
    return std::string(out.begin(), out.end());
}

// A server of its own on a free port of 127.0.0.1, serving on a thread until the object goes.
class LiveServer
{
public:
    explicit LiveServer(ServeOptions o = ServeOptions())
    {
        o.port = 0;
        o.quiet = true;
        o.dataDir = testutil::binPath("");
        server_ = std::make_unique<polarcutserve::Server>(o);
        if (!server_->bind())
            throw std::runtime_error("cannot bind");
        thread_ = std::thread([this] { server_->run(); });
    }
    ~LiveServer()
    {
        server_->stop();
        thread_.join();
    }
    int port() const { return server_->port(); }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_read_timeout(120, 0);
        return c;
    }

private:
    std::unique_ptr<polarcutserve::Server> server_;
    std::thread thread_;
};

// The id of an uploaded image whose maps are ready (waits for them).
inline std::string uploadReady(httplib::Client& c, const std::string& bytes, const std::string& edges = "sobel")
{
    auto res = c.Post(("/api/images?edges=" + edges).c_str(), bytes, "application/octet-stream");
    if (!res || res->status != 201)
        throw std::runtime_error("upload refused: " + (res ? res->body : std::string("no answer")));
    const std::string id = json::parse(res->body)["id"];
    for (int i = 0; i < 6000; ++i) {
        auto info = c.Get(("/api/images/" + id).c_str());
        const json j = json::parse(info->body);
        if (j["state"] == "ready")
            return id;
        if (j["state"] == "failed")
            throw std::runtime_error("maps failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("maps never ready");
}

}  // namespace servetest
