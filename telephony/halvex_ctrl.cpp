#include "telephony/halvex_ctrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <system_error>

#include "telephony/line_codec.h"
#include "telephony/line_socket.h"
#include "telephony/parse.h"
#include "telephony/scramble.h"
#include "telephony/wire_text.h"

namespace halvex {
namespace {

std::atomic<int> gLiveControls{0};

// Status texts, byte for byte as hosts compare them.
constexpr const char* kConnectedAlready = "CONNECTED ALREADY";
constexpr const char* kConnectionSucceeded = "CONNECTION SUCCESSED";
constexpr const char* kConnectionFailed = "CONNECTION FAILED";
constexpr const char* kNotConnected = "NOT CONNECTED";
constexpr const char* kSendError = "SEND ERROR";
constexpr const char* kEncodingError = "ENCODING ERROR";
constexpr const char* kDecodingError = "DECODING ERROR";

std::thread StartPlainThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

std::atomic<TThreadStarter> gThreadStarter{&StartPlainThread};

template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.pop_back();
  return out;
}

}  // namespace

void SetThreadStarter(TThreadStarter starter) {
  gThreadStarter = starter ? starter : &StartPlainThread;
}

IHalvexEvents::~IHalvexEvents() = default;
void IHalvexEvents::SendRingEvent(std::string&) {}
void IHalvexEvents::SendChannelListEvent(std::string&) {}
void IHalvexEvents::SendChannelOutEvent(std::string&) {}
void IHalvexEvents::SendNetworkErrorEvent() {}
void IHalvexEvents::SendLoginResultEvent(std::string&) {}
void IHalvexEvents::SendCommandResultEvent(std::string&) {}
void IHalvexEvents::SendEtcEvent(std::string&, std::string&) {}

CHalvexCtrl::CHalvexCtrl(IHalvexEvents* events) : m_pEvents(events) {
  m_hEventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ++gLiveControls;
}

CHalvexCtrl::~CHalvexCtrl() {
  // Nothing may escape a destructor; a stop that failed half way still joins.
  try {
    if (m_hThread.joinable()) StopReceiveThread();
  } catch (...) {
  }
  if (m_hThread.joinable()) {
    m_bStopping = true;
    m_ThreadCv.notify_all();
    {
      std::lock_guard<std::mutex> g(m_SocketLock);
      if (m_hSocket >= 0) shutdown(m_hSocket, SHUT_RDWR);
    }
    m_hThread.join();
  }
  {
    std::lock_guard<std::mutex> g(m_SocketLock);
    if (m_hSocket >= 0) close(m_hSocket);
    m_hSocket = -1;
  }
  m_bConnected = false;
  try {
    WriteLogLine("~CHalvexCtrl");
  } catch (...) {
  }
  if (m_hEventFd >= 0) close(m_hEventFd);
  --gLiveControls;
}

int CHalvexCtrl::LiveControls() {
  return gLiveControls.load();
}

bool CHalvexCtrl::Configure(const THalvexSettings& settings) {
  if (m_bConnected || !IsValidKeyTable(settings.keyTable) || !IsUsableCodePage(settings.codePage))
    return false;
  // A thread that ended on a network error may still be on its way out.
  if (m_hThread.joinable()) m_hThread.join();
  m_Settings = settings;
  m_nEventDelay = settings.eventDelayMs;
  m_Log.SetFolder(settings.logFolder);
  return true;
}

void CHalvexCtrl::WriteLogLine(const std::string& text) {
  if (m_bLogMode) m_Log.WriteLogLine(text);
}

bool CHalvexCtrl::ConnectServer(const std::string& strAddress, const std::string& strPort,
                                const std::string& strUserID, const std::string& strUserPwd) {
  return Connect(strAddress, strPort, "CLIENT_" + strUserID + "_" + strUserPwd);
}

bool CHalvexCtrl::ConnectTray(const std::string& strAddress, const std::string& strPort) {
  return Connect(strAddress, strPort, "CONN");
}

