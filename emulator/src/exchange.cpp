/*
 * Turns each httplib request into an Incoming, runs an endpoint through the Router and writes its
 * Reply back, with a test-control rule steering the answer. Service routes log a RequestRecord and
 * take a rule per request; the rule can delay the head, replace the body or status, and shape
 * delivery. Deliver chooses between plain content and a content provider. BodySource holds the
 * bytes, in memory or in a file read with pread, and a Pacer shared by the provider's calls sends
 * them slice by slice with the rule's delay, throttle and cut-off, counting bytes per path in
 * ControlState.
 */
#include "exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace emu {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Request bodies stop at 64 MiB; reading past that makes ReadBody fail and the request gets a 400.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// The largest slice one provider call writes, so a cut-off or throttle acts at a grain of 16 KiB
// or finer.
constexpr std::size_t kSliceBytes = 16 * 1024;

// httplib adds the peer's and its own address as pseudo headers.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Lower-cases the Host value and drops the port: "Example.COM:8443" gives "example.com" and
// "[::1]:8443" gives "[::1]"; an unclosed bracket keeps the whole value.
std::string HostName(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!host.empty() && host.front() == '[') {  // [::1]:port
    const auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  const auto colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

Incoming FromRequest(const httplib::Request& req) {
  Incoming in;
  in.request = &req;
  in.method = req.method;
  in.path = req.path;
  const auto q = req.target.find('?');
  in.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  in.query_params = ParseUrlEncoded(in.query);
  for (const auto& [name, value] : req.headers)
    if (!IsPseudoHeader(name)) in.headers.emplace_back(name, value);
  in.host = req.get_header_value("Host");
  in.host_name = HostName(in.host);
  in.content_type = req.get_header_value("Content-Type");
  // Group 0 is the whole matched path, so only the pattern's capture groups are kept.
  for (std::size_t i = 1; i < req.matches.size(); ++i) in.matches.push_back(req.matches[i]);
  return in;
}

// Reads the body; multipart parts and urlencoded pairs keep the order sent.
bool ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, Incoming& in,
              std::size_t& body_size) {
  // Each part header opens a new field and the data that follows is appended to the newest one;
  // data arriving before any part header fails the read. The raw body is not kept for multipart
  // requests.
  if (req.is_multipart_form_data()) {
    return reader(
        [&](const httplib::MultipartFormData& part) {
          in.form.emplace_back(part.name, std::string());
          return true;
        },
        [&](const char* data, std::size_t n) {
          body_size += n;
          if (body_size > kMaxBodyBytes || in.form.empty()) return false;
          in.form.back().second.append(data, n);
          return true;
        });
  }
  const bool ok = reader([&](const char* data, std::size_t n) {
    body_size += n;
    if (body_size > kMaxBodyBytes) return false;
    in.body.append(data, n);
    return true;
  });
  // A urlencoded body is parsed only after it has been read in full; the raw text stays in body as
  // well.
  if (in.content_type.rfind("application/x-www-form-urlencoded", 0) == 0)
    in.form = ParseUrlEncoded(in.body);
  return ok;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes of an answer: a text in memory or a complete file on disk.
class BodySource {
 public:
  explicit BodySource(const Reply& reply) {
    if (reply.file) {
      // The size is taken from the reply rather than the file, and the result of the open is
      // checked later through ok().
      fd_ = std::make_unique<Fd>(::open(reply.file->path.c_str(), O_RDONLY | O_CLOEXEC));
      size_ = static_cast<std::size_t>(reply.file->size);
    } else {
      text_ = reply.body;
      size_ = text_.size();
    }
  }
  bool ok() const { return !fd_ || fd_->get() >= 0; }
  std::size_t size() const { return size_; }

  // Copies up to n bytes at offset into out; the count read, 0 on failure.
  std::size_t Read(std::size_t offset, std::size_t n, std::string& out) const {
    if (!fd_) {
      out.assign(text_, offset, n);
      return out.size();
    }
    // A short read shrinks out to the bytes received, and an error yields an empty string, which
    // callers take as failure.
    out.resize(n);
    const ssize_t got = ::pread(fd_->get(), out.data(), n, static_cast<off_t>(offset));
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out.size();
  }

 private:
  std::unique_ptr<Fd> fd_;
  std::string text_;
  std::size_t size_ = 0;
};

// Sends an answer slice by slice, applying a rule's body delay, throttle and
// cut-off. Returning false makes httplib close the connection.
class Pacer {
 public:
  Pacer(std::optional<ControlRule> rule, ControlState& control, std::string path)
      : rule_(std::move(rule)), control_(control), path_(std::move(path)) {}

  bool Send(const BodySource& source, std::size_t offset, std::size_t max_len,
            httplib::DataSink& sink) {
    // The body delay runs once, before the first slice, and the throttle clock starts only after
    // it, so the delay is not counted against the rate.
    if (!started_) {
      started_ = true;
      if (rule_ && rule_->body_delay_ms > 0 && !control_.SleepFor(rule_->body_delay_ms))
        return false;
      start_ = Clock::now();
    }
    std::size_t n = std::min(max_len, kSliceBytes);
    const std::int64_t rate = rule_ ? rule_->bytes_per_second : 0;
    // With a throttle, a slice holds at most a twentieth of a second's bytes and at least one
    // byte: at 100000 bytes per second, slices are 5000 bytes.
    if (rate > 0) n = std::min<std::size_t>(n, std::max<std::int64_t>(1, rate / 20));
    if (rule_ && rule_->drop_after_bytes) {
      const auto limit = static_cast<std::size_t>(*rule_->drop_after_bytes);
      // Once the cut-off is reached nothing more is sent; before that the slice is trimmed to end
      // at it. With a limit of 20000, 16384 bytes go first, then 3616.
      if (sent_ >= limit) return false;
      n = std::min(n, limit - sent_);
    }
    std::string buf;
    if (source.Read(offset, n, buf) == 0) return false;
    if (rate > 0) {
      // A slice goes out only when the bytes sent so far, itself included, keep
      // to the rate: the whole body then takes at least size / rate.
      const auto due =
          start_ + std::chrono::microseconds(static_cast<std::int64_t>(sent_ + buf.size()) *
                                             1'000'000 / rate);
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      if (wait > 0 && !control_.SleepFor(static_cast<int>(wait))) return false;
    }
    // Counted before the write: a client that has the bytes finds them counted.
    control_.CountSent(path_, buf.size());
    if (!sink.write(buf.data(), buf.size())) {
      // A failed write takes the count back, so only bytes handed to the sink stay counted.
      control_.CountSent(path_, -static_cast<std::int64_t>(buf.size()));
      return false;
    }
    sent_ += buf.size();
    // Returning false as soon as the cut-off is reached closes the connection right after the last
    // allowed byte, without waiting for another call.
    if (rule_ && rule_->drop_after_bytes &&
        sent_ >= static_cast<std::size_t>(*rule_->drop_after_bytes))
      return false;
    return true;
  }

 private:
  std::optional<ControlRule> rule_;
  ControlState& control_;
  const std::string path_;
  bool started_ = false;
  Clock::time_point start_;
  std::size_t sent_ = 0;
};

// The one slice a single-range request asks of a body of `size` bytes; nothing when the
// request has no Range, several, or one that lies outside the body.
struct Slice {
  std::size_t offset = 0;
  std::size_t length = 0;
};
// A negative first is read as a suffix and a negative last as an open end. For a 1000-byte body,
// "-200" gives offset 800 and length 200, "100-" gives 100 and 900, "100-5000" is clipped to end
// at byte 999, and "1000-" gives nothing.
std::optional<Slice> AskedSlice(const httplib::Ranges& ranges, std::size_t size) {
  if (ranges.size() != 1 || size == 0) return std::nullopt;
  const auto [first, last] = ranges.front();
  if (first < 0) {  // "-N": the last N bytes
    if (last <= 0) return std::nullopt;
    const std::size_t n = std::min(size, static_cast<std::size_t>(last));
    return Slice{size - n, n};
  }
  if (static_cast<std::size_t>(first) >= size) return std::nullopt;
  const std::size_t end = last < 0 ? size - 1 : std::min(size - 1, static_cast<std::size_t>(last));
  if (end < static_cast<std::size_t>(first)) return std::nullopt;
  return Slice{static_cast<std::size_t>(first), end - static_cast<std::size_t>(first) + 1};
}

// Answers a Range request for a file the way a faulty host would, when the rule asks for
// it: true when the answer is set up. httplib applies the request's ranges to every answer
// after the handler and has no other way to opt out, so they are taken from the request
// (the server's own object, handed to handlers as const).
bool DeliverFaultyRange(const httplib::Request* req, const ControlRule& rule,
                        const std::shared_ptr<BodySource>& source,
                        const std::shared_ptr<Pacer>& pacer, const std::string& content_type,
                        httplib::Response& res) {
  if (!req || req->ranges.empty() || !(rule.ignore_range || rule.wrong_content_range)) return false;
  // The ranges are cleared on httplib's own request object, so its range handling leaves the
  // answer as it is set here.
  httplib::Ranges& ranges = const_cast<httplib::Request*>(req)->ranges;
  const std::optional<Slice> slice = AskedSlice(ranges, source->size());
  ranges.clear();
  // When the rule ignores the range, or the range can't be served, the whole body goes out with
  // the rule's status or 200.
  if (rule.ignore_range || !slice) {
    res.status = rule.status.value_or(200);
    res.set_content_provider(
        source->size(), content_type,
        [source, pacer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return pacer->Send(*source, offset, length, sink);
        });
    return true;
  }
  res.status = 206;
  // The total in Content-Range is one more than the body size: for a 1000-byte body and "0-99",
  // the header reads "bytes 0-99/1001".
  res.set_header("Content-Range", "bytes " + std::to_string(slice->offset) + "-" +
                                      std::to_string(slice->offset + slice->length - 1) + "/" +
                                      std::to_string(source->size() + 1));
  res.set_content_provider(slice->length, content_type,
                           [source, pacer, start = slice->offset](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // httplib passes offsets within the slice, so the slice start is
                             // added before the source is read.
                             return pacer->Send(*source, start + offset, length, sink);
                           });
  return true;
}

void Deliver(const Reply& reply, const std::optional<ControlRule>& rule, ControlState& control,
             httplib::Response& res, const httplib::Request* req = nullptr) {
  // Only these settings shape the body; a rule that only delays the head or replaces the status or
  // the body is delivered like a reply with no rule.
  const bool paced =
      rule && (rule->body_delay_ms > 0 || rule->drop_after_bytes || rule->no_content_length ||
               rule->bytes_per_second > 0 || rule->ignore_range || rule->wrong_content_range);
  const bool status_forced = rule && rule->status;
  if (!reply.file && !paced) {
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
    return;
  }
  auto source = std::make_shared<BodySource>(reply);
  if (!source->ok()) {
    res.status = 500;
    res.set_content(R"({"status":"error","message":"file unavailable"})",
                    "application/json; charset=utf-8");
    return;
  }
  // A file answer leaves the status to httplib, which answers a Range request
  // with 206 and the slice, unless a rule forces the status.
  res.status = reply.file && !status_forced ? -1 : reply.status;
  // Bytes are counted under the request path; an answer given without a request counts under an
  // empty path.
  auto pacer = std::make_shared<Pacer>(rule, control, req ? req->path : std::string());
  // Files are served in ranges (httplib answers a Range request with 206 and the slice).
  if (reply.file && !(rule && rule->ignore_range)) res.set_header("Accept-Ranges", "bytes");
  // A faulty range answer, once set up, replaces the rest of the delivery.
  if (reply.file && rule && DeliverFaultyRange(req, *rule, source, pacer, reply.content_type, res))
    return;
  if (rule && rule->no_content_length) {
    // Without a length, the provider is called with the offset reached so far and ends the body
    // with done() once the whole source has been sent.
    res.set_content_provider(reply.content_type,
                             [source, pacer](std::size_t offset, httplib::DataSink& sink) {
                               if (offset >= source->size()) {
                                 sink.done();
                                 return true;
                               }
                               return pacer->Send(*source, offset, source->size() - offset, sink);
                             });
    return;
  }
  if (source->size() == 0) {
    // An empty body gives the Pacer no slice to carry the delay, so the delay is slept here and
    // its result is ignored.
    if (rule && rule->body_delay_ms > 0) control.SleepFor(rule->body_delay_ms);
    res.set_content("", reply.content_type);
    return;
  }
  res.set_content_provider(
      source->size(), reply.content_type,
      [source, pacer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return pacer->Send(*source, offset, length, sink);
      });
}

}  // namespace

