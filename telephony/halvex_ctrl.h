// CHalvexCtrl, the telephony event control: connects to a telephony event
// server over TCP, logs in, sends click-to-dial and free command lines, and
// fires events for the server's status lines.
//
// Threads: the control belongs to its host thread, which makes every call.
// One receive thread per connection reads the server's lines and queues them;
// the queue's eventfd (EventFd) turns readable, and DispatchEvents, called by
// the host on its own thread, fires the events there. Strings are UTF-8; the
// wire uses the code page of the settings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "telephony/halvex.h"
#include "telephony/key_table.h"
#include "telephony/log_file.h"

namespace halvex {

// The events of the control. Text arguments are the control's copies, passed
// by reference as the automation events pass them; changes are ignored.
class HALVEX_API IHalvexEvents {
 public:
  virtual ~IHalvexEvents();
  virtual void SendRingEvent(std::string& bstrRingEvent);
  virtual void SendChannelListEvent(std::string& bstrChannelList);
  virtual void SendChannelOutEvent(std::string& bstrChannelOut);
  virtual void SendNetworkErrorEvent();
  virtual void SendLoginResultEvent(std::string& bstrLoginResult);
  virtual void SendCommandResultEvent(std::string& bstrCommandResult);
  virtual void SendEtcEvent(std::string& bstrEventName, std::string& bstrEventValue);
};

// Installation settings and the waits, with the protocol's values as defaults
// so that tests can shorten them.
struct THalvexSettings {
  std::string codePage = "CP949";
  TKeyTable keyTable = kDefaultKeyTable;
  std::string logFolder;  // "" = per-user default
  int eventDelayMs = 10;
  int stopWaitMs = 1000;
  // A half-closed server takes "CHECK SERVER" probes for ever; after this
  // many in a row without a line the connection counts as lost.
  int maxProbes = 3;
  int sendTimeoutMs = 5000;
};

// Starts a connection's receive thread. The library uses std::thread; tests
// put in a starter that throws, to act out a system that cannot start one
// (nullptr puts the plain one back). Not exported.
using TThreadStarter = std::thread (*)(std::function<void()> body);
void SetThreadStarter(TThreadStarter starter);

class HALVEX_API CHalvexCtrl {
 public:
  explicit CHalvexCtrl(IHalvexEvents* events = nullptr);
  ~CHalvexCtrl();
  CHalvexCtrl(const CHalvexCtrl&) = delete;
  CHalvexCtrl& operator=(const CHalvexCtrl&) = delete;

  // False (and nothing changed) while connected or for an invalid setting.
  bool Configure(const THalvexSettings& settings);
  const THalvexSettings& Settings() const { return m_Settings; }

  // Methods of the dispatch interface, DISPIDs 1 to 12.
  bool ConnectServer(const std::string& strAddress, const std::string& strPort,
                     const std::string& strUserID, const std::string& strUserPwd);
  std::string GetLogMessage() const;
  bool IsConnected() const;
  void DisconnectServer();
  void Click2Call(const std::string& strUserID, const std::string& strPhoneNum,
                  const std::string& strContext);
  void SetLogMode(bool bSave);
  void SetEncryption(bool bUse);
  void SendSIPCommand(const std::string& strCommand);
  void SetUseMode(std::int16_t nMode);
  bool ConnectTray(const std::string& strAddress, const std::string& strPort);
  bool EncConnectServer(const std::string& strAddress, const std::string& strPort,
                        const std::string& strUserID, const std::string& strUserPwd);
  std::string GetEncStr(const std::string& strText) const;

  // Host-thread hand-over of the receive thread's lines.
  int EventFd() const { return m_hEventFd; }
  int DispatchEvents();

  // Last lines of each kind, as the events reported them.
  std::string RingEvent() const { return m_strRingEvent; }
  std::string ChannelList() const { return m_strChannelList; }
  std::string ChannelOut() const { return m_strChannelOut; }
  std::string LoginResult() const { return m_strLoginResult; }
  std::string CommandResult() const { return m_strCommandResult; }
  std::string EventName() const { return m_strEventName; }
  std::string EventValue() const { return m_strEventValue; }

  // Controls alive in this process (the module's can-unload answer).
  static int LiveControls();

 private:
  struct TEventMsg {
    int code;
    std::string line;  // UTF-8
  };

  bool Connect(const std::string& strAddress, const std::string& strPort,
               const std::string& loginLine);
  void SendLine(const std::string& text);
  void StopReceiveThread();
  void ReceiveThreadProc(int fd);
  void WriteLogLine(const std::string& text);
  void PostEvent(int code, std::string line);
  void OnEventMessage(int code, const std::string& line);

  IHalvexEvents* m_pEvents;
  THalvexSettings m_Settings;

  std::string m_strRingEvent;
  std::string m_strChannelList;
  std::string m_strChannelOut;
  std::string m_strLoginResult;
  std::string m_strCommandResult;
  std::string m_strEventName;
  std::string m_strEventValue;
  std::atomic<bool> m_bLogMode{false};
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bEncryption{true};
  std::string m_strLogMessage;
  int m_hSocket = -1;  // guarded by m_SocketLock
  std::atomic<int> m_nEventDelay{10};
  std::thread m_hThread;
  std::int16_t m_nUseMode = 1;

  // The socket is closed, replaced and written under this lock, so that a
  // receive thread ending late never closes a newer connection's socket.
  std::mutex m_SocketLock;

  // Receive-thread life: ended flag for the bounded wait, stop flag for a
  // thread that did not end in time.
  std::mutex m_ThreadLock;
  std::condition_variable m_ThreadCv;
  bool m_bThreadEnded = false;
  std::atomic<bool> m_bStopping{false};

  std::mutex m_QueueLock;
  std::deque<TEventMsg> m_Queue;
  int m_hEventFd = -1;

  CHalvexLog m_Log;
};

}  // namespace halvex
