#include "platform/tcp_keepalive.h"

#include <gtest/gtest.h>
#include <winsock2.h>

namespace {

// Windows keeps the times to itself (no option reads them back): what can be seen is that the call
// is taken and keep-alive is on afterwards.
TEST(TcpKeepAlive, TurnsProbesOn) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(socket, INVALID_SOCKET);
  const auto keepAlive = [&] {
    BOOL value = 0;  // Wine 8 writes only its first byte
    int size = sizeof value;
    return getsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&value), &size) == 0 ? value : -1;
  };
  EXPECT_EQ(keepAlive(), FALSE);
  EXPECT_TRUE(platform::EnableTcpKeepAlive(static_cast<std::uintptr_t>(socket), std::chrono::seconds(10),
                                           std::chrono::seconds(5)));
  EXPECT_EQ(keepAlive(), TRUE);
  closesocket(socket);
  WSACleanup();
}

}  // namespace
