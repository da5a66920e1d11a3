// base/error.h: the one error type of the polarcut library.
//
// Every refusal of the library API (an image it cannot work on, a cue of the wrong size, a
// malformed cue file) is thrown as polarcut::Error, whose what() is the message the programs
// print for the same fault, without its surrounding line breaks. Running out of memory is thrown
// as std::bad_alloc. Nothing on the API's path ends the process or prints.
//
// The algorithms below the API include this header; callers of the API see it through
// polarcut/error.h, which includes it.
#pragma once

#include <stdexcept>
#include <string>

namespace polarcut {

/// A refusal of the library: the input cannot be used. what() is the message for the user.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

}  // namespace polarcut
