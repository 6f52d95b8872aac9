/*
 * Implements an in-memory drive for the binding tests: a tree of TestNode values under a root
 * folder, opened through CreateFile into TestObject handles that serve reads and refuse changes.
 * Most operations record their name and path under mu_, so tests can read call counts, the call
 * list, read sizes and log lines afterwards. CreateFile counts open objects up and CloseFile
 * counts them down, which lets a test check that each open was closed. AddFolder and AddFile build
 * the tree, and each needs its parent folder to exist already.
 */
#include "test_drive.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "binding/fuse/inode_table.h"
#include "binding/results.h"

namespace zorn::binding::testing {
namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  // Starts after the leading backslash and skips empty parts, so "\\" yields no parts. The loop
  // runs while start <= size so that the last part, with no backslash after it, is still taken:
  // for "\\a\\b" it yields "a" and then "b".
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Status Denied() {
  return Status::Nt(STATUS_ACCESS_DENIED);
}

class TestObject : public File {
 public:
  TestObject(std::shared_ptr<TestDrive> drive, std::shared_ptr<TestNode> node)
      : drive_(std::move(drive)), node_(std::move(node)) {}

  IoResult ReadFile(const Context& ctx, const FileInfo& fi, std::span<char> buffer,
                    int64_t offset) override {
    drive_->Record("ReadFile", fi.Path());
    drive_->RecordRead(buffer.size(), ctx);
    // A read hook set by the test may fail the call before any data is copied.
    if (auto on_read = drive_->OnRead()) {
      if (Status s = on_read(ctx); !s.ok()) return {0, s};
    }
    const int64_t size = static_cast<int64_t>(node_->contents.size());
    // A read at or past the end returns 0 bytes and end of file. Otherwise min(buffer, remaining)
    // bytes are copied, and end of file comes with the data when the copy reaches the end: a
    // 4096-byte read at offset 0 of a 700-byte file returns 700 bytes with EndOfFile.
    if (offset >= size) return {0, EndOfFile()};
    const size_t n = std::min<size_t>(buffer.size(), static_cast<size_t>(size - offset));
    std::memcpy(buffer.data(), node_->contents.data() + offset, n);
    return {n, offset + static_cast<int64_t>(n) >= size ? EndOfFile() : Status::Ok()};
  }
  IoResult WriteFile(const Context&, const FileInfo& fi, std::span<const char>, int64_t) override {
    return {0, Refuse("WriteFile", fi)};
  }
  Status FlushFileBuffers(const Context&, const FileInfo& fi) override {
    return Refuse("FlushFileBuffers", fi);
  }
  Result<Stat> GetFileInformation(const Context&, const FileInfo& fi) override {
    drive_->Record("GetFileInformation", fi.Path());
    // A test can set info_error to make attribute queries on this node fail.
    if (!node_->info_error.ok()) return node_->info_error;
    return StatOf(*node_);
  }
  Status FindFiles(const Context&, const FileInfo& fi, std::string_view,
                   const FillFunc& fill) override {
    drive_->Record("FindFiles", fi.Path());
    if (!node_->folder) return Refuse("FindFiles", fi);
    for (const auto& child : node_->children) {
      // A failed fill is logged and the listing goes on with the next child; the call still
      // succeeds.
      if (Status s = fill(NamedStat{child->name, "", StatOf(*child)}); !s.ok()) {
        drive_->Log("find err: " + s.ToString());
      }
    }
    return Status::Ok();
  }
  Status SetFileTime(const Context&, const FileInfo& fi, std::optional<FileTime>,
                     std::optional<FileTime>, std::optional<FileTime>) override {
    return Refuse("SetFileTime", fi);
  }
  Status SetFileAttributes(const Context&, const FileInfo& fi, uint32_t) override {
    return Refuse("SetFileAttributes", fi);
  }
  Status SetEndOfFile(const Context&, const FileInfo& fi, int64_t) override {
    return Refuse("SetEndOfFile", fi);
  }
  Status SetAllocationSize(const Context&, const FileInfo& fi, int64_t) override {
    return Refuse("SetAllocationSize", fi);
  }
  Status LockFile(const Context&, const FileInfo& fi, int64_t, int64_t) override {
    return Refuse("LockFile", fi);
  }
  Status UnlockFile(const Context&, const FileInfo& fi, int64_t, int64_t) override {
    return Refuse("UnlockFile", fi);
  }
  Status GetFileSecurity(const Context&, const FileInfo& fi, uint32_t,
                         SecurityDescriptor&) override {
    // Succeeds without filling in the descriptor.
    drive_->Record("GetFileSecurity", fi.Path());
    return Status::Ok();
  }
  Status SetFileSecurity(const Context&, const FileInfo& fi, uint32_t,
                         const SecurityDescriptor&) override {
    return Refuse("SetFileSecurity", fi);
  }
  Status CanDeleteFile(const Context&, const FileInfo& fi) override {
    return Refuse("CanDeleteFile", fi);
  }
  Status CanDeleteDirectory(const Context&, const FileInfo& fi) override {
    return Refuse("CanDeleteDirectory", fi);
  }
  void Cleanup(const Context&, const FileInfo& fi) override {
    drive_->Record("Cleanup", fi.Path());
  }
  void CloseFile(const Context&, const FileInfo& fi) override {
    drive_->Record("CloseFile", fi.Path());
    // Undoes the count taken in CreateFile for this object.
    drive_->Closed();
  }

