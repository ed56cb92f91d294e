#pragma once
// The dispatcher of one process run: parse the command line, build the
// default test network's manifest, carry out the one command and print its
// lines. The work itself is the node library's.

#include <string>
#include <vector>

#include "kiv_base/result.h"

namespace kiv_node {

// Carries out the command line; lines go to standard output as they are made.
kiv_base::Result<void, std::string> run(const std::vector<std::string>& arguments);

// The process entry's body: run, then the exit convention (0 on success; the
// error text and a line feed on standard error and 1 on failure).
int main(int argc, char** argv);

}  // namespace kiv_node
