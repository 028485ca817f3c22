/*
 * Hands the command line to the driver, whose result becomes the exit status.
 */
#include "driver/peltrix.hpp"

int main(int argc, char** argv) { return peltrix::peltrix(argc, argv); }
