/*
 * Hands the command line to runmain, whose result becomes the exit status.
 */
#include "veq4/driver/entry.h"

int main(int argc, char** argv) { return veq4::runmain(argc, argv); }
