/*
 * Hands the command line to runmain and returns its exit code.
 */
#include "veq2/driver/entry.h"

int main(int argc, char** argv) { return veq2::runmain(argc, argv); }
