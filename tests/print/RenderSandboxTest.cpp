// What the renderer runs under, tried in a forked process: the filter refuses every call that
// makes or uses a socket, also on a socket made before it and in what the process starts, and the
// address-space limit makes a large allocation fail instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "print/RenderSandbox.h"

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

bool refused(int result)
{
    return result < 0 && errno == EPERM;
}

TEST(RenderSandboxTest, EverySocketCallIsRefused)
{
    EXPECT_EQ(inChild([] {
                  const int before = socket(AF_INET, SOCK_DGRAM, 0);
                  if (before < 0 || RefuseSockets() != 0)
                      return 1;
                  const int families[] = {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK, AF_PACKET};
                  for (int family : families) {
                      if (!refused(socket(family, SOCK_STREAM, 0)))
                          return 10 + family;
                  }
                  int pair[2];
                  if (!refused(socketpair(AF_UNIX, SOCK_STREAM, 0, pair)))
                      return 2;
                  // A socket that exists already cannot be used to reach anything either.
                  sockaddr_in loopback{};
                  loopback.sin_family = AF_INET;
                  loopback.sin_port = htons(9);
                  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                  const auto* to = reinterpret_cast<const sockaddr*>(&loopback);
                  char byte = 'x';
                  if (!refused(connect(before, to, sizeof(loopback))) ||
                      !refused(bind(before, to, sizeof(loopback))) ||
                      !refused(static_cast<int>(sendto(before, &byte, 1, 0, to, sizeof(loopback)))))
                      return 3;
                  // What the filtered process starts is filtered too.
                  const pid_t grandchild = fork();
                  if (grandchild == 0)
                      _exit(refused(socket(AF_INET, SOCK_DGRAM, 0)) ? 0 : 1);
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
                  const char* step = nullptr;
                  if (LimitRenderProcess(size_t{256} << 20, getppid(), step) != 0)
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

// A renderer whose worker has gone already is not started: nobody would ever end it.
TEST(RenderSandboxTest, RendererOfAWorkerGoneIsNotStarted)
{
    EXPECT_EQ(inChild([] {
                  const char* step = nullptr;
                  return LimitRenderProcess(0, getppid() + 1, step) == ESRCH && step ? 0 : 1;
              }),
              0);
}

}  // namespace
