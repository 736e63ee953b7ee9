#include "app/run.h"
#include "net/http.h"

int main(int argc, char** argv) {
  vcharvest::net::CurlGlobal curl;
  return vcharvest::app::Run(argc, argv);
}
