// server: `polarcut serve`, the browser front end of the library: one page and a JSON API.
//
// A client uploads an image (its bytes; the server never opens a path a client names) or opens
// the bundled sample; the server computes the image's edge and boundary maps once, in the
// background, and reports their progress; each click is then one polar cut on the ready maps.
//
// API (every answer JSON unless a picture; every error {"error": {"status", "message"}}). A file
// is sent as the request body (any Content-Type) or as the one file of a multipart/form-data body.
//   GET    /, /app.js, /style.css                  the page
//   GET    /api/info                               limits, detectors, method, resolution, version
//   POST   /api/images?edges=NAME                  body: image file -> 201 {image}
//   POST   /api/sample?edges=NAME                  the bundled sample -> 201 {image}
//   GET    /api/images/ID                          {image}: state, progress, cues, regions
//   DELETE /api/images/ID                          drops the image -> 200 {"id", "deleted": true}
//   GET    /api/images/ID/image.png                the image as the server sees it (upright, colour)
//   GET    /api/images/ID/boundary.png             the boundary map (409 while computing)
//   POST   /api/images/ID/flow                     body: .flo file -> 202 {image}, boundary map recomputed
//   POST   /api/images/ID/next_frame               body: the following frame -> 202 {image}, the same
//   POST   /api/images/ID/right                    body: the right view of a stereo pair -> 202 {image}
//   DELETE /api/images/ID/cues                     removes every cue -> 202 {image}; 200 when it had none
//   POST   /api/images/ID/segment                  body {"x","y"[,"inside","outside"]} -> 200 {region} (409 while computing)
//   GET    /api/images/ID/regions.json             every region, as a download
//   GET    /api/images/ID/regions/N/mask.png       region N's mask (255 inside), as a download
//   DELETE /api/images/ID/regions/N                removes region N -> 200 {image}
//   POST   /api/images/ID/regions/N/points         body {"x","y","inside": true|false} -> 200 {region} re-cut
//   DELETE /api/images/ID/regions/N/points/last    takes region N's last point back -> 200 {region} re-cut
// A region's `area` is the pixel count of its mask (the region the command saves), `contour_area`
// the area inside its contour polygon; `inside` and `outside` list the points it was cut with
// (pixels that belong to it and pixels that do not; the library's refusal of a point answers 422
// with its words). A point added or taken back re-cuts the region from the maps already computed,
// keeping its number. A path given a method it does not take answers 405 with Allow.
//
// Safety: binds 127.0.0.1 unless told otherwise, refuses a port in use, and answers only requests
// addressed to its own address, and changes only for requests from its own page or from no page
// (httpServer.h: 403 otherwise); slow clients cost a connection, not a worker; request bodies are
// capped (413), images by pixel count (413); at most `maxImages` images are kept (the least
// recently used of those not in use goes; an image whose maps are queued or computed, or which is
// being segmented, is never dropped: 503 when all are), each with at most `maxRegions` regions
// (409) of at most kMaxPointsPerRegion points (serveRequest.h; 400 in a segment request, 409 for one
// more added); a re-cut whose region's points changed meanwhile is not stored (409); map computations run one at a time on a worker thread with a bounded queue (503 when
// full); segmentations run at most `jobs` at once, the rest wait up to `waitSeconds`, then 503.
#pragma once

#include <memory>
#include <string>

#include "serve/serveOptions.h"

namespace polarcutserve {

class Server
{
public:
    explicit Server(const ServeOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Binds to the host and port; false when it cannot (bindError() says why).
    bool bind();
    const std::string& bindError() const;
    /// The port bound to.
    int port() const;
    /// Serves until stop() is called (from another thread or a signal handler's helper).
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// `polarcut serve ...`: parses, binds, prints the address, serves until SIGINT/SIGTERM.
/// Returns the exit status.
int serveMain(int argc, char** argv);

}  // namespace polarcutserve
