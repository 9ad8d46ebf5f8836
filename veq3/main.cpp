/*
 * Passes the command line to runmain and returns its result as the exit status.
 */
#include "veq3/driver/entry.h"

int main(int argc, char** argv) { return veq3::runmain(argc, argv); }
