// uploadBody: the file a client sends in a request's body, as `polarcut serve` takes it.
//
// Two forms are taken. The body itself is the file, whatever its Content-Type says (curl's
// --data-binary sends application/x-www-form-urlencoded; the page sends application/octet-stream).
// A multipart/form-data body (curl -F file=@photo.jpg, an HTML form) holds the file as its one part
// with a filename, or as its one part when no part has a filename; its other parts (plain fields)
// are ignored. Throws RequestError 400 for a multipart body without a boundary, malformed, or with
// no file or more than one.
#pragma once

#include <string>

#include <httplib.h>

namespace polarcutserve {

/// The file held by `body` of Content-Type `contentType` (see above).
std::string uploadedFile(const std::string& body, const std::string& contentType);

/// The file of request `req`: uploadedFile(req.body, its Content-Type).
std::string uploadedFile(const httplib::Request& req);

}  // namespace polarcutserve
