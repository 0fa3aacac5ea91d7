// The loopback talk server's state: its directory of users, the gateway's
// temporary sessions and the talk sessions it handed out. Everything runs on
// the one server thread, so nothing here locks.
//
// A user is given on the command line as "key=value" pairs joined by ";":
//   talkid, userid, password, authnum (the number it "mails"), legacy (0, 1
//   or 2), manager (1: manages the domain), and answers a test may force:
//   preregi (code of step 1), redirect (the address step 1 hands out),
//   sessid (the temporary session id of step 2), login (code of step 3),
//   reply (step 3 quirk: "otheruser" names someone else, "nobody" leaves the
//   body out), legacysign (code of the legacy sign-in).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talkserver {

using TJson = nlohmann::ordered_json;

struct TUser {
  std::string talkid, userid, password, authnum;
  int legacy = 0;
  bool manager = false;
  std::optional<int> preregi, login, legacysign;
  std::optional<std::string> redirect, sessid;
  std::string reply;
  int failures = 0;  // failed proofs in a row
};

struct TTempSession {
  std::string userid, hashuuid;
};

struct TSession {
  std::string talkid, userid, stid, sesskey, ticket;
};

struct TState {
  std::string address;  // the loopback address the server binds
  unsigned short port = 7088;
  std::string loginSalt;
  std::vector<TUser> users;
  std::map<std::string, TTempSession> tempSessions;  // by session id
  std::map<std::string, TSession> sessions;          // by talk id
  std::set<std::string> seenAuthenticators;
  int64_t privateBox = 100, commonBox = 200;
  // --login-box-now: a login hands out the boxes' positions as they stand
  // (lastSeq), as a new device starts from now, instead of the two above.
  bool loginBoxNow = false;
  std::function<int64_t(const std::string& aTalkId, const std::string& aTbl)> lastSeq;
  size_t msgPageSize = 100;  // messages a sync page holds at the most
  // --sync-times: each SYNC line ends with the moment the query arrived
  // (CLOCK_MONOTONIC in microseconds, which the benchmarks' other processes
  // share).
  bool syncTimes = false;
  bool control = false;      // the scripting requests (tests only)
  std::string updateDir;     // --update-dir: the update manifest's folder
  std::string orgChartFile;  // --org-chart: the demo organisation's chart (groupware.cpp)
  // Set by the notification endpoint: sends a notification to every open
  // channel of a talk id ("*": of everybody) and answers how many it reached.
  std::function<int(const std::string& aTalkId, const TJson& aNoti)> notify;
  // Set by the messages: stores a message in one user's private box under a
  // sequence number above aAfter (where a session that starts at aAfter
  // pages from), and notifies as a publish does.
  std::function<void(const std::string& aTalkId, int64_t aAfter, const TJson& aMsg)> deliver;
  // Set by the file server: keeps aBody as a downloadable file of the message
  // aMsgId, named aName; gives its download address.
  std::function<std::string(const std::string& aMsgId, const std::string& aName,
                            const std::string& aBody)>
      storeFile;
  // Set by the groupware when it has an organisation chart: called for each
  // new session with the private box position it was handed, it delivers
  // the chart's update notice.
  std::function<void(const TSession& aSession, int64_t aPrivateBox)> sessionStarted;
  // --meeting host:port: the site's meeting service (talkex_requests.cpp).
  std::string meetingService;
  // --directory: the server keeps its users' profiles and states itself
  // (directory.cpp).
  bool directory = false;
  // Set by the messages: puts a profile entry (keyed by its "ftalkid") or a
  // state into the profile table "pa".
  std::function<void(const TJson& aEntry)> putProfile;
  std::function<void(const std::string& aTalkId, int aState)> putState;
  // Set by the directory: a user's notification channel opened or closed, a
  // presence report ("sta") and a profile update ("pru") that was taken.
  std::function<void(const std::string& aTalkId, bool aOpened)> channelChanged;
  std::function<void(const std::string& aTalkId, int aPresence)> presenceReported;
  std::function<void(const std::string& aTalkId, const TJson& aProfile)> profileReported;

  // --data: the site's state file (site_state.h). Set by it: called after
  // every change of what it keeps (a session handed out or ended, a message
  // stored or a file kept, a reset). Set by the messages: the boxes in the
  // file's form.
  std::string dataDir;
  std::function<void()> stateChanged;
  std::function<TJson()> saveBoxes;
  std::function<void(const TJson& aBoxes)> loadBoxes;
  // Set by the file server: its index of the files kept, and taking one
  // (checked only without aApply; throws on another form).
  std::function<TJson()> saveFiles;
  std::function<void(const TJson& aIndex, bool aApply)> loadFiles;
  void Changed() const {
    if (stateChanged) stateChanged();
  }

  TUser* FindUser(const std::string& aUserId);
  TUser* FindUserByTalkId(const std::string& aTalkId);
};

// Parses one "--user" text; throws on an unknown key.
TUser ParseUser(const std::string& aSpec);
// Letters and digits from OpenSSL's generator.
std::string RandomText(size_t aLen);
// The keys of an object in order, joined with ",".
std::string KeyOrder(const TJson& aJson);
// "yyyy-mm-dd hh:nn:ss" of now in Korean standard time (UTC+9).
int64_t KstNowSeconds();

}  // namespace talkserver