bool CHalvexCtrl::Connect(const std::string& strAddress, const std::string& strPort,
                          const std::string& loginLine) {
  if (m_bConnected) {
    m_strLogMessage = kConnectedAlready;
    return true;
  }
  // The login line could not be sent as one line: refuse before connecting
  // rather than log in with half of it.
  if (!IsOneLine(loginLine, m_Settings.codePage)) {
    m_strLogMessage = kEncodingError;
    return false;
  }
  auto address = ResolveServerAddress(strAddress);
  auto port = ResolveServerPort(strPort);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && address && port;
  if (ok) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = *address;
    sa.sin_port = htons(*port);
    ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  if (!ok) {
    m_strLogMessage = kConnectionFailed;
    if (fd >= 0) close(fd);
    return false;
  }
  // The previous connection's thread has already left its loop (it cleared
  // m_bConnected); release it before the next one starts.
  if (m_hThread.joinable()) m_hThread.join();
  {
    std::lock_guard<std::mutex> g(m_SocketLock);
    m_hSocket = fd;
  }
  m_strLogMessage = kConnectionSucceeded;
  m_bConnected = true;
  // Until the receive thread runs, this call owns the connection: whatever
  // fails on the way leaves the control disconnected with the socket closed.
  auto undo = [this, fd] {
    std::lock_guard<std::mutex> g(m_SocketLock);
    if (m_hSocket == fd) m_hSocket = -1;
    m_bConnected = false;
    close(fd);
  };
  try {
    SendLine(loginLine);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0)
      WriteLogLine("Set SO_KEEPALIVE: ON\n");
    {
      std::lock_guard<std::mutex> g(m_ThreadLock);
      m_bThreadEnded = false;
    }
    m_bStopping = false;
    m_hThread = gThreadStarter.load()([this, fd] { ReceiveThreadProc(fd); });
  } catch (const std::system_error&) {
    // No thread could be started (out of threads or memory for a stack).
    undo();
    m_strLogMessage = kConnectionFailed;
    return false;
  } catch (...) {
    undo();
    throw;
  }
  return true;
}

bool CHalvexCtrl::EncConnectServer(const std::string& strAddress, const std::string& strPort,
                                   const std::string& strUserID, const std::string& strUserPwd) {
  std::string address = strAddress, port = strPort;
  if (m_bEncryption) {
    std::string clearAddress, clearPort;
    bool ok = UnscrambleText(strAddress, clearAddress, m_Settings.keyTable);
    ok = UnscrambleText(strPort, clearPort, m_Settings.keyTable) && ok;
    if (!ok) {
      // Connecting to half-decoded text would reach an address the host
      // never named.
      m_strLogMessage = kDecodingError;
      return false;
    }
    address = FromWire(clearAddress, m_Settings.codePage);
    port = FromWire(clearPort, m_Settings.codePage);
  }
  return ConnectServer(address, port, strUserID, strUserPwd);
}

std::string CHalvexCtrl::GetEncStr(const std::string& strText) const {
  return ScrambleText(ToWire(strText, m_Settings.codePage), m_Settings.keyTable);
}

std::string CHalvexCtrl::GetLogMessage() const {
  return m_strLogMessage.empty() ? std::string("NONE") : m_strLogMessage;
}

bool CHalvexCtrl::IsConnected() const {
  return m_bConnected;
}

void CHalvexCtrl::SetLogMode(bool bSave) {
  m_bLogMode = bSave;
}
void CHalvexCtrl::SetEncryption(bool bUse) {
  m_bEncryption = bUse;
}
void CHalvexCtrl::SetUseMode(std::int16_t nMode) {
  m_nUseMode = nMode;
}

void CHalvexCtrl::Click2Call(const std::string& strUserID, const std::string& strPhoneNum,
                             const std::string& strContext) {
  SendLine("CMD|CLICKDIAL|" + strUserID + "," + strPhoneNum + "," + strContext);
}

void CHalvexCtrl::SendSIPCommand(const std::string& strCommand) {
  SendLine(strCommand);
}

void CHalvexCtrl::SendLine(const std::string& text) {
  if (!m_bConnected) {
    m_strLogMessage = kNotConnected;
    return;
  }
  // A line that would become several wire lines, or that would not fit the
  // server's 1024-byte buffer, is refused whole rather than split or cut.
  std::string wire;
  if (!EncodeLine(text, m_Settings.codePage, m_bEncryption, m_Settings.keyTable, wire)) {
    m_strLogMessage = kEncodingError;
    return;
  }
  std::lock_guard<std::mutex> g(m_SocketLock);
  if (m_hSocket >= 0 && SendAll(m_hSocket, wire, m_Settings.sendTimeoutMs) == 0) return;
  m_strLogMessage = kSendError;
  // A line that did not go out (or went out in part) leaves the server's
  // reading at an unknown point, and a server that stopped reading would
  // hold every further call for the whole time-out: the connection is
  // dropped. The receive thread, woken by the shutdown, closes the socket
  // and reports the network error as for any lost connection, so the host
  // reconnects as it would then. The status stays "SEND ERROR".
  m_bConnected = false;
  if (m_hSocket >= 0) shutdown(m_hSocket, SHUT_RDWR);
}

void CHalvexCtrl::DisconnectServer() {
  SendLine("Bye.");
  if (m_hThread.joinable()) StopReceiveThread();
  {
    std::lock_guard<std::mutex> g(m_SocketLock);
    if (m_hSocket >= 0) close(m_hSocket);
    m_hSocket = -1;
  }
  m_bConnected = false;
}

void CHalvexCtrl::StopReceiveThread() {
  SendLine("Bye.");
  bool ended;
  {
    std::unique_lock<std::mutex> g(m_ThreadLock);
    ended = m_ThreadCv.wait_for(g, std::chrono::milliseconds(m_Settings.stopWaitMs),
                                [this] { return m_bThreadEnded; });
  }
  if (!ended) {
    // The thread sits in a blocking read: shutting the socket down returns
    // it at once, and the stop flag keeps it from probing or reporting.
    {
      std::lock_guard<std::mutex> g(m_ThreadLock);
      m_bStopping = true;
    }
    m_ThreadCv.notify_all();
    std::lock_guard<std::mutex> g(m_SocketLock);
    if (m_hSocket >= 0) shutdown(m_hSocket, SHUT_RDWR);
  }
  m_hThread.join();
  m_bStopping = false;
}

