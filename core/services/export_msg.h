// What the export thread needs of the export dialogs: the progress interface
// that the all-rooms and the one-room dialog implement, and the message
// object in which a dialog carries each call to its main thread. The dialogs
// belong to the chat window; tests use a recording fake.
#pragma once

#include <string>

#include "foundation/ipc/wmsg.h"

namespace talk {

// Called on the export thread; an implementation must be safe to call from
// there (the dialogs push a TWExportMsgObj to their message listener).
class IExportMsg {
 public:
  virtual ~IExportMsg() = default;
  // Overall progress, 0 to 100.
  virtual void UpdateMainProgress(int aValue) = 0;
  // The room now being exported (its member names).
  virtual void InitSubProgress(const std::string& aText) = 0;
  // Progress within the room, 0 to 100 (only multiples of 10 are reported).
  virtual void UpdateSubProgress(int aValue) = 0;
  virtual void WorkSuccess() = 0;
  virtual void WorkFailure() = 0;
};

enum EExportAysncCmd {
  eacUnknown = 0,
  eacUpdMainProg = 1,
  eacInitSubProg = 2,
  eacUpdSubProg = 3,
  eacWorkSucc = 4,
  eacWorkError = 5
};

// One IExportMsg call on its way to the dialog's main thread.
class TWExportMsgObj : public vorel::TWMsgObj {
 public:
  TWExportMsgObj(EExportAysncCmd aCmd, int aValue = 0, std::string aText = {})
      : ExportCmd(aCmd), ProgValue(aValue), SubText(std::move(aText)) {}
  EExportAysncCmd ExportCmd = eacUnknown;
  int ProgValue = 0;
  std::string SubText;
};

}  // namespace talk
