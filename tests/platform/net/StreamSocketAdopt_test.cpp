// A StreamSocket that adopts a descriptor made elsewhere (a socketpair end that a harness
// drives) sends and receives through it and owns it: it closes it, and the one it held before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/net/StreamSocket.h"

namespace tarnwick::net {
namespace {

bool IsOpenDescriptor(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(StreamSocketAdopt, SendsAndReceivesThroughTheAdoptedDescriptorAndClosesIt) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    StreamSocket socket;
    socket.Adopt(fds[0]);
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(socket.Descriptor(), fds[0]);

    ASSERT_EQ(::send(fds[1], "reply", 5, 0), 5);
    char buffer[16];
    ASSERT_EQ(socket.Receive(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");

    EXPECT_EQ(socket.SendAll("request"), 0);
    ASSERT_EQ(::recv(fds[1], buffer, sizeof buffer, 0), 7);
    EXPECT_EQ(std::string(buffer, 7), "request");

    ::close(fds[1]);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 0) << "the peer's close reads as the end";
  }
  EXPECT_FALSE(IsOpenDescriptor(fds[0])) << "the socket closes what it adopted";
}

TEST(StreamSocketAdopt, AdoptingClosesTheSocketHeldBefore) {
  int first[2];
  int second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
  StreamSocket socket;
  socket.Adopt(first[0]);
  socket.Adopt(second[0]);
  EXPECT_FALSE(IsOpenDescriptor(first[0]));
  EXPECT_EQ(socket.Descriptor(), second[0]);
  socket.Close();
  EXPECT_FALSE(IsOpenDescriptor(second[0]));
  for (int fd : {first[1], second[1]}) ::close(fd);
}

}  // namespace
}  // namespace tarnwick::net
