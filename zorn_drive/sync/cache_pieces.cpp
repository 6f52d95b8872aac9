/*
 * Records which fixed-size pieces of a track's cache file hold their bytes, in a side record file:
 * a header with the body's size, then one appended entry per piece. Records load lazily into
 * tracked_, and ids found without one go into untracked_ so their record is not looked for again.
 * A sequential transfer fills one run [runFrom, runEnd) and reports progress through
 * TransferWrote, which enters whole pieces. Other fetches claim missing pieces with Reserve, write
 * them with Put and give them back with Unreserve. Covers and FirstMissing answer reads, and every
 * call takes mu_.
 */
#include "sync/cache_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/posix_io.h"

namespace zorn {
namespace {

// The record: a header naming the body's size, then one entry per piece entered, each
// with a check made of the piece number and that size. A record from another body, or an
// entry a kill cut short, does not pass.
constexpr std::array<char, 8> kMagic = {'Z', 'P', 'C', 'S', '1', 0, 0, 0};
// The header is the magic followed by the body size as 8 little-endian bytes; an entry is a 4-byte
// piece number followed by its 4-byte check.
constexpr size_t kHeaderBytes = kMagic.size() + 8;
constexpr size_t kEntryBytes = 8;

// The result depends on both the piece and the body size, so an entry left under a header of
// another size fails FindLocked's check.
uint32_t EntryCheck(uint32_t piece, int64_t size) {
  uint64_t x = (static_cast<uint64_t>(piece) + 1) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(size) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 29;
  return static_cast<uint32_t>(x) ^ 0x5EC7u;
}

// Low byte first: PutLe(out, 0x0102, 2) writes 0x02, then 0x01.
void PutLe(char* out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t GetLe(const char* in, size_t bytes) {
  uint64_t v = 0;
  // Each byte goes through uint8_t first, so a byte of 0x80 or more does not sign-extend into the
  // higher bits.
  for (size_t i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return v;
}

// Returns -1 for a negative fd or a failed fstat; Covers turns that into 0.
int64_t FileSize(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// lstat is used so that a link standing in the file's place gives -1, not its target's size.
int64_t PathSize(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size)
                                                                : -1;
}

Status WriteAllAt(int fd, std::string_view bytes, int64_t at) {
  while (!bytes.empty()) {
    // pwrite writes at an absolute offset and leaves the descriptor's position alone; a write of
    // zero bytes is reported as ENOSPC so the loop cannot spin.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::FromErrno(n < 0 ? errno : ENOSPC, "write piece");
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return Status::Ok();
}

// The record's bytes; none when it cannot be read (its pieces are then fetched again).
std::string ReadRecord(int fd, const std::string& id) {
  std::string bytes;
  std::array<char, 4096> buf;
  for (;;) {
    Result<size_t> n = ReadSome(fd, buf);
    // One failed read discards what was read so far, so a partly read record names no piece.
    if (!n.ok()) {
      ZLOG("piece record unreadable, ignored: {} {}", id, n.status().ToString());
      return {};
    }
    if (n.value() == 0) return bytes;
    bytes.append(buf.data(), n.value());
  }
}

}  // namespace

CachePieces::Pieces* CachePieces::FindLocked(const std::string& id, const std::string& path) {
  // The cached answer comes first; an id known to have no record is not opened again on every
  // call.
  if (auto it = tracked_.find(id); it != tracked_.end()) return it->second.get();
  if (untracked_.count(id)) return nullptr;
  const std::string recordPath = RecordPath(path);
  // The descriptor stays open with O_APPEND, and later entries are appended through it.
  UniqueFd fd(::open(recordPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    untracked_.insert(id);
    return nullptr;
  }
  std::string bytes = ReadRecord(fd.get(), id);
  auto p = std::make_unique<Pieces>();
  const bool headerOk =
      bytes.size() >= kHeaderBytes && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
  // A short header or a wrong magic gives size 0, which the check below keeps.
  p->size = headerOk ? static_cast<int64_t>(GetLe(bytes.data() + kMagic.size(), 8)) : 0;
  if (p->size <= 0 || p->size > (int64_t{1} << 40)) {
    // A record cut before its header was whole names no piece; its file holds nothing that
    // can be trusted, and the transfer starts that file over.
    p->size = 0;
  }
  p->present.assign(static_cast<size_t>(PieceCount(p->size)), false);
  const int64_t fileSize = PathSize(path);
  // Only whole 8-byte entries are read, and the first bad check or out-of-range piece ends the
  // scan, so the entries after it count for nothing.
  for (size_t at = kHeaderBytes; p->size > 0 && at + kEntryBytes <= bytes.size();
       at += kEntryBytes) {
    const auto piece = static_cast<uint32_t>(GetLe(bytes.data() + at, 4));
    const auto check = static_cast<uint32_t>(GetLe(bytes.data() + at + 4, 4));
    if (check != EntryCheck(piece, p->size) || piece >= p->present.size()) break;
    // The file never holds less than the pieces entered; if it does, the piece is fetched.
    const int64_t pieceEnd = std::min(p->size, (static_cast<int64_t>(piece) + 1) * kPieceBytes);
    if (fileSize >= pieceEnd) p->present[piece] = true;
  }
  // A freshly loaded record has no transfer running, so its run is empty.
  p->runFrom = p->runEnd = 0;
  p->record = std::move(fd);
  Pieces* raw = p.get();
  tracked_[id] = std::move(p);
  return raw;
}

Result<CachePieces::Pieces*> CachePieces::CreateLocked(const std::string& id,
                                                       const std::string& path, int64_t size,
                                                       int64_t runEnd) {
  const std::string recordPath = RecordPath(path);
  // The record is created or emptied, and a failed header write unlinks it so no headerless record
  // is left behind.
  UniqueFd fd(::open(recordPath.c_str(),
                     O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Status::FromErrno(errno, "open " + recordPath);
  std::array<char, kHeaderBytes> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  PutLe(header.data() + kMagic.size(), static_cast<uint64_t>(size), 8);
  if (Status w = WriteAll(fd.get(), std::string_view(header.data(), header.size())); !w.ok()) {
    ::unlink(recordPath.c_str());
    return w;
  }
  auto p = std::make_unique<Pieces>();
  p->size = size;
  p->present.assign(static_cast<size_t>(PieceCount(size)), false);
  p->record = std::move(fd);
  // The run from 0 that the file holds now: its whole pieces are entered at once.
  p->runFrom = 0;
  // Example: with a runEnd of 2.5 pieces, pieces 0 and 1 are entered, and the half piece counts
  // only as part of the run.
  p->runEnd = std::min(runEnd, size);
  Pieces* raw = p.get();
  // The id now has a record, so it leaves untracked_.
  untracked_.erase(id);
  tracked_[id] = std::move(p);
  for (int64_t piece = 0; piece < PieceCount(size); ++piece) {
    if (std::min(size, (piece + 1) * kPieceBytes) > raw->runEnd) break;
    // If an entry write fails, the record stays tracked with the entries written before it.
    if (Status s = EnterLocked(*raw, piece); !s.ok()) return s;
  }
  return raw;
}

Status CachePieces::EnterLocked(Pieces& p, int64_t piece) {
  // Entering is idempotent, and present is set only after the entry is written, so memory never
  // claims more than the record holds.
  if (p.present[static_cast<size_t>(piece)]) return Status::Ok();
  std::array<char, kEntryBytes> entry{};
  PutLe(entry.data(), static_cast<uint64_t>(piece), 4);
  PutLe(entry.data() + 4, EntryCheck(static_cast<uint32_t>(piece), p.size), 4);
  if (Status w = WriteAll(p.record.get(), std::string_view(entry.data(), entry.size())); !w.ok())
    return w;
  p.present[static_cast<size_t>(piece)] = true;
  return Status::Ok();
}

bool CachePieces::PresentLocked(const Pieces& p, int64_t from, int64_t to) {
  // The range is clipped to the body; bytes inside the run count even when their piece is not
  // entered, as with a half-written last piece.
  to = std::min(to, p.size);
  if (from >= to) return true;
  // The transfer's run covers the front of the read.
  if (from >= p.runFrom && from < p.runEnd) from = p.runEnd;
  for (int64_t piece = from / kPieceBytes; from < to; ++piece) {
    if (piece >= static_cast<int64_t>(p.present.size()) || !p.present[static_cast<size_t>(piece)]) {
      if (from >= p.runFrom && from < p.runEnd) {
        from = p.runEnd;
        // This is set one piece back because ++piece follows; a run ending mid-piece resumes the
        // check at the piece holding runEnd.
        piece = from / kPieceBytes - 1;
        continue;
      }
      return false;
    }
    from = (piece + 1) * kPieceBytes;
  }
  return true;
}

// Returns the first byte offset that neither the run nor an entered piece covers, or p.size when
// everything is covered; the offset can fall inside a piece when the run ends there.
int64_t CachePieces::FirstMissingLocked(const Pieces& p, int64_t from) {
  for (;;) {
    if (from >= p.size) return p.size;
    if (from >= p.runFrom && from < p.runEnd) {
      from = p.runEnd;
      continue;
    }
    const int64_t piece = from / kPieceBytes;
    if (!p.present[static_cast<size_t>(piece)]) return from;
    from = (piece + 1) * kPieceBytes;
  }
}

CachePieces::Look CachePieces::Covers(const std::string& id, const std::string& path, int fd,
                                      int64_t from, int64_t to) {
  std::lock_guard lock(mu_);
  Pieces* p = FindLocked(id, path);
  // Without a record, the file is a single run from 0 and its size is how far it reaches.
  if (!p) return {false, false, std::max<int64_t>(FileSize(fd), 0)};
  // While no transfer run holds bytes, the readable front is everything up to the first missing
  // byte.
  const int64_t runEnd = p->runEnd > p->runFrom ? p->runEnd : FirstMissingLocked(*p, 0);
  return {true, p->size > 0 && PresentLocked(*p, from, to), runEnd};
}

bool CachePieces::Tracked(const std::string& id, const std::string& path) {
  std::lock_guard lock(mu_);
  return FindLocked(id, path) != nullptr;
}

int64_t CachePieces::RecordedSize(const std::string& id, const std::string& path) {
  std::lock_guard lock(mu_);
  Pieces* p = FindLocked(id, path);
  return p ? p->size : -1;
}

Result<UniqueFd> CachePieces::OpenFromZero(const std::string& id, const std::string& path,
                                           int64_t size) {
  std::lock_guard lock(mu_);
  Pieces* p = FindLocked(id, path);
  // Pieces are kept only for the same positive body size; otherwise the record is deleted and the
  // file is truncated to 0.
  const bool keep = p && p->size == size && size > 0;
  // The user's alone (paid content), and never written through a link planted in its place.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return Status::FromErrno(errno, "open " + path);
  if (!keep) {
    if (p) {
      // A record of another body names nothing of this one.
      ::unlink(RecordPath(path).c_str());
      tracked_.erase(id);
      untracked_.insert(id);
    }
    if (::ftruncate(file.get(), 0) != 0) return Status::FromErrno(errno, "truncate " + path);
    return file;
  }
  // When the pieces are kept, the file is left as it is and the new transfer starts with an empty
  // run.
  p->runFrom = p->runEnd = 0;
  return file;
}

std::optional<int64_t> CachePieces::FirstMissing(const std::string& id, const std::string& path) {
  std::lock_guard lock(mu_);
  Pieces* p = FindLocked(id, path);
  // There is no answer without a record or for a size of 0.
  if (!p || p->size <= 0) return std::nullopt;
  return FirstMissingLocked(*p, 0);
}

void CachePieces::TransferFrom(const std::string& id, int64_t from) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  if (it == tracked_.end()) return;
  // An empty run starts at from; untracked ids are ignored.
  it->second->runFrom = it->second->runEnd = from;
}

int64_t CachePieces::TransferWrote(const std::string& id, int64_t pos) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  if (it == tracked_.end() || it->second->size <= 0) return pos;
  Pieces& p = *it->second;
  // runEnd only grows, so a lower pos does not shrink the run.
  p.runEnd = std::max(p.runEnd, pos);
  // Every piece the run holds whole is entered; a run begins at a piece's start (0, or
  // the first piece missing), so its pieces are the ones that end inside it.
  for (int64_t piece = (p.runFrom + kPieceBytes - 1) / kPieceBytes;
       piece < PieceCount(p.size) && std::min(p.size, (piece + 1) * kPieceBytes) <= p.runEnd;
       ++piece) {
    // This restarts from the run's first whole piece on every call; pieces already entered return
    // at once.
    if (Status s = EnterLocked(p, piece); !s.ok()) {
      ZLOG("piece record write err: {} {}", id, s.ToString());
      break;
    }
  }
  // The return value is where the transfer goes on: pos itself, or, when pos's piece is already
  // present, the first missing byte after that piece. Example: pos at piece 2, with piece 2
  // present and piece 3 missing, gives the start of piece 3.
  if (pos >= p.size) return pos;
  const int64_t piece = pos / kPieceBytes;
  if (!p.present[static_cast<size_t>(piece)]) return pos;
  return FirstMissingLocked(p, (piece + 1) * kPieceBytes);
}

void CachePieces::Empty(const std::string& id, int fd) {
  std::lock_guard lock(mu_);
  if (auto it = tracked_.find(id); it != tracked_.end()) {
    Pieces& p = *it->second;
    // The record is cut to its header before the file is emptied, so a kill in between leaves
    // bytes the record does not name, never entries naming bytes the file lacks.
    if (::ftruncate(p.record.get(), kHeaderBytes) != 0)
      ZLOG("piece record truncate err: {} {}", id, std::strerror(errno));
    std::fill(p.present.begin(), p.present.end(), false);
    p.runFrom = p.runEnd = 0;
  }
  if (::ftruncate(fd, 0) != 0) ZLOG("truncate err: {}", std::strerror(errno));
}

void CachePieces::Completed(const std::string& id, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  if (it == tracked_.end()) return;
  // A record already gone is fine; the id then counts as having none.
  if (::unlink(RecordPath(path).c_str()) != 0 && errno != ENOENT)
    ZLOG("piece record remove err: {} {}", id, std::strerror(errno));
  tracked_.erase(it);
  untracked_.insert(id);
}

void CachePieces::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  // Dropping both means the next lookup reads the disk again.
  tracked_.erase(id);
  untracked_.erase(id);
}

std::optional<CachePieces::Span> CachePieces::Reserve(const std::string& id,
                                                      const std::string& path, int64_t size,
                                                      int64_t from, int64_t to) {
  std::lock_guard lock(mu_);
  Pieces* p = FindLocked(id, path);
  // A body of another size gets nothing reserved.
  if (p && p->size != size) return std::nullopt;  // the transfer settles which body it is
  if (!p) {
    // Without a record the file is one run from 0: its size says what is there.
    const int64_t runEnd = std::max<int64_t>(PathSize(path), 0);
    // Without a record, a read the file's run already covers needs no pieces.
    if (runEnd >= std::min(to, size)) return std::nullopt;
    if (runEnd >= size) return std::nullopt;
    // The record exists before any byte beyond that run is written.
    Result<Pieces*> made = CreateLocked(id, path, size, runEnd);
    if (!made.ok()) {
      ZLOG("piece record err: {} {}", id, made.status().ToString());
      return std::nullopt;
    }
    p = made.value();
  }
  to = std::min(to, size);
  Span span;
  span.first = -1;
  for (int64_t piece = from / kPieceBytes; piece * kPieceBytes < to; ++piece) {
    // A piece counts as had when it is entered, when another fetch has reserved it, or when the
    // run covers it.
    const bool have =
        p->present[static_cast<size_t>(piece)] || p->onTheWay.count(piece) ||
        PresentLocked(*p, piece * kPieceBytes, std::min(size, (piece + 1) * kPieceBytes));
    // The span starts at the first piece not had and ends before the next piece that is had, or at
    // to.
    if (span.first < 0) {
      if (!have) span.first = piece;
      continue;
    }
    if (have) break;
    span.end = piece;
  }
  if (span.first < 0) return std::nullopt;
  // Example: pieces 0 and 3 had, 1 and 2 not, gives first 1, then end 2, then the break, and end
  // becomes 3, so the span is [1, 3).
  span.end = std::max(span.end, span.first) + 1;
  for (int64_t piece = span.first; piece < span.end; ++piece) p->onTheWay.insert(piece);
  return span;
}

Status CachePieces::Put(const std::string& id, const std::string& path, int64_t piece,
                        std::string_view bytes) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  // The record was dropped since the span was reserved, so these bytes are not kept.
  if (it == tracked_.end()) return Status::Cancelled("the file was started over");
  Pieces& p = *it->second;
  // A piece already present is not written twice.
  if (p.present[static_cast<size_t>(piece)]) return Status::Ok();
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return Status::FromErrno(errno, "open " + path);
  if (Status w = WriteAllAt(file.get(), bytes, piece * kPieceBytes); !w.ok()) return w;
  // Entered after its bytes: a kill in between leaves a piece that is there but not known.
  return EnterLocked(p, piece);
}

void CachePieces::Unreserve(const std::string& id, Span span) {
  std::lock_guard lock(mu_);
  auto it = tracked_.find(id);
  if (it == tracked_.end()) return;
  // Put leaves onTheWay alone, so the span's pieces stay reserved until they are given back here.
  for (int64_t piece = span.first; piece < span.end; ++piece) it->second->onTheWay.erase(piece);
}

}  // namespace zorn
