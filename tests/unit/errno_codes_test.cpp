#include "platform/posix/errno_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  const int kindred[][3] = {{ENOSPC, EDQUOT, EFBIG},
                            {EACCES, EPERM, EISDIR},
                            {EMFILE, ENFILE, ENFILE},
                            {EWOULDBLOCK, EAGAIN, ETXTBSY}};
  for (const auto& causes : kindred) {
    EXPECT_EQ(ErrorCodeFromErrno(causes[1]), ErrorCodeFromErrno(causes[0])) << causes[1];
    EXPECT_EQ(ErrorCodeFromErrno(causes[2]), ErrorCodeFromErrno(causes[0])) << causes[2];
  }
  EXPECT_EQ(ErrorCodeFromErrno(ENOSPC), error_code::kDiskFull);
  EXPECT_EQ(ErrorCodeFromErrno(EACCES), error_code::kAccessDenied);
}

}  // namespace
}  // namespace grayconv
