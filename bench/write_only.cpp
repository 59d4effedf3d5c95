// The floor under a run: writes BYTES bytes to a new file in blocks of the writer's size, from
// one buffer in memory, and nothing else.
//
//   write_only BYTES OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lines/line_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_only BYTES OUTPUT\n");
    return 2;
  }
  long long left = std::strtoll(argv[1], nullptr, 10);
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  // Digits and line ends, as an output holds; the bytes cost a write the same whatever they are.
  std::vector<char> block(grayconv::LineWriter::kBlockSize, '7');
  for (std::size_t i = 10; i < block.size(); i += 11) block[i] = '\n';
  while (left > 0) {
    const std::size_t wanted =
        left < static_cast<long long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
    const ssize_t put = ::write(fd, block.data(), wanted);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      std::perror(argv[2]);
      return 1;
    }
    left -= put;
  }
  return ::close(fd) == 0 ? 0 : 1;
}
