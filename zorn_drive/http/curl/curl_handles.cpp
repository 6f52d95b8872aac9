/*
 * Sets up libcurl once per process before any handle, and builds the owners declared with it.
 * These are a header list that grows in place, a share handle whose DNS and TLS-session caches are
 * guarded by one mutex per kind of data through static lock callbacks, and a channel that pairs an
 * easy handle with a multi handle. Each Create reports failure as a Status.
 */
#include "http/curl/curl_handles.h"

#include <fmt/format.h>

namespace zorn::http {

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HeaderList::Append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (!grown) return false;
  // On success curl_slist_append returns the same head (or the new one for an empty list).
  list_.release();
  list_.reset(grown);
  return true;
}

Result<std::unique_ptr<SharedCaches>> SharedCaches::Create() {
  EnsureCurlInitialised();
  std::unique_ptr<SharedCaches> self(new SharedCaches());
  self->share_ = curl_share_init();
  if (!self->share_) return Status::IoError("cannot create the shared HTTP caches");
  auto set = [&](CURLSHoption option, auto value) {
    CURLSHcode rc = curl_share_setopt(self->share_, option, value);
    return rc == CURLSHE_OK ? Status::Ok()
                            : Status::IoError(fmt::format("cannot set up the shared HTTP cache: {}",
                                                          curl_share_strerror(rc)));
  };
  // The braced list runs all five setopt calls, left to right, before the loop, so every option is
  // attempted; the first failing Status found is returned.
  for (Status s : {set(CURLSHOPT_LOCKFUNC, &SharedCaches::Lock),
                   set(CURLSHOPT_UNLOCKFUNC, &SharedCaches::Unlock),
                   set(CURLSHOPT_USERDATA, static_cast<void*>(self.get())),
                   set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
                   set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)}) {
    if (!s.ok()) return s;
  }
  return self;
}

SharedCaches::~SharedCaches() {
  if (share_) curl_share_cleanup(share_);
}

void SharedCaches::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // The requested access kind is ignored: each kind of data has one exclusive mutex.
  static_cast<SharedCaches*>(self)->locks_[data].lock();
}

void SharedCaches::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<SharedCaches*>(self)->locks_[data].unlock();
}

Result<std::unique_ptr<Channel>> Channel::Create() {
  EnsureCurlInitialised();
  auto channel = std::make_unique<Channel>();
  channel->multi.reset(curl_multi_init());
  channel->easy.reset(curl_easy_init());
  // If either handle is null, both are freed by their deleters when the channel is dropped.
  if (!channel->multi || !channel->easy) return Status::IoError("cannot create an HTTP handle");
  return channel;
}

}  // namespace zorn::http
