// --data <folder>: the talk server keeps what a site keeps across a restart
// in "<folder>/talk_server.json": the talk sessions it handed out (so that a
// device's stored login stays good), the message boxes with their numbers
// (the rooms and meetings live in their messages) and the index of the files
// kept (files.cpp; their bodies in "<folder>/files"). The file is read
// at start and written after every change (one write per request at the
// most) and at the end, through the state file of
// tests/peers/common/state_file.h. A missing file starts an empty site; an
// unreadable one is set aside as "talk_server.json.unreadable" and the site
// starts empty.
// Printed lines (before READY): "STATE NEW <file>", "STATE LOADED <file>
// sessions <n> boxes <n>", "STATE UNREADABLE <file>: <why>; starting empty
// (set aside as <file>)"; afterwards "STATE NOT SAVED <why>" when a write
// fails.
#pragma once

#include <boost/asio/io_context.hpp>
#include <string>

#include "tests/peers/talk_server/state.h"

namespace talkserver {

class TSiteState {
 public:
  // aState's saveBoxes and loadBoxes are set by then (RegisterMessages).
  TSiteState(boost::asio::io_context& aIo, TState& aState, std::string aFolder);
  // Reads the file into the state and binds aState.stateChanged; false when
  // the folder cannot be made (the reason printed).
  bool Load();
  // Writes the state now.
  void Save();

 private:
  TJson Snapshot() const;
  void Changed();

  boost::asio::io_context& FIo;
  TState& FState;
  std::string FFolder, FFile;
  bool FSavePending = false;
  bool FCanSave = true;  // false when an unreadable file could not be set aside
};

}  // namespace talkserver
