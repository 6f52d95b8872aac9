// A process that mounts a small test drive, for the tests of how a mount ends with its
// process. Usage: zorn_binding_mount_helper MOUNT_POINT hold|terminate-on-eof
//   hold              serve until killed (a kill leaves a stale mount behind)
//   terminate-on-eof  serve until standard input ends, then end through zorn::terminate
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/process_exit.h"
#include "binding/mount.h"
#include "test_drive.h"

int main(int argc, char** argv) {
  using namespace zorn::binding;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MOUNT_POINT hold|terminate-on-eof\n", argv[0]);
    return 2;
  }
  auto drive = std::make_shared<testing::TestDrive>();
  drive->AddFile("\\hello.txt", "hello");
  zorn::Result<MountHandle> mounted = Mount(Config{argv[1], drive, 0});
  if (!mounted.ok()) {
    std::fprintf(stderr, "mount failed: %s\n", mounted.status().ToString().c_str());
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "hold") == 0) {
    for (;;) pause();
  }
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  zorn::terminate(1);
}
