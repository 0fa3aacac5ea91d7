/*
 * Carries the talk server's state over a restart in one JSON file. Load checks and takes the file,
 * then binds the state's change hook, so each later change reaches Changed, which posts a single
 * Save to the io_context. Save writes what Snapshot gathers from the sessions and from the hooks
 * of the message and file parts. Those hooks must be set before Load, or their share of the file
 * is skipped.
 */
#include "tests/peers/talk_server/site_state.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "tests/peers/common/http_server.h"
#include "tests/peers/common/state_file.h"

namespace talkserver {

namespace {

// Snapshot writes this number and Load accepts no other, so raising it makes existing files count
// as unreadable.
constexpr int kFormat = 1;

// A text field of a session; only the user id may be empty (a session
// given on the command line may name none).
std::string Field(const TJson& aJson, const char* aKey, bool aMayBeEmpty = false) {
  // The exception ends in Load's catch, so one bad session makes the whole file unreadable.
  auto it = aJson.find(aKey);
  if (it == aJson.end() || !it->is_string() || (!aMayBeEmpty && it->get<std::string>().empty()))
    throw std::runtime_error(std::string("a session without its ") + aKey);
  return it->get<std::string>();
}

}  // namespace

// FFile is built from FFolder, not from the moved-out argument; this relies on FFolder being
// declared first.
TSiteState::TSiteState(boost::asio::io_context& aIo, TState& aState, std::string aFolder)
    : FIo(aIo), FState(aState), FFolder(std::move(aFolder)), FFile(FFolder + "/talk_server.json") {}

// An unreadable or missing file still gives true; only the folder can make this fail.
bool TSiteState::Load() {
  std::string why;
  if (!peers::MakeStateFolder(FFolder, why)) {
    peers::Print("STATE FOLDER FAILED " + why);
    return false;
  }
  TJson doc;
  peers::TStateRead read = peers::ReadStateFile(FFile, doc, why);
  if (read == peers::TStateRead::Read) {
    try {
      // Everything is checked before anything is taken.
      if (doc.value("format", 0) != kFormat) throw std::runtime_error("another format");
      const auto sessions = doc.find("sessions");
      if (sessions == doc.end() || !sessions->is_array())
        throw std::runtime_error("no session list");
      // Collected apart from the live state, so that a bad entry late in the list leaves no
      // earlier ones behind. Of two entries with the same talk id the later wins.
      std::map<std::string, TSession> kept;
      for (const TJson& s : *sessions) {
        if (!s.is_object()) throw std::runtime_error("a session that is no object");
        TSession sess{Field(s, "talkid"), Field(s, "userid", true), Field(s, "stid"),
                      Field(s, "sesskey"), Field(s, "ticket")};
        kept[sess.talkid] = std::move(sess);
      }
      const auto boxes = doc.find("boxes");
      if (boxes == doc.end()) throw std::runtime_error("no box list");
      // Unlike the boxes, the file index may be absent. It is checked first (false) and applied
      // last (true), so a bad index throws before the boxes are replaced.
      const auto files = doc.find("files");
      if (files != doc.end() && FState.loadFiles) FState.loadFiles(*files, false);
      if (FState.loadBoxes) FState.loadBoxes(*boxes);
      if (files != doc.end() && FState.loadFiles) FState.loadFiles(*files, true);
      // A session given on the command line stands.
      for (auto& [talkid, sess] : kept) FState.sessions.emplace(talkid, std::move(sess));
      peers::Print("STATE LOADED " + FFile + " sessions " + std::to_string(kept.size()) +
                   " boxes " + std::to_string(boxes->size()));
    } catch (const std::exception& e) {
      why = e.what();
      // From here a file with bad content is treated like one that could not be read at all.
      read = peers::TStateRead::Unreadable;
    }
  }
  if (read == peers::TStateRead::Missing) peers::Print("STATE NEW " + FFile);
  if (read == peers::TStateRead::Unreadable) {
    const std::string aside = peers::SetStateFileAside(FFile);
    // With the old file still in place, a save would overwrite it, so saving stays off for the
    // whole run.
    FCanSave = !aside.empty();
    peers::Print("STATE UNREADABLE " + FFile + ": " + why + "; starting empty " +
                 (FCanSave ? "(set aside as " + aside + ")"
                           : "(it could not be set aside: nothing is saved)"));
  }
  // Bound after loading, so that taking the file does not itself cause a write. The hook holds
  // this object's address, so the object must outlive the state's use of it.
  FState.stateChanged = [this] { Changed(); };
  return true;
}

TJson TSiteState::Snapshot() const {
  TJson sessions = TJson::array();
  for (const auto& [talkid, s] : FState.sessions)
    sessions.push_back({{"talkid", s.talkid},
                        {"userid", s.userid},
                        {"stid", s.stid},
                        {"sesskey", s.sesskey},
                        {"ticket", s.ticket}});
  return {
      {"format", kFormat},
      {"sessions", std::move(sessions)},
      {"boxes", FState.saveBoxes ? FState.saveBoxes() : TJson::array()},
      {"files", FState.saveFiles
                    ? FState.saveFiles()
                    : TJson{{"next", 0}, {"files", TJson::array()}, {"thumbs", TJson::array()}}}};
}

void TSiteState::Changed() {
  if (FSavePending) return;
  FSavePending = true;
  // After the request that changed it: a fill of many messages is one write.
  boost::asio::post(FIo, [this] {
    // Cleared before the write, so that a later change posts a new one.
    FSavePending = false;
    Save();
  });
}

void TSiteState::Save() {
  if (!FCanSave) return;
  std::string why;
  if (!peers::WriteStateFile(FFile, Snapshot().dump(), why)) peers::Print("STATE NOT SAVED " + why);
}

}  // namespace talkserver