void CHalvexCtrl::ReceiveThreadProc(int fd) {
  int error = 0;
  const char* endFormat = "Network오류 : %d --> Thread 강제종료";
  int probes = 0;
  std::string line, clear;
  CLineReader reader(fd);
  for (;;) {
    int n = reader.ReadLine(line, kMaxReadLine, error);
    if (m_bStopping) break;
    if (n <= kReadClosed) {
      if (error > 0) break;
      if (probes >= m_Settings.maxProbes) break;
      ++probes;
      std::lock_guard<std::mutex> g(m_SocketLock);
      error = SendAll(fd, "CHECK SERVER\n", m_Settings.sendTimeoutMs);
      if (error != 0) {
        endFormat = "SEND 점검 : Network오류 : %d --> Thread 강제종료";
        break;
      }
      continue;
    }
    probes = 0;
    if (line.empty()) continue;
    bool wellFormed = true;
    std::string text = DecodeLine(line, m_Settings.codePage, m_bEncryption, m_Settings.keyTable,
                                  clear, wellFormed);
    if (!wellFormed) WriteLogLine("DECODING ERROR: " + FromWire(line, m_Settings.codePage));
    int code = CParse::ParseEventCode(clear);
    WriteLogLine(Format("수신:%d-%s", code, FromWire(line, m_Settings.codePage).c_str()));
    PostEvent(code, std::move(text));
    std::unique_lock<std::mutex> g(m_ThreadLock);
    m_ThreadCv.wait_for(g, std::chrono::milliseconds(m_nEventDelay.load()),
                        [this] { return m_bStopping.load(); });
  }
  bool stopped = m_bStopping;
  if (!stopped) WriteLogLine(Format(endFormat, error));
  // Close this connection's own socket before reporting, so that a host that
  // reconnects on the report never has its new socket closed by this thread.
  {
    std::lock_guard<std::mutex> g(m_SocketLock);
    if (m_hSocket == fd) {
      m_hSocket = -1;
      m_bConnected = false;
    }
    close(fd);
  }
  if (!stopped) PostEvent(ecNetworkError, {});
  std::lock_guard<std::mutex> g(m_ThreadLock);
  m_bThreadEnded = true;
  m_ThreadCv.notify_all();
}

void CHalvexCtrl::PostEvent(int code, std::string line) {
  {
    std::lock_guard<std::mutex> g(m_QueueLock);
    m_Queue.push_back({code, std::move(line)});
  }
  std::uint64_t one = 1;
  if (m_hEventFd >= 0) (void)!write(m_hEventFd, &one, sizeof one);
}

int CHalvexCtrl::DispatchEvents() {
  std::uint64_t count;
  if (m_hEventFd >= 0) (void)!read(m_hEventFd, &count, sizeof count);
  std::deque<TEventMsg> pending;
  {
    std::lock_guard<std::mutex> g(m_QueueLock);
    pending.swap(m_Queue);
  }
  for (const auto& msg : pending) OnEventMessage(msg.code, msg.line);
  return static_cast<int>(pending.size());
}

void CHalvexCtrl::OnEventMessage(int code, const std::string& line) {
  // The line is kept as the last of its kind; the event gets its own copy, so
  // a handler that changes its argument changes nothing the control keeps.
  auto keep = [&](std::string& kept, void (IHalvexEvents::*event)(std::string&)) {
    kept = line;
    if (kept.empty() || !m_pEvents) return;
    std::string arg = kept;
    (m_pEvents->*event)(arg);
  };
  bool channelEvents = m_nUseMode == 1;
  if (code == ecChannelList && channelEvents) {
    keep(m_strChannelList, &IHalvexEvents::SendChannelListEvent);
  } else if (code == ecChannelOut && channelEvents) {
    keep(m_strChannelOut, &IHalvexEvents::SendChannelOutEvent);
  } else if (code == ecRingEvent) {
    keep(m_strRingEvent, &IHalvexEvents::SendRingEvent);
  } else if (code == ecLoginResult) {
    keep(m_strLoginResult, &IHalvexEvents::SendLoginResultEvent);
  } else if (code == ecResult) {
    keep(m_strCommandResult, &IHalvexEvents::SendCommandResultEvent);
  } else if (code == ecNetworkError) {
    if (m_pEvents) m_pEvents->SendNetworkErrorEvent();
  } else {
    m_strEventName = "ETC";
    m_strEventValue = line;
    if (m_strEventValue.empty() || !m_pEvents) return;
    std::string name = m_strEventName, value = m_strEventValue;
    m_pEvents->SendEtcEvent(name, value);
  }
}

}  // namespace halvex
