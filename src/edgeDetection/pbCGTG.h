// pbCGTG: the colour-and-texture probability-of-boundary detector and the oriented non-maximum
// suppression it thins its maps with.
#pragma once

#include <opencv2/core.hpp>

// ---- non-maximum suppression -----------------------------------------------------------------

// ---- probability of boundary -----------------------------------------------------------------
