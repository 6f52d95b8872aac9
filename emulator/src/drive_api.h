// The endpoints the drive service calls: settings and version check, the
// playlist catalogue, track lists, downloads from the media hosts and
// listening reports.
#pragma once

#include "api_context.h"
#include "exchange.h"

namespace emu {

// The path and query of a playlist's track list, as the catalogue lists it.
std::string TrackListPath(const std::string& playlist_id);

void AddDriveEndpoints(Router& router, ApiContext& ctx);

}  // namespace emu
