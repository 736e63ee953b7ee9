#include "app/open_files.h"
#include "app/run.h"
#include "base/memory.h"
#include "net/http.h"

int main(int argc, char** argv) {
  vcharvest::TuneAllocator();
  vcharvest::app::RaiseOpenFileLimit();
  vcharvest::net::CurlGlobal curl;
  return vcharvest::app::Run(argc, argv);
}
