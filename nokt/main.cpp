/*
 * Hands the command line unchanged to runmain, whose return value becomes the process's exit
 * status.
 */
#include "nokt/driver/entry.h"

int main(int argc, char** argv) { return nokt::runmain(argc, argv); }
