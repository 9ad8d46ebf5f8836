/*
 * Passes the command line to the driver unchanged and returns its result as the exit status.
 */
#include "zuk2/driver/entry.h"

int main(int argc, char** argv) { return zuk2::runmain(argc, argv); }
