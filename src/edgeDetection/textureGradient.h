// textureGradient: texton assignment and the texture gradient.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// ---- texton assignment -----------------------------------------------------------------------

// ---- texture gradient ------------------------------------------------------------------------
