/*
 * Passes the command line to runmain and returns its result as the exit status.
 */
#include "nokt2/driver/entry.h"

int main(int argc, char** argv) { return nokt2::runmain(argc, argv); }
