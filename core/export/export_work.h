// The export's work: reading one room's written messages into its page, the
// export procedures of the two dialogs (all rooms, one room) and the thread
// that runs one of them.
//
// Every ending reaches the dialog: an export that finishes calls
// WorkSuccess, a cancelled one WorkFailure, and one that fails on an error
// (a database error, a page that cannot be written at all) WorkFailure too,
// so that a dialog never waits for an end that does not come.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/services/export_msg.h"

namespace talk {

class TDbMgr;
class TExportMsgData;

// The job state that a dialog shares with its export thread.
struct TExportEvtObj {
  std::atomic<bool> Started{false};   // the thread runs
  IExportMsg* ExportIntf = nullptr;   // the dialog; outlives the thread
  std::atomic<bool> StopWork{false};  // set on the main thread to cancel
};

// Writes every written ("wr") message of aRoomID into aExportObj, oldest
// first, holding the database lock for the whole room; rows are stepped one
// at a time, never collected, so memory does not grow with the room. Each
// body is decrypted (the message key, then aSecretKey in a secret room).
// Reports the progress within the room to aProgIntf at 10, 20, ... 100 (100
// alone for a room without messages). Stops early when aEvtObj->StopWork is
// set. Does not save the page. Throws on a database error.
void ExportRoomMsg2(TDbMgr& aDb, TExportMsgData& aExportObj, const std::string& aRoomID,
                    const std::string& aSecretKey, TExportEvtObj* aEvtObj, IExportMsg* aProgIntf);

// What the export procedures need of the session.
struct TExportEnv {
  TDbMgr* Db = nullptr;
  std::string MyUserID;      // the user's e-mail address (index heading)
  std::string MyTalkUserID;  // "talkid#userid": tells the user's own messages apart
  // The user's private title of a room, or "" (the personal settings).
  std::function<std::string(const std::string& aRoomID)> RoomTitle;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("RoomTitle", RoomTitle);
  }
};

// All rooms (meeting rooms excepted), newest first, into aSaveDir with
// "index.html". WorkFailure when cancelled or when the index could not be
// written, else WorkSuccess. A room whose page fails is logged and skipped.
void ExportAllRoomsProc(const TExportEnv& aEnv, const std::string& aSaveDir,
                        TExportEvtObj& aEvtObj);
// One room into aSaveDir/aFileName (the name the user chose, extension
// included). WorkFailure when cancelled or not written, else WorkSuccess.
void ExportOneRoomProc(const TExportEnv& aEnv, const std::string& aRoomID,
                       const std::string& aSaveDir, const std::string& aFileName,
                       TExportEvtObj& aEvtObj);

// Runs one export procedure on its own thread, started at once ("Started"
// is set before the constructor returns and cleared when the procedure has
// ended). An exception from the procedure is logged at lolError
// ("TExportWorkThread.Execute / Exception : ...") and reported to the dialog
// as WorkFailure. The owner (the dialog) joins the thread in the destructor;
// to end it early, set StopWork first.
class TExportWorkThread {
 public:
  using TExecProc = std::function<void(TExportEvtObj&)>;
  TExportWorkThread(TExportEvtObj& aEvtObj, TExecProc aProc);
  ~TExportWorkThread();
  TExportWorkThread(const TExportWorkThread&) = delete;
  TExportWorkThread& operator=(const TExportWorkThread&) = delete;

  void Join();

 private:
  void Execute();

  TExportEvtObj& FEvtObj;
  TExecProc FExecProc;
  std::thread FThread;
};

}  // namespace talk
