#include "edgeDetection/pbCGTG.h"

// ---- non-maximum suppression -----------------------------------------------------------------

// ---- probability of boundary -----------------------------------------------------------------
