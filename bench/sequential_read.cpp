// zorn_bench_read: sequential reads of whole files, one thread per file, all started at once.
//
// Method: each thread opens its file, reads it from the start with read() calls of the given
// block size until it has read the given number of bytes (or the file ends), and closes it.
// The time runs from the moment every thread has opened its file to the end of the last
// thread's last read, so the figure is the aggregate throughput of the readers. Prints one
// JSON line: {"bytes": N, "seconds": S, "reads": R}. The harness runs it on the drive's
// mount, on a bindfs mount of the cache folder and on the cache files themselves.
//
// Usage: zorn_bench_read BLOCK_BYTES BYTES_PER_FILE FILE...
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ReaderResult {
  long long bytes = 0;
  long long reads = 0;
  int error = 0;
};

void ReadSequentially(const char* path, size_t block, long long limit, std::barrier<>& start,
                      ReaderResult& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) out.error = errno;
  start.arrive_and_wait();
  if (fd < 0) return;
  // Aligned for the page-cache path; the FUSE paths do not care.
  std::unique_ptr<char, decltype(&std::free)> buf(
      static_cast<char*>(std::aligned_alloc(4096, (block + 4095) / 4096 * 4096)), &std::free);
  while (out.bytes < limit) {
    const size_t want = static_cast<size_t>(std::min<long long>(block, limit - out.bytes));
    const ssize_t n = ::read(fd, buf.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      break;
    }
    ++out.reads;
    if (n == 0) break;
    out.bytes += n;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BLOCK_BYTES BYTES_PER_FILE FILE...\n", argv[0]);
    return 2;
  }
  const size_t block = std::strtoull(argv[1], nullptr, 10);
  const long long limit = std::strtoll(argv[2], nullptr, 10);
  const int files = argc - 3;
  if (block == 0 || limit <= 0) return 2;

  std::barrier start(files + 1);
  std::vector<ReaderResult> results(static_cast<size_t>(files));
  std::vector<std::jthread> readers;
  for (int i = 0; i < files; ++i)
    readers.emplace_back(ReadSequentially, argv[3 + i], block, limit, std::ref(start),
                         std::ref(results[static_cast<size_t>(i)]));
  start.arrive_and_wait();
  const auto began = std::chrono::steady_clock::now();
  readers.clear();  // joins
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  ReaderResult total;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].error != 0) {
      std::fprintf(stderr, "%s: %s\n", argv[3 + i], std::strerror(results[i].error));
      return 1;
    }
    total.bytes += results[i].bytes;
    total.reads += results[i].reads;
  }
  std::printf("{\"bytes\": %lld, \"seconds\": %.6f, \"reads\": %lld}\n", total.bytes, seconds,
              total.reads);
  return 0;
}
