#include "platform/posix/errno_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/error_codes.h"

// How causes map to codes, whatever the errno table holds: the table itself is the code's, and
// the manual page is held to it by the errno_table source check.
namespace grayconv {
namespace {

// Linux returns errors as -1 to -4095 from its system calls.
constexpr int kLargestErrno = 4095;

TEST(ErrorCodeFromErrno, NoErrorIsNoFailure) {
  EXPECT_EQ(ErrorCodeFromErrno(0), error_code::kNone);
}

// A cause without a code of its own must not borrow one whose words would misstate it.
TEST(ErrorCodeFromErrno, CausesWithoutACodeOfTheirOwnAreGeneralFailures) {
  for (const int value : {EXDEV, ENODEV, ECONNRESET, ENOEXEC, kLargestErrno}) {
    EXPECT_EQ(ErrorCodeFromErrno(value), error_code::kGeneralFailure) << "errno " << value;
  }
}

// Causes that stop a run alike read alike: a quota or a file-size limit as a full disk, a
// folder opened as a file or a forbidden call as a denied access, every would-block as a
// sharing violation.
TEST(ErrorCodeFromErrno, KindredCausesShareACode) {
  // Linux has EAGAIN as EWOULDBLOCK itself, so the would-blocks are those two's and ETXTBSY.
  const std::vector<int> kindred[] = {
      {ENOSPC, EDQUOT, EFBIG}, {EACCES, EPERM, EISDIR}, {EMFILE, ENFILE}, {EWOULDBLOCK, ETXTBSY}};
  for (const std::vector<int>& causes : kindred) {
    for (const int cause : causes) {
      EXPECT_EQ(ErrorCodeFromErrno(cause), ErrorCodeFromErrno(causes.front())) << cause;
    }
  }
  EXPECT_EQ(ErrorCodeFromErrno(ENOSPC), error_code::kDiskFull);
  EXPECT_EQ(ErrorCodeFromErrno(EACCES), error_code::kAccessDenied);
}

}  // namespace
}  // namespace grayconv
