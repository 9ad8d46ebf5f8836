/*
 * Passes the command line to runmain, whose result becomes the exit status.
 */
#include "veqzuk/driver/entry.h"

int main(int argc, char** argv) { return veqzuk::runmain(argc, argv); }
