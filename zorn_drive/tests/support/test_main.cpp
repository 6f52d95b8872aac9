// The main function of the drive's test programs. They end the way the service ends: through
// _exit, without the process's static destructors. The service's background tasks are never
// joined, and a task still in a transfer when main returned would meet the TLS library torn
// down under it (a crash after every test had passed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORN_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZORN_LEAK_CHECK 1
#endif
#ifdef ZORN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  std::fflush(nullptr);
#ifdef ZORN_LEAK_CHECK
  // What the exit handlers would have checked; a leak ends the program with the sanitizer's
  // exit code here.
  __lsan_do_leak_check();
#endif
  std::_Exit(failed);
}
