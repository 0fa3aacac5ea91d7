// The control and its C interface when the system fails under them: a
// receive thread that cannot be started, code pages that cannot carry lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "telephony/halvex.h"
#include "telephony/halvex_ctrl.h"

namespace halvex {
namespace {

std::thread NoThreadLeft(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

std::thread NoMemoryLeft(std::function<void()>) {
  throw std::bad_alloc();
}

// A listening loopback socket that the control connects to.
class CtrlFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_Listener, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(m_Listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(m_Listener, 4), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(m_Listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    m_Port = std::to_string(ntohs(sa.sin_port));
  }
  void TearDown() override {
    SetThreadStarter(nullptr);
    close(m_Listener);
  }
  // Everything the control sent on its next connection, up to its close.
  std::string AcceptAndReadToEnd() {
    int fd = accept(m_Listener, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    std::string all;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return all;
  }
  int m_Listener = -1;
  std::string m_Port;
};

TEST_F(CtrlFailureTest, ConnectWithoutAReceiveThreadUndoesTheConnection) {
  CHalvexCtrl ctrl;
  THalvexSettings settings;
  settings.stopWaitMs = 50;  // nobody answers "Bye." here
  ASSERT_TRUE(ctrl.Configure(settings));
  ctrl.SetEncryption(false);
  SetThreadStarter(&NoThreadLeft);
  EXPECT_FALSE(ctrl.ConnectServer("127.0.0.1", m_Port, "u", "p"));
  EXPECT_FALSE(ctrl.IsConnected());
  EXPECT_EQ(ctrl.GetLogMessage(), "CONNECTION FAILED");
  // The server saw the login line and then the close, not a connection left
  // open with nobody reading it.
  EXPECT_EQ(AcceptAndReadToEnd(), "CLIENT_u_p\n");
  ctrl.SendSIPCommand("x");
  EXPECT_EQ(ctrl.GetLogMessage(), "NOT CONNECTED");

  // With threads to be had again, the same control connects.
  SetThreadStarter(nullptr);
  EXPECT_TRUE(ctrl.ConnectServer("127.0.0.1", m_Port, "u", "p"));
  EXPECT_TRUE(ctrl.IsConnected());
  ctrl.DisconnectServer();
  EXPECT_EQ(AcceptAndReadToEnd(), "CLIENT_u_p\nBye.\nBye.\n");
}

// Nothing thrown inside reaches a C host: the C functions answer with their
// failure values and the control is left disconnected.
TEST_F(CtrlFailureTest, NoExceptionCrossesTheCInterface) {
  halvex_ctrl* c = halvex_create(nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(halvex_set_encryption(c, 0), HALVEX_S_OK);
  SetThreadStarter(&NoMemoryLeft);
  int connected = -1;
  EXPECT_NO_THROW(connected = halvex_connect_server(c, "127.0.0.1", m_Port.c_str(), "u", "p"));
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(halvex_is_connected(c), 0);
  EXPECT_EQ(AcceptAndReadToEnd(), "CLIENT_u_p\n");

  halvex_variant args[2] = {{HALVEX_VT_STR, 0, 0, "127.0.0.1"},
                            {HALVEX_VT_STR, 0, 0, m_Port.c_str()}};
  halvex_variant result{};
  int32_t hr = HALVEX_S_OK;
  EXPECT_NO_THROW(hr = halvex_invoke(c, HALVEX_DISPID_CONNECTTRAY, args, 2, &result));
  EXPECT_EQ(hr, HALVEX_E_OUTOFMEMORY);
  EXPECT_EQ(halvex_is_connected(c), 0);
  EXPECT_EQ(AcceptAndReadToEnd(), "CONN\n");
  halvex_variant_clear(&result);

  EXPECT_EQ(halvex_send_sip_command(nullptr, "x"), HALVEX_E_INVALIDARG);
  EXPECT_EQ(halvex_send_sip_command(c, "x"), HALVEX_S_OK);  // "NOT CONNECTED", not a failure
  halvex_release(c);
}

// With UTF-16LE a host text holding U+0A0A went out as raw line feeds, and
// scrambling cut every line at its first zero byte.
TEST(CtrlSettings, RefusesCodePagesThatAreNotAsciiCompatible) {
  for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-32", "UCS-2", ""}) {
    CHalvexCtrl ctrl;
    THalvexSettings settings;
    settings.codePage = name;
    EXPECT_FALSE(ctrl.Configure(settings)) << name;
    EXPECT_EQ(ctrl.Settings().codePage, "CP949") << name;
  }
  CHalvexCtrl ctrl;
  THalvexSettings settings;
  settings.codePage = "EUC-KR";
  EXPECT_TRUE(ctrl.Configure(settings));

  halvex_ctrl* c = halvex_create(nullptr);
  ASSERT_NE(c, nullptr);
  halvex_settings s;
  ASSERT_EQ(halvex_default_settings(&s), HALVEX_S_OK);
  s.code_page = "UTF-16LE";
  EXPECT_EQ(halvex_configure(c, &s), HALVEX_E_INVALIDARG);
  halvex_release(c);
}

}  // namespace
}  // namespace halvex
