// HVService: the cable-detection service program (ServiceProgram.h).
#include "HVService/ServiceProgram.h"

int main(int argc, char** argv) { return HVServiceMain(argc, argv); }
