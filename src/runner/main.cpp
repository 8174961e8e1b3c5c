// pralo: runs one assembler test. See README.md for the test file format.
#include "runner.h"

int main(int argc, char **argv) { return run_test(argc, argv); }
