#include "ulba/writer_front.h"

int main(int argc, char** argv) { run_writer(argc, argv); }
