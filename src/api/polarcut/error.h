// polarcut/error.h: the one error type of the polarcut library, polarcut::Error.
//
// The type itself lives in base/error.h, below every module, so that the algorithms throw it
// without seeing the library API; a caller of the API includes this header (or polarcut.h).
#pragma once

#include "base/error.h"
