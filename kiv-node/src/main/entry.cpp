/*
 * Forwards the process entry to kiv_node::main and returns its exit code.
 */
#include "commands.h"

int main(int argc, char** argv) { return kiv_node::main(argc, argv); }
