#include "tree/zorn_fs.h"

#include "base/log.h"

namespace zorn {

std::atomic<zornFs*> myFileSystem{nullptr};

zornFs::zornFs(DriveEnv env, std::string token)
    : ZornRoot(std::make_shared<zornRootDir>(std::move(token))), env_(std::move(env)) {
  // The token goes with every request, and requests end up in log lines (a failed call
  // names its address, a bad answer is quoted): the log cuts it out of every line.
  log::SetSecret(ZornRoot->Token);
}

zornFs::~zornFs() {
  tasks_.Stop();
  // Nothing may reach a service that is gone through the process's pointer.
  zornFs* self = this;
  myFileSystem.compare_exchange_strong(self, nullptr);
}

}  // namespace zorn
