/*
 * Checks that ErrorCodeFromErrno turns an errno value into the code a failure carries: success
 * stays 0, and different causes may share one code.
 */
#include "platform/posix/errno_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace grayconv {
namespace {

TEST(ErrorCodeFromErrno, SelectsOnlyMessagesThatFitTheCause) {
  const struct {
    int errno_value;
    // EACCES, EPERM and EISDIR all give 5, so the errno cannot be recovered from the code.
    int code;
  } cases[] = {{0, 0},       {ENOENT, 2},         {ENOTDIR, 3},  {EMFILE, 4},   {ENFILE, 4},
               {EACCES, 5},  {EPERM, 5},          {EISDIR, 5},   {ENOSPC, 101}, {EDQUOT, 101},
               {EFBIG, 101}, {EWOULDBLOCK, 32},   {EPIPE, 109},  {EIO, 1117},   {EROFS, 19},
               {EBADF, 6},   {ENAMETOOLONG, 206}, {ELOOP, 1921}, {ENOMEM, 8},   {EINVAL, 87},
               {EXDEV, 31},  {ENODEV, 31}};
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeFromErrno(c.errno_value), c.code) << c.errno_value;
}

}  // namespace
}  // namespace grayconv
