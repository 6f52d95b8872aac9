/*
 * Defines a global zornFs pointer, initially null, and zornFs's constructor, which hands the token
 * to a new root.
 */
#include "zorn_fs.h"

namespace zorn {

zornFs* myFileSystem = nullptr;

zornFs::zornFs(DriveEnv env, std::string token)
    : ZornRoot(std::make_shared<zornRootDir>(std::move(token))), env_(std::move(env)) {}

}  // namespace zorn
