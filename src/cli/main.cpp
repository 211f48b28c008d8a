/*
 * Entry point: passes the raw arguments to run and returns its exit status.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return oskvel::run(argc, argv); }
