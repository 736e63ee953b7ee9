#include "app/run.h"

int main(int argc, char** argv) { return vcharvest::app::Run(argc, argv); }
