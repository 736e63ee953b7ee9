// Test support: a vim client of the simulated vCenter over its verified certificate, logged in as the
// simulator's user, for the tests that speak to it through src/vim.
#pragma once

#include <memory>
#include <utility>

#include "base/error.h"
#include "support/vcenter_sim.h"
#include "vim/client.h"

namespace vcharvest::testing {

inline std::unique_ptr<vim::Client> SimClient(const VcenterSim& sim) {
  net::TransportOptions options;
  options.authorities.file = sim.ca_file().string();
  return std::make_unique<vim::Client>(sim.url(), std::move(options));
}

// The service content, once a Login has succeeded; the error of the step that failed otherwise.
inline Result<vim::ServiceContent> LogInToSim(vim::Client& client) {
  Result<vim::ServiceContent> content = vim::RetrieveServiceContent(client);
  if (!content.ok()) return content.error();
  Result<vim::UserSession> session = vim::Login(client, content->sessionManager, "user", "pass", "en_US");
  if (!session.ok()) return session.error();
  return content;
}

}  // namespace vcharvest::testing
