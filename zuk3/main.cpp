/*
 * Hands the command line to runmain, whose result becomes the exit status.
 */
#include "zuk3/driver/entry.h"

int main(int argc, char** argv) { return zuk3::runmain(argc, argv); }
