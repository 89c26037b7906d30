#pragma once
// Runs a reference program for a comparison (Debian's python3-* packages, a script under
// tests/fixtures) through the library's own process helper: no shell, so paths need no quoting.
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zt_test {

// The result of `argv` (argv[0] the program, e.g. "/usr/bin/python3"), with up to 256 MiB of
// its standard output; its standard error is kept for failure messages.
zanth_tessel::ProcessResult reference_output(std::vector<std::string> argv);

}  // namespace zt_test