 private:
  // Folders report DIRECTORY|READONLY and size 0 whatever their attributes field holds, and files
  // report their own attributes and content size. All three times come from the node's one
  // optional time.
  static Stat StatOf(const TestNode& node) {
    Stat st;
    st.Creation = st.LastAccess = st.LastWrite = node.time;
    st.FileAttributes =
        node.folder ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY : node.attributes;
    st.FileSize = node.folder ? 0 : static_cast<int64_t>(node.contents.size());
    st.NumberOfLinks = 1;
    return st;
  }

  // Records the call, logs "<operation> access denied" and answers with STATUS_ACCESS_DENIED.
  Status Refuse(const std::string& operation, const FileInfo& fi) {
    drive_->Record(operation, fi.Path());
    drive_->Log(operation + " access denied");
    return Denied();
  }

  std::shared_ptr<TestDrive> drive_;
  std::shared_ptr<TestNode> node_;
};

}  // namespace

TestDrive::TestDrive() : root_(std::make_shared<TestNode>()) {
  // The root has an empty name, so it is reached only by the path "\\", which SplitPath turns into
  // no parts.
  root_->name = "";
  root_->folder = true;
  volume.VolumeName = "test.example";
  volume.FileSystemName = "fat32";
}

// Takes no lock of its own; AddFolder, AddFile and CreateFile call it with mu_ held. A path that
// does not start with a backslash gives null, and "\\" gives the root. Each part matches a child
// by its stored name or by its listing form.
std::shared_ptr<TestNode> TestDrive::Find(const std::string& path) const {
  if (path.empty() || path[0] != '\\') return nullptr;
  std::shared_ptr<TestNode> node = root_;
  for (const auto& part : SplitPath(path)) {
    auto it = std::find_if(node->children.begin(), node->children.end(), [&](const auto& c) {
      // The mount shows "/" and "\" in names as look-alikes.
      return c->name == part || ListingName(c->name) == part;
    });
    if (it == node->children.end()) return nullptr;
    node = *it;
  }
  return node;
}

std::shared_ptr<TestNode> TestDrive::AddFolder(const std::string& path) {
  std::lock_guard lock(mu_);
  const size_t cut = path.rfind('\\');
  // For "\\x" the last backslash is at 0, so the parent is the root; otherwise the parent is the
  // text before the last backslash, and it must already have been added.
  auto parent = Find(cut == 0 ? "\\" : path.substr(0, cut));
  auto node = std::make_shared<TestNode>();
  node->name = path.substr(cut + 1);
  node->folder = true;
  parent->children.push_back(node);
  return node;
}

std::shared_ptr<TestNode> TestDrive::AddFile(const std::string& path, std::string contents,
                                             std::optional<FileTime> time) {
  std::lock_guard lock(mu_);
  const size_t cut = path.rfind('\\');
  auto parent = Find(cut == 0 ? "\\" : path.substr(0, cut));
  auto node = std::make_shared<TestNode>();
  node->name = path.substr(cut + 1);
  node->contents = std::move(contents);
  // With no time given, the node has none, and its stat then carries no times.
  node->time = time;
  parent->children.push_back(node);
  return node;
}

void TestDrive::OpenWithoutObject(const std::string& path) {
  std::lock_guard lock(mu_);
  no_object_.push_back(path);
}

