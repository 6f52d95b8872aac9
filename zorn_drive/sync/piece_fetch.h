// One ranged request for pieces of a track's cache file that a read needs before the
// track's transfer gets there: the bytes come at their place, a piece at a time, each
// entered in the file's record once written.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/status.h"
#include "sync/cache_pieces.h"

namespace zorn {

class zornFs;

struct PieceRequest {
  std::string id;
  std::string path;  // the cache file
  std::string url;
  std::string token;
  int64_t size = 0;  // the whole body's, as announced
  CachePieces::Span span;
};

// Fetches `request`'s pieces. Fails when the host would not send exactly those bytes of
// that body (a host that ignores ranges answers with all of it): the reads then wait for
// the transfer.
Status FetchPieces(zornFs& fs, const PieceRequest& request, const Context& ctx);

}  // namespace zorn
