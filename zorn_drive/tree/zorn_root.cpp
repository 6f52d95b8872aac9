/*
 * Returns the catalogue's playlists, or a new empty list when none is stored.
 */
#include "tree/zorn_root.h"

namespace zorn {

std::shared_ptr<const PlaylistList> zornCatalog::Snapshot() const {
  auto list = Playlists.load();
  return list ? list : std::make_shared<const PlaylistList>();
}

}  // namespace zorn
