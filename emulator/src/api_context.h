// What every group of endpoints needs: the service state, the test control and
// the addresses under which this emulator is reached.
#pragma once

#include <string>

#include "control_state.h"
#include "service_state.h"

namespace emu {

struct SiteUrls {
  std::string api_host;      // https://localhost:PORT
  std::string web_host;      // https://localhost:PORT
  std::string site_domain;   // zornet.localhost:PORT
  std::string site_address;  // shown in the drive's messages
  std::string media_domain;  // zornet.localhost: media host names end with "." and this
};

struct ApiContext {
  ServiceState& state;
  ControlState& control;
  SiteUrls urls;
};

}  // namespace emu
