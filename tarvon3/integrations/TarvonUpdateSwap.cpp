// TarvonUpdateSwap <a> <b>: exchanges two folders (or files) in one step, so
// that each name always names a whole tree, whenever the caller is stopped.
// The update's apply script swaps the staged installation in with it: the
// shell's mv would leave the installation folder absent between two renames.
// Exit code 0 when exchanged; 1 with one line on standard error otherwise
// (nothing is changed then). Both must lie on one file system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "TarvonUpdateSwap error: usage: TarvonUpdateSwap <path> <path>\n");
    return 1;
  }
  if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
    std::fprintf(stderr, "TarvonUpdateSwap error: cannot exchange %s and %s: %s\n", argv[1], argv[2],
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
