// The HTTP interface the drive's core talks to. It knows nothing of the transport: the
// libcurl client (http_client.h) implements it for the service, and tests put doubles in
// its place.
//
// A call has two separate ways to go wrong. A transport failure (no connection, a broken
// handshake, a dropped body, a cancelled or expired context) is an Error. An answer that
// arrived is a response whatever its status: an HTTP 500 with a body is a response, not an
// error, because the service's answers are judged by their bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/status.h"

namespace zorn::http {

enum class Method { kGet, kPost };

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  Method method = Method::kGet;
  // Absolute https address. It may carry the session token in its query, so it
  // never appears whole in an error text: errors name the address without its query.
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent for kPost
};

// The status line and headers of an answer.
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // as received, in order

  // The first header of that name (compared without regard to letter case).
  std::optional<std::string> HeaderValue(std::string_view name) const;
  // The "Content-Length" header as a decimal integer; nothing when it is missing or is not
  // a plain non-negative decimal number.
  std::optional<int64_t> ContentLength() const;
};

// An answer read to its end.
struct Response : ResponseHead {
  std::string body;
};

enum class ErrorKind {
  kInvalidRequest,    // the request could not be built (bad address or header)
  kCancelled,         // the context was cancelled
  kDeadlineExceeded,  // the context's deadline passed
  kResolve,           // the host name could not be resolved
  kConnect,           // no connection to the host
  kTls,               // handshake failed or the server's certificate is not trusted
  kTransfer,          // sending or receiving failed: dropped connection, malformed answer
  kTooLarge,          // a whole answer (Client::Do) longer than the client's answer limit
  kInternal,          // the HTTP library itself failed (out of memory, setup)
};

// Where a transport failure happened: before the answer's head was complete (no answer at
// all), or while its body was read (the head had arrived).
enum class Phase { kRequest, kBody };

// A transport failure: the error of the calls' Results. The message reads like
// "GET https://host:port/path: reason" and never carries the request's query or the values of
// its Cookie or Authorization headers.
struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  Phase phase = Phase::kRequest;
  std::string message;

  // The same failure as a drive-wide status: cancellation and deadline become kCancelled,
  // an unbuildable request kInvalidArgument, everything else kNetwork.
  Status ToStatus() const;
};

// The body of an answer, read in pieces as the caller asks for them. The head is complete
// when the reader is handed out. Not thread-safe: one task reads it. It may outlive the
// client that opened it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;

  virtual const ResponseHead& Head() const = 0;

  // Fills `buf` with up to buf.size() bytes and returns how many; 0 means the body has
  // ended. Bytes that arrived before a transfer failure are handed out first, then the
  // error (phase kBody) is returned by this and every later call. Blocks until at least one
  // byte arrives, the body ends, or the context given to Open ends; once that context has
  // ended, every call returns its error (kCancelled or kDeadlineExceeded) at once.
  virtual Result<size_t, Error> Read(std::span<char> buf) = 0;
};

// An HTTP client. Thread-safe: several tasks may call one client at once.
class Client {
 public:
  virtual ~Client() = default;

  // Sends the request and reads the whole answer. The context bounds the whole call: its
  // cancellation aborts it and its deadline limits it; a context without either leaves
  // the call without a time limit. An answer longer than the client's answer limit (by its
  // announced length or by the bytes that came) fails with kTooLarge: whatever the peer
  // sends, a whole answer never takes more memory than that.
  virtual Result<Response, Error> Do(const Context& ctx, const Request& req) = 0;

  // Sends the request and returns once the answer's head has arrived; the body is read
  // through the returned reader. `ctx` bounds the wait for the head and every later Read:
  // the background context lets a transfer run without any limit.
  virtual Result<std::unique_ptr<BodyReader>, Error> Open(const Context& ctx,
                                                          const Request& req) = 0;
};

// The drive's access to the network: one shared client for the API calls, whose
// connections are reused between calls, and a fresh client for every download.
class Network {
 public:
  virtual ~Network() = default;

  // Valid for the life of the Network; thread-safe.
  virtual Client& Api() = 0;
  // A client of its own for one download; it shares no connection with other clients.
  // Fails only when the client cannot be set up (out of memory).
  virtual Result<std::unique_ptr<Client>> NewDownloadClient() = 0;
};

}  // namespace zorn::http
