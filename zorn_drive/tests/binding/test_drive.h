// A small drive for the binding's tests: folders and files held in memory, answering
// through the binding interface like the real drive objects (every change refused and
// logged as "<Operation> access denied"), and counting every call it gets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding/file_system.h"

namespace zorn::binding::testing {

struct TestNode {
  std::string name;
  bool folder = false;
  std::string contents;
  uint32_t attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL;
  std::optional<FileTime> time;
  Status info_error;  // what GetFileInformation answers besides the Stat
  std::vector<std::shared_ptr<TestNode>> children;
};

class TestDrive : public FileSystem, public std::enable_shared_from_this<TestDrive> {
 public:
  TestDrive();

  // Adds a folder or file at a "\" path whose parent exists.
  std::shared_ptr<TestNode> AddFolder(const std::string& path);
  std::shared_ptr<TestNode> AddFile(const std::string& path, std::string contents,
                                    std::optional<FileTime> time = std::nullopt);
  // An open of `path` succeeds without giving an object.
  void OpenWithoutObject(const std::string& path);

  // How often an operation was called ("CreateFile", "ReadFile", "Cleanup", ...).
  int Count(const std::string& operation) const;
  // Every call in order, as "Operation path".
  std::vector<std::string> Calls() const;
  // The buffer sizes ReadFile was asked to fill, in order.
  std::vector<size_t> ReadSizes() const;
  // Lines the drive logged: refusals and ErrorPrint/Printf texts.
  std::vector<std::string> LogLines() const;
  bool Logged(const std::string& line) const;
  // Objects opened and not yet closed.
  int OpenObjects() const;
  // The disposition of the last CreateFile.
  uint32_t LastDisposition() const;
  // Whether the context of the last ReadFile had ended when it was looked at last.
  bool LastReadContextDone() const;

  // The figures GetDiskFreeSpace answers; the drive's request threads read them.
  void SetSpace(const FreeSpace& figures);

  VolumeInformation volume;
  // Called by every ReadFile before it copies, with the request's context; a test sets it
  // before it reads. An error it returns is the read's answer.
  using ReadHook = std::function<Status(const Context&)>;
  void SetOnRead(ReadHook hook);
  ReadHook OnRead() const;

  // FileSystem
  CreateResult CreateFile(const Context& ctx, const FileInfo& fi, const CreateData& data) override;
  Result<FreeSpace> GetDiskFreeSpace(const Context& ctx) override;
  Result<VolumeInformation> GetVolumeInformation(const Context& ctx) override;
  Status MoveFile(const Context& ctx, const std::shared_ptr<File>& source,
                  const FileInfo& source_info, const std::string& new_path,
                  bool replace_existing) override;
  void ErrorPrint(const Status& error) override;
  void Printf(fmt::string_view format, fmt::format_args args) override;
  std::pair<Context, CancelFunc> WithContext(const Context& parent) override;

  // Used by the objects.
  void Record(const std::string& operation, const std::string& path);
  void Log(const std::string& line);
  void RecordRead(size_t size, const Context& ctx);
  void Closed();

 private:
  std::shared_ptr<TestNode> Find(const std::string& path) const;

  mutable std::mutex mu_;
  std::shared_ptr<TestNode> root_;        // guarded by mu_
  std::vector<std::string> no_object_;    // guarded by mu_
  std::map<std::string, int> counts_;     // guarded by mu_
  std::vector<std::string> calls_;        // guarded by mu_
  std::vector<size_t> read_sizes_;        // guarded by mu_
  std::vector<std::string> log_;          // guarded by mu_
  std::optional<Context> last_read_ctx_;  // guarded by mu_
  int open_objects_ = 0;                  // guarded by mu_
  FreeSpace space_;                       // guarded by mu_
  ReadHook on_read_;                      // guarded by mu_
  uint32_t last_disposition_ = 0;         // guarded by mu_
};

}  // namespace zorn::binding::testing
