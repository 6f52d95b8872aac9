// A program that waits for the interrupt the way the drive service does and prints what
// it got, for the test that sends it a console control event.
#include <cstdio>
#include <string>

#include "base/platform.h"

int main() {
  zorn::platform::BlockInterruptSignals();
  std::printf("ready\n");
  std::fflush(stdout);
  const std::string name = zorn::platform::WaitForInterrupt();
  std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  return 0;
}
