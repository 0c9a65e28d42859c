#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_files.h"

namespace {

// A datagram socket bound at name (a path, or '@' and an abstract name).
int bound_socket(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path, name.size());
  if (name[0] == '@') address.sun_path[0] = 0;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  return fd;
}

TEST(ServiceNotify, OneDatagramReachesTheManagersSocket) {
  TempDir temp("kqnotify");
  for (std::string name : {temp.path + "/notify", "@kq-notify-test-" + std::to_string(getpid())}) {
    SCOPED_TRACE(name);
    int fd = bound_socket(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(service_notify("READY=1"));
    char got[64] = {};
    EXPECT_EQ(recv(fd, got, sizeof got, MSG_DONTWAIT), 7);
    EXPECT_STREQ(got, "READY=1");
    close(fd);
  }
  // No manager: nothing to tell. A socket that is gone, or a name that is no
  // socket's, is a failure the caller may log.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(service_notify("READY=1"));
  setenv("NOTIFY_SOCKET", (temp.path + "/gone").c_str(), 1);
  EXPECT_FALSE(service_notify("READY=1"));
  setenv("NOTIFY_SOCKET", "relative", 1);
  EXPECT_FALSE(service_notify("READY=1"));
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
