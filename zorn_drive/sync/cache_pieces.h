// Which parts of a cache file are there, for files that reads fetched ahead of their
// transfer. A transfer writes its file from the start on, so most files are one run of
// bytes from offset 0, and their size says what they hold. A read far ahead of the
// transfer (a player reading the tags at a file's end, a seek to the middle) has the part it
// asks for fetched on its own, in aligned pieces written at their place; from then on the
// file's size says nothing, and a record beside the file (`<id>.pieces`) says which pieces
// are there, until the file is whole and the record goes.
//
// The record is kept so that a kill at any moment never makes a missing piece count as
// present: it exists before the first byte beyond the run from 0 is written, a piece is
// entered only after its bytes were written, an entry cut short by a kill fails its check,
// and it is emptied before its file is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace zorn {

class CachePieces {
 public:
  static constexpr int64_t kPieceBytes = 1 << 20;
  static constexpr std::string_view kRecordSuffix = ".pieces";

  // The record's path for a cache file's path.
  static std::string RecordPath(const std::string& cachePath) {
    return cachePath + std::string(kRecordSuffix);
  }

  // What a read of [from, to) finds in the file behind `fd`. Without a record the file is
  // one run from 0 of `runEnd` bytes (its size, taken where no piece can be written
  // meanwhile); with one, `present` says whether every byte asked for is there and `runEnd`
  // is where the transfer writes now (or the first byte missing when none writes).
  struct Look {
    bool tracked = false;
    bool present = false;
    int64_t runEnd = 0;
  };
  Look Covers(const std::string& id, const std::string& path, int fd, int64_t from, int64_t to);

  // True when a record is kept for `id` (read from the disk the first time).
  bool Tracked(const std::string& id, const std::string& path);
  // The size the record was made for; -1 without one.
  int64_t RecordedSize(const std::string& id, const std::string& path);

  // ---- the transfer (the holder of the id's claim) ----
  // Opens the file for a transfer from zero of a body of `size` bytes. The pieces of a
  // record made for that size stay (the transfer passes over them); any other file is
  // emptied, its record first.
  Result<UniqueFd> OpenFromZero(const std::string& id, const std::string& path, int64_t size);
  // The first byte a transfer must fetch when a record is kept; nothing otherwise.
  std::optional<int64_t> FirstMissing(const std::string& id, const std::string& path);
  // A transfer writes on from `from`.
  void TransferFrom(const std::string& id, int64_t from);
  // The transfer's bytes reach `pos`: the pieces it has written whole are entered. Returns
  // where it goes on: `pos`, or past the pieces there from `pos` on (a read fetched them),
  // which is the file's size when nothing is missing after `pos`.
  int64_t TransferWrote(const std::string& id, int64_t pos);
  // Empties the file behind `fd`: the record first, so a kill in between never pairs an
  // entry with a missing piece.
  void Empty(const std::string& id, int fd);
  // The file is whole: the record goes, and the file's size speaks for it again.
  void Completed(const std::string& id, const std::string& path);
  // The file and its record were removed (clean-up, removal).
  void Forget(const std::string& id);

  // ---- fetches for reads ----
  // The run of pieces a fetch should get for a read of [from, to) of a body of `size`
  // bytes: from the first piece neither there nor on its way, up to the read's last piece.
  // They are marked on their way. Nothing when every piece is there or on its way, or when
  // the file is whole.
  struct Span {
    int64_t first = 0;  // piece numbers, [first, end)
    int64_t end = 0;
  };
  std::optional<Span> Reserve(const std::string& id, const std::string& path, int64_t size,
                              int64_t from, int64_t to);
  // Writes piece `piece` (its whole bytes) at its place and enters it. Made the record
  // first when there was none.
  Status Put(const std::string& id, const std::string& path, int64_t piece, std::string_view bytes);
  // Pieces of a fetch that ended are no longer on their way.
  void Unreserve(const std::string& id, Span span);

 private:
  struct Pieces {
    int64_t size = 0;
    std::vector<bool> present;
    std::set<int64_t> onTheWay;
    int64_t runFrom = 0;  // the transfer's run in this process, [runFrom, runEnd)
    int64_t runEnd = 0;
    UniqueFd record;
  };
  Pieces* FindLocked(const std::string& id, const std::string& path);
  Result<Pieces*> CreateLocked(const std::string& id, const std::string& path, int64_t size,
                               int64_t runEnd);
  Status EnterLocked(Pieces& p, int64_t piece);
  static bool PresentLocked(const Pieces& p, int64_t from, int64_t to);
  static int64_t FirstMissingLocked(const Pieces& p, int64_t from);
  static int64_t PieceCount(int64_t size) { return (size + kPieceBytes - 1) / kPieceBytes; }

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Pieces>> tracked_;  // guarded by mu_
  std::set<std::string> untracked_;  // guarded by mu_: ids seen without a record
};

}  // namespace zorn
