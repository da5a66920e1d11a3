// webAssets: the page of `polarcut serve` (apps/serve/web), compiled into the program so that the
// installed command needs no file beside it. The list is generated at build time by embed.cmake.
#pragma once

#include <cstddef>
#include <vector>

namespace polarcutserve {

struct WebAsset
{
    const char* path;  ///< URL path ("/" for index.html)
    const char* type;  ///< content type
    const unsigned char* data;
    size_t size;
};

/// Every file of the page.
const std::vector<WebAsset>& webAssets();

}  // namespace polarcutserve
