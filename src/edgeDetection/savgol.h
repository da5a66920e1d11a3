// savgol: the oriented parabola fit (Savitzky-Golay smoothing) and the oriented half-disc
// gradients of labels, colour and brightness, with their worker threads.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// ---- parabola fit ----------------------------------------------------------------------------

// ---- oriented half-disc gradients ------------------------------------------------------------

// ---- colour and brightness gradients ---------------------------------------------------------
