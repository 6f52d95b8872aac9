/*
 * Checks how the drive's Status values become the answers given to the file-system library and
 * errno values, plus the helpers for error text and Unix identity strings. Each test compares a
 * mapping function's output with a table of expected results.
 */
#include "binding/results.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zorn::binding {
namespace {

TEST(ToNtStatusTest, MapsErrorsToTheLibrarysAnswers) {
  struct Case {
    Status status;
    NtStatus want;
  };
  // Only Status::Nt carries its own code through; IoError, NotFound and Cancelled all become
  // STATUS_ACCESS_DENIED.
  const Case cases[] = {
      {Status::Ok(), STATUS_SUCCESS},
      {Status::Nt(STATUS_OBJECT_PATH_NOT_FOUND), STATUS_OBJECT_PATH_NOT_FOUND},
      {Status::Nt(STATUS_OBJECT_NAME_COLLISION), STATUS_OBJECT_NAME_COLLISION},
      {Status::Nt(STATUS_END_OF_FILE), STATUS_END_OF_FILE},
      {Status::IoError("disk gone"), STATUS_ACCESS_DENIED},
      {Status::NotFound("x"), STATUS_ACCESS_DENIED},
      {Status::Cancelled("context canceled"), STATUS_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToNtStatus(c.status), c.want) << c.status.ToString();
  }
}

TEST(ReadAnswerTest, EndOfFileIsSuccessOnlyForReads) {
  // EndOfFile is success for a read but keeps STATUS_END_OF_FILE everywhere else, so a short read
  // is not reported as an error.
  EXPECT_EQ(ReadAnswer(EndOfFile()), STATUS_SUCCESS);
  EXPECT_EQ(ToNtStatus(EndOfFile()), STATUS_END_OF_FILE);
  EXPECT_EQ(ReadAnswer(Status::IoError("bad sector")), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(IsEndOfFile(EndOfFile()));
  EXPECT_FALSE(IsEndOfFile(Status::Nt(STATUS_ACCESS_DENIED)));
}

TEST(CreateAnswerTest, CollisionForExistingObjectUnderOpenIfSupersedeOverwriteIf) {
  struct Case {
    uint32_t disposition;
    CreateStatus status;
    Status error;
    NtStatus want;
  };
  // For an existing object (no kCreateIsNew), a success under FILE_OPEN_IF, FILE_SUPERSEDE or
  // FILE_OVERWRITE_IF becomes STATUS_OBJECT_NAME_COLLISION, while FILE_OPEN, FILE_CREATE and
  // FILE_OVERWRITE stay success. With kCreateIsNew the answer stays success, and errors map as
  // ToNtStatus does.
  const Case cases[] = {
      {FILE_OPEN, 0, Status::Ok(), STATUS_SUCCESS},
      {FILE_OPEN, kCreateExistingDir, Status::Ok(), STATUS_SUCCESS},
      {FILE_CREATE, 0, Status::Ok(), STATUS_SUCCESS},
      {FILE_OVERWRITE, 0, Status::Ok(), STATUS_SUCCESS},
      {FILE_SUPERSEDE, 0, Status::Ok(), STATUS_OBJECT_NAME_COLLISION},
      {FILE_OPEN_IF, 0, Status::Ok(), STATUS_OBJECT_NAME_COLLISION},
      {FILE_OPEN_IF, kCreateExistingDir, Status::Ok(), STATUS_OBJECT_NAME_COLLISION},
      {FILE_OVERWRITE_IF, 0, Status::Ok(), STATUS_OBJECT_NAME_COLLISION},
      {FILE_OPEN_IF, kCreateIsNew, Status::Ok(), STATUS_SUCCESS},
      {FILE_SUPERSEDE, kCreateIsNew | kCreateIsDir, Status::Ok(), STATUS_SUCCESS},
      {FILE_OPEN_IF, 0, Status::Nt(STATUS_OBJECT_PATH_NOT_FOUND), STATUS_OBJECT_PATH_NOT_FOUND},
      {FILE_OPEN, 0, Status::IoError("x"), STATUS_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    CreateData data;
    data.CreateDisposition = c.disposition;
    CreateResult result{nullptr, c.status, c.error};
    EXPECT_EQ(CreateAnswer(data, result), c.want)
        << "disposition " << c.disposition << " status " << c.status;
  }
}

TEST(InvalidFileErrorTest, NamesOperationAndQuotedPath) {
  // Backslashes and double quotes inside the path are escaped within the surrounding quotes.
  EXPECT_EQ(InvalidFileError("ReadFile", "\\03. Mix\\001. A \"B\".mp3").ToString(),
            "INVALID FILE: ReadFile \"\\\\03. Mix\\\\001. A \\\"B\\\".mp3\"");
  // Control characters are escaped too: tab as \t and byte 1 as \x01.
  EXPECT_EQ(Quote("a\tb\x01"), "\"a\\tb\\x01\"");
}

TEST(ErrnoOfTest, MapsTheDrivesAnswers) {
  EXPECT_EQ(ErrnoOf(STATUS_SUCCESS), 0);
  EXPECT_EQ(ErrnoOf(STATUS_ACCESS_DENIED), EACCES);
  EXPECT_EQ(ErrnoOf(STATUS_UNEXPECTED_IO_ERROR), EIO);
  EXPECT_EQ(ErrnoOf(STATUS_OBJECT_PATH_NOT_FOUND), ENOENT);
  EXPECT_EQ(ErrnoOf(STATUS_OBJECT_NAME_COLLISION), EEXIST);
  EXPECT_EQ(ErrnoOf(STATUS_NOT_A_DIRECTORY), ENOTDIR);
  // An unknown status falls back to EIO.
  EXPECT_EQ(ErrnoOf(0xC0001234), EIO);
}

TEST(SidTest, UnixIdentities) {
  // User ids go under the S-1-22-1 prefix and group ids under S-1-22-2.
  EXPECT_EQ(UnixUserSid(1000), "S-1-22-1-1000");
  EXPECT_EQ(UnixGroupSid(0), "S-1-22-2-0");
}

}  // namespace
}  // namespace zorn::binding
