// RAII owners of libcurl's handles. Each owns exactly one handle, frees it in its
// destructor, cannot be copied, and leaves the source empty when moved.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"

namespace zorn::http {

// Initialises libcurl once per process, before the first handle is made. Never undone:
// handles may live until the process ends.
void EnsureCurlInitialised();

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A curl_slist of header lines.
class HeaderList {
 public:
  HeaderList() = default;
  // Appends one "Name: value" line; false when libcurl could not allocate it.
  bool Append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// A CURLSH that shares DNS answers and TLS sessions between the easy handles attached to
// it, with one lock per kind of shared data so several threads may use it at once.
// Connections are not shared this way: libcurl does not support a connection cache used by
// concurrent threads, so each Channel keeps its own. Every easy handle attached to it must
// be cleaned up before it is destroyed.
class SharedCaches {
 public:
  static Result<std::unique_ptr<SharedCaches>> Create();
  ~SharedCaches();
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  CURLSH* get() const { return share_; }

 private:
  SharedCaches() = default;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;  // one per curl_lock_data
};

// One easy handle with the multi handle that drives it. The multi handle keeps the
// connection cache, so a Channel used for one transfer after another reuses its connection.
// Used by one transfer at a time.
struct Channel {
  static Result<std::unique_ptr<Channel>> Create();

  MultiHandle multi;
  EasyHandle easy;
};

}  // namespace zorn::http
