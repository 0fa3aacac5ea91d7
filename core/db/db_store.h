// What the stores of the local database share, and the small helpers their
// operations have in common. TDbMgr owns the one connection of the session,
// its lock and two scratch queries; each store (messages, read information,
// rooms, contacts, the organisation chart, settings) reaches them through a
// TStoreContext and keeps only the prepared statements of its own tables.
//
// Every operation takes the lock for its whole run, so that the stores'
// statements never interleave on the connection, exactly as when one object
// ran them all.
#pragma once

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comm/protocol/talk_json.h"
#include "comm/transport/json.h"
#include "comm/transport/json_reader.h"
#include "core/db/db_layer.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/simple_locker.h"
#include "foundation/text/text_util.h"

namespace talk::dbstore {

// The class name that the database's log lines start with; they read the
// same whichever store wrote them.
inline constexpr const char* kLogName = "TDbMgr";

inline void Log(vorel::TLoggingLevel aLevel, const std::string& aText) {
  vorel::AddLog(aLevel, aText);
}

inline std::string Str(std::string_view aView) {
  return std::string(aView);
}

// The stored form of a JSON document; empty for none.
inline std::string JsonText(const TJson& aJson) {
  return TTalkJsonSpec::JsonToRawByteString(aJson);
}

// Stored messages get up to three members added when they are listed.
[[nodiscard]] inline std::optional<TJson> ParseObject(std::string_view aText) {
  return ReadJsonObject(aText, 3);
}

// Replaces a key the way every document of the protocol does: erase, then
// append, so that it moves to the end of the object.
inline void PutPair(TJson& aObj, std::string_view aKey, TJson aValue) {
  auto& members = aObj.get_ref<TJson::object_t&>();
  const auto it =
      std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == aKey; });
  if (it != members.end() && std::next(it) == members.end()) {
    it->second = std::move(aValue);  // already last
    return;
  }
  if (it != members.end()) members.erase(it);
  members.emplace_back(std::string(aKey), std::move(aValue));
}

inline std::string JsonString(const TJson& aObj, const char* aKey) {
  const auto it = aObj.find(aKey);
  if (it == aObj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Closes the query objects when an operation ends, also on an error.
struct QueryCloser {
  TDbQuery& q;
  ~QueryCloser() { q.Close(); }
};

// One statement on a query with its parameters (the lock is the caller's).
inline void Exec(TDbQuery& aQuery, std::string_view aSql, TDbParamList aParams) {
  aQuery.SetSQL(std::string(aSql));
  for (const auto& [name, value] : aParams) aQuery.SetParam(name, value);
  aQuery.ExecSQL();
}

inline void OpenWith(TDbQuery& aQuery, std::string_view aSql, TDbParamList aParams) {
  aQuery.SetSQL(std::string(aSql));
  for (const auto& [name, value] : aParams) aQuery.SetParam(name, value);
  aQuery.Open();
}

// A query on aConn for one statement, which it keeps prepared from its first
// run on (the statements a store runs over and over, page after page).
inline std::unique_ptr<TDbQuery> PreparedQuery(TDbConnection& aConn, std::string_view aSql) {
  auto query = std::make_unique<TDbQuery>(aConn);
  query->SetSQL(std::string(aSql));
  return query;
}

// The session's connection, its lock and its scratch queries, as the stores
// see them. The owner (TDbMgr) keeps every one of them alive longer than the
// stores.
struct TStoreContext {
  // Held by every operation for its whole run (recursive: a write group
  // holds it around several operations of one thread).
  vorel::TSimpleLocker& Sync;
  TDbConnection& Conn;
  // The statements of single operations: each sets its text on them and
  // closes them when it ends (a closed query keeps its prepared statements).
  TDbQuery& Query;
  TDbQuery& Query2;
  // A write found the disk full and no sync has committed since: set by the
  // connection's fault handler, cleared when a sync's messages commit.
  std::atomic<bool>& StoreFull;

  // Begins a transaction of the connection in aTx (the lock held): false,
  // logged as a write's error, when it cannot begin.
  [[nodiscard]] bool Begin(std::optional<TDbTransaction>& aTx) {
    try {
      aTx.emplace(Conn);
      return true;
    } catch (const std::exception& e) {
      Log(vorel::lolInfo, std::string("error : ") + e.what());
      return false;
    }
  }

  // A write operation: aBody under the lock; an error is logged ("error : "
  // + text at lolInfo) and ends it; both scratch queries are closed after.
  template <class F>
  void Write(F&& aBody) {
    std::lock_guard lock(Sync);
    try {
      aBody();
    } catch (const std::exception& e) {
      Log(vorel::lolInfo, std::string("error : ") + e.what());
    }
    Query.Close();
    Query2.Close();
  }
};

}  // namespace talk::dbstore
