/*
 * Hands the command line to brevano::run and exits with its result.
 */
#include "lib.h"

int main(int argc, char** argv) { return brevano::run(argc, argv); }
