// What the renderer does to itself, tried in a forked process: the filter refuses every new
// socket but keeps the ones already open, and the address-space limit makes a large allocation
// fail instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "print/render/RenderSandbox.h"

namespace {

// Runs body in a child process; its exit status (0 when every check in it held).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(RenderSandboxTest, NewSocketsAreRefusedOpenOnesKeepWorking)
{
    EXPECT_EQ(inChild([] {
                  int open[2];
                  if (socketpair(AF_UNIX, SOCK_STREAM, 0, open) != 0)
                      return 1;
                  std::string error;
                  if (!RefuseNewSockets(error))
                      return 2;
                  const int families[] = {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK, AF_PACKET};
                  for (int family : families) {
                      if (socket(family, SOCK_STREAM, 0) >= 0 || errno != EPERM)
                          return 10 + family;
                  }
                  char byte = 'x';
                  if (write(open[0], &byte, 1) != 1 || read(open[1], &byte, 1) != 1)
                      return 3;
                  // What the filtered process starts is filtered too.
                  const pid_t grandchild = fork();
                  if (grandchild == 0)
                      _exit(socket(AF_INET, SOCK_DGRAM, 0) >= 0 ? 1 : 0);
                  int status = 0;
                  waitpid(grandchild, &status, 0);
                  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
              }),
              0);
}

TEST(RenderSandboxTest, AddressSpaceLimitFailsLargeAllocations)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
#endif
    EXPECT_EQ(inChild([] {
                  std::string error;
                  if (!LimitRenderProcess(size_t{256} << 20, error))
                      return 1;
                  void* small = std::malloc(size_t{16} << 20);
                  void* large = std::malloc(size_t{512} << 20);
                  const int result = small && !large ? 0 : 2;
                  std::free(small);
                  std::free(large);
                  return result;
              }),
              0);
}

}  // namespace