std::string Incoming::Param(const std::string& key) const {
  // The first field with the key wins, and a missing key reads as "", just like an empty value.
  return FieldValue(query_params, key).value_or("");
}

std::string Incoming::Field(const std::string& key) const {
  return FieldValue(form, key).value_or("");
}

std::string Incoming::Header(const std::string& key) const {
  // Reads the httplib request itself, so it is not limited to the headers FromRequest copied.
  return request ? request->get_header_value(key) : std::string();
}

Reply Reply::Json(const json& j, int status) {
  Reply r;
  r.status = status;
  // Invalid UTF-8 in a string is replaced instead of raising an exception during serialisation.
  r.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Reply Reply::Text(std::string text, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(text);
  return r;
}

Reply Reply::Error(int status, const std::string& message) {
  return Json({{"status", "error"}, {"message", message}}, status);
}

void Router::Serve(Incoming& in, const Endpoint& endpoint, bool steerable, httplib::Response& res) {
  std::optional<ControlRule> rule;
  // Only steerable routes take a rule, matched on method, host name and path.
  if (steerable) rule = control_.TakeRule(in.method, in.host_name, in.path);
  if (rule && rule->head_delay_ms > 0 && !control_.SleepFor(rule->head_delay_ms)) {
    // A head delay that is cut short answers 503 without running the endpoint.
    res.status = 503;
    return;
  }
  Reply reply;
  // A rule body replaces the endpoint's answer, and the endpoint is not run; the content type
  // defaults to plain UTF-8 text.
  if (rule && rule->body) {
    reply = Reply::Text(
        *rule->body, rule->content_type.empty() ? "text/plain; charset=utf-8" : rule->content_type);
  } else {
    reply = endpoint(in);
  }
  if (rule && rule->status) reply.status = *rule->status;
  // The request is passed on so range faults and per-path byte counts can reach it.
  Deliver(reply, rule, control_, res, in.request);
}

namespace {

RequestRecord RecordOf(const Incoming& in, std::size_t body_size) {
  RequestRecord r;
  r.method = in.method;
  r.host = in.host;
  r.path = in.path;
  r.query = in.query;
  r.headers = in.headers;
  r.form = in.form;
  r.content_type = in.content_type;
  r.body_size = body_size;
  return r;
}

}  // namespace

void Router::Get(const std::string& pattern, Endpoint endpoint) {
  server_.Get(pattern, [this, endpoint](const httplib::Request& req, httplib::Response& res) {
    Incoming in = FromRequest(req);
    // GET bodies are not read, so they are recorded with size 0.
    control_.Log(RecordOf(in, 0));
    Serve(in, endpoint, true, res);
  });
}

void Router::Post(const std::string& pattern, Endpoint endpoint) {
  server_.Post(pattern, [this, endpoint](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
    Incoming in = FromRequest(req);
    std::size_t body_size = 0;
    const bool read = ReadBody(req, reader, in, body_size);
    // The request is logged before the body check, so an oversized or malformed body still shows
    // up, with the bytes counted so far.
    control_.Log(RecordOf(in, body_size));
    if (!read) {
      // The error is delivered with no rule, so a failed read is neither delayed nor cut.
      Deliver(Reply::Error(400, "malformed or oversized request body"), std::nullopt, control_,
              res);
      return;
    }
    Serve(in, endpoint, true, res);
  });
}

void Router::ControlGet(const std::string& pattern, Endpoint endpoint) {
  server_.Get(pattern, [this, endpoint](const httplib::Request& req, httplib::Response& res) {
    Incoming in = FromRequest(req);
    Serve(in, endpoint, false, res);
  });
}

void Router::ControlPost(const std::string& pattern, Endpoint endpoint) {
  server_.Post(pattern, [this, endpoint](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
    Incoming in = FromRequest(req);
    std::size_t body_size = 0;
    if (!ReadBody(req, reader, in, body_size)) {
      Deliver(Reply::Error(400, "malformed or oversized request body"), std::nullopt, control_,
              res);
      return;
    }
    Serve(in, endpoint, false, res);
  });
}

void Router::ControlDelete(const std::string& pattern, Endpoint endpoint) {
  server_.Delete(pattern, [this, endpoint](const httplib::Request& req, httplib::Response& res) {
    Incoming in = FromRequest(req);
    Serve(in, endpoint, false, res);
  });
}

}  // namespace emu