CreateResult TestDrive::CreateFile(const Context&, const FileInfo& fi, const CreateData& data) {
  Record("CreateFile", fi.Path());
  std::shared_ptr<TestNode> node;
  {
    std::lock_guard lock(mu_);
    last_disposition_ = data.CreateDisposition;
    // A path listed by OpenWithoutObject opens successfully with no object, so no open is counted
    // for it.
    if (std::find(no_object_.begin(), no_object_.end(), fi.Path()) != no_object_.end()) {
      return {nullptr, 0, Status::Ok()};
    }
    node = Find(fi.Path());
    if (!node) return {nullptr, 0, Status::Nt(STATUS_OBJECT_PATH_NOT_FOUND)};
    // Counted under the lock, and only for opens that hand out an object.
    ++open_objects_;
  }
  // Opening the root reports kCreateExistingDir; every other open reports no flags.
  const CreateStatus status = fi.Path() == "\\" ? kCreateExistingDir : 0;
  // shared_from_this needs the drive to be held by a shared_ptr. Each object keeps the drive alive
  // through its own pointer.
  return {std::make_shared<TestObject>(shared_from_this(), node), status, Status::Ok()};
}

Result<FreeSpace> TestDrive::GetDiskFreeSpace(const Context&) {
  Record("GetDiskFreeSpace", "");
  std::lock_guard lock(mu_);
  return space_;
}

void TestDrive::SetOnRead(ReadHook hook) {
  std::lock_guard lock(mu_);
  on_read_ = std::move(hook);
}

TestDrive::ReadHook TestDrive::OnRead() const {
  std::lock_guard lock(mu_);
  return on_read_;
}

void TestDrive::SetSpace(const FreeSpace& figures) {
  std::lock_guard lock(mu_);
  space_ = figures;
}

Result<VolumeInformation> TestDrive::GetVolumeInformation(const Context&) {
  Record("GetVolumeInformation", "");
  return volume;
}

Status TestDrive::MoveFile(const Context&, const std::shared_ptr<File>&, const FileInfo& fi,
                           const std::string& new_path, bool) {
  // Records the move as "old -> new", then refuses it.
  Record("MoveFile", fi.Path() + " -> " + new_path);
  return Denied();
}

void TestDrive::ErrorPrint(const Status& error) {
  Log("[test] error: " + error.ToString());
}

void TestDrive::Printf(fmt::string_view format, fmt::format_args args) {
  Log("[test] " + fmt::vformat(format, args));
}

std::pair<Context, CancelFunc> TestDrive::WithContext(const Context& parent) {
  // Gives the call a child of `parent` that can be cancelled, together with its cancel function.
  return Context::WithCancel(parent);
}

void TestDrive::Record(const std::string& operation, const std::string& path) {
  std::lock_guard lock(mu_);
  ++counts_[operation];
  calls_.push_back(operation + " " + path);
}

void TestDrive::Log(const std::string& line) {
  std::lock_guard lock(mu_);
  log_.push_back(line);
}

void TestDrive::RecordRead(size_t size, const Context& ctx) {
  std::lock_guard lock(mu_);
  read_sizes_.push_back(size);
  // Keeps the context so that LastReadContextDone can later ask whether it was cancelled.
  last_read_ctx_ = ctx;
}

void TestDrive::Closed() {
  std::lock_guard lock(mu_);
  --open_objects_;
}

int TestDrive::Count(const std::string& operation) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(operation);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> TestDrive::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<size_t> TestDrive::ReadSizes() const {
  std::lock_guard lock(mu_);
  return read_sizes_;
}

std::vector<std::string> TestDrive::LogLines() const {
  std::lock_guard lock(mu_);
  return log_;
}

bool TestDrive::Logged(const std::string& line) const {
  // Copies the lines under the lock, then looks for an exact whole-line match in the copy.
  auto lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int TestDrive::OpenObjects() const {
  std::lock_guard lock(mu_);
  return open_objects_;
}

uint32_t TestDrive::LastDisposition() const {
  std::lock_guard lock(mu_);
  return last_disposition_;
}

bool TestDrive::LastReadContextDone() const {
  std::lock_guard lock(mu_);
  // False when no read has happened yet.
  return last_read_ctx_.has_value() && last_read_ctx_->Done();
}

}  // namespace zorn::binding::testing
