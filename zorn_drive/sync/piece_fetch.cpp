/*
 * Fetches one span of a track's cache pieces with a single ranged request. The answer is first
 * checked to carry exactly the asked bytes of the announced body. Its bytes are then gathered one
 * piece at a time, each whole piece is put into the cache, and readers are woken at each step. A
 * piece is written only when complete, so a failure part way through leaves the finished pieces
 * stored and drops only the partial one.
 */
#include "sync/piece_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/log.h"
#include "sync/download_retry.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

constexpr int64_t kPiece = CachePieces::kPieceBytes;

// The answer carries exactly bytes [first, last] of a body of `size` bytes.
bool IsExactRange(const http::ResponseHead& head, int64_t first, int64_t last, int64_t size) {
  // Only a 206 answer can hold a range: a host that ignores Range answers 200 with the whole body,
  // which would put bytes at the wrong offsets.
  if (head.status != 206) return false;
  std::optional<ContentRange> range =
      ParseContentRange(head.HeaderValue("Content-Range").value_or(""));
  const std::optional<int64_t> length = head.ContentLength();
  // Content-Length may be absent; when present it must match the range's length, last - first + 1.
  return range && range->first == first && range->last == last && range->total == size &&
         (!length || *length == last - first + 1);
}

}  // namespace

Status FetchPieces(zornFs& fs, const PieceRequest& request, const Context& ctx) {
  // With pieces of P bytes, span {1, 3} and a body of 2.5·P bytes, first = P and last = 2.5·P - 1:
  // the last piece is cut at the body's end.
  const int64_t first = request.span.first * kPiece;
  const int64_t last = std::min(request.size, request.span.end * kPiece) - 1;
  Result<std::unique_ptr<http::Client>> client = fs.env().net->NewDownloadClient();
  if (!client.ok()) return client.status();
  http::Request req;
  req.url = request.url;
  req.headers.push_back({"Cookie", "token=" + request.token});
  req.headers.push_back({"Range", fmt::format("bytes={}-{}", first, last)});
  ZLOG("piece fetch: {} bytes={}-{}", log::Escaped(request.id), first, last);
  Result<std::unique_ptr<http::BodyReader>, http::Error> opened = client.value()->Open(ctx, req);
  if (!opened.ok()) return opened.error().ToStatus();
  http::BodyReader& body = *opened.value();
  if (!IsExactRange(body.Head(), first, last, request.size)) {
    return Status::Network(
        fmt::format("status {} content-range {:?} for bytes {}-{} of {}", body.Head().status,
                    log::Excerpt(body.Head().HeaderValue("Content-Range").value_or("")), first,
                    last, request.size));
  }
  std::string piece;
  piece.reserve(static_cast<size_t>(kPiece));
  std::array<char, 64 * 1024> buf;
  for (int64_t at = first; at <= last;) {
    const int64_t index = at / kPiece;
    // `at` only moves by whole pieces from a piece boundary, so `want` is the full length of piece
    // `index`, shorter only for the body's last piece.
    const size_t want = static_cast<size_t>(std::min(request.size, (index + 1) * kPiece) - at);
    Result<size_t, http::Error> got =
        body.Read(std::span<char>(buf.data(), std::min(buf.size(), want - piece.size())));
    if (!got.ok()) return got.error().ToStatus();
    // A body that ends before `last` is an error; the pieces already stored stay.
    if (got.value() == 0) return Status::Network("piece body ended early");
    piece.append(buf.data(), got.value());
    if (piece.size() < want) {
      // A read waiting for these bytes sees them coming: its wait limit runs from here.
      if (fs.cacheOwners.Readers(request.id) > 0) fs.cacheOwners.Notify(request.id);
      continue;
    }
    if (Status put = fs.cachePieces.Put(request.id, request.path, index, piece); !put.ok())
      return put;
    fs.cacheOwners.Notify(request.id);
    at += static_cast<int64_t>(piece.size());
    piece.clear();
  }
  return Status::Ok();
}

}  // namespace zorn
