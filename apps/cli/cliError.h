// cliError: the one error type of the headless command's building blocks.
//
// Every check of the command line, of an input file or of the output folder throws a CliError
// whose text is the one line the user reads (without the program's name); only the program turns
// it into "polarcut: <text>" on standard error and exit status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace polarcutcli {

class CliError : public std::runtime_error
{
public:
    explicit CliError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace polarcutcli
