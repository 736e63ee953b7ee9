/*
 * Keeps `curl` alive until `Run` has returned, and passes on its exit status.
 */
#include "app/run.h"
#include "base/memory.h"
#include "net/http.h"

int main(int argc, char** argv) {
  vcharvest::TuneAllocator();
  const vcharvest::net::CurlGlobal curl;
  return vcharvest::app::Run(argc, argv, curl.status());
}
