// What the profile-picture downloads ask of the windows: the listeners that
// receive finished thumbnails.
//
// - The user-picking dialogs (the base of the invite dialogs) register with
//   the contact registry (AddProdDLMsgListener) and receive each batch of
//   finished jobs through ProfDLObjReceive, on the main thread, the last
//   registered first; the dialog unregisters (RemoveProdDLMsgListener) when
//   it is destroyed.
// - The organisation chart views subscribe to completion messages with
//   TProfThumbNailDLMgr::Subscribe: the view of the main window for
//   pdlntMainOrg, the one inside dialogs for ptlntDlgOrg; each message names
//   the contact and the tree node that asked for the picture.
//
// The real listeners belong to the windows; tests use recording fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talk {

class TProfDLObj;  // core/contacts/prof_thumbnail_dl_mgr.h
// A batch of finished jobs, owned by the caller and freed after the call.
using TProfDLObjList = std::vector<std::unique_ptr<TProfDLObj>>;

// Which organisation chart views get a completion message for a job: none,
// those of the main window, those of dialogs.
enum EProfDLNotiType { pdlntNoNoti = 0, pdlntMainOrg = 1, ptlntDlgOrg = 2 };

// The requesting tree node, as an opaque reference that travels unchanged
// with the job and its completion message. It is weak: the receiver locks
// it, and a node freed in the meantime simply gives nothing.
using TProfDLNodeRef = std::weak_ptr<void>;

// The value of a completion message.
class TProfDLMsgOrg {
 public:
  TProfDLMsgOrg(std::string aTalkID, TProfDLNodeRef aNodeItem)
      : TalkID(std::move(aTalkID)), NodeItem(std::move(aNodeItem)) {}
  virtual ~TProfDLMsgOrg() = default;
  std::string TalkID;
  TProfDLNodeRef NodeItem;
};
class TProfDLMsgMainOrg : public TProfDLMsgOrg {
 public:
  using TProfDLMsgOrg::TProfDLMsgOrg;
};
class TProfDLMsgDlgOrg : public TProfDLMsgOrg {
 public:
  using TProfDLMsgOrg::TProfDLMsgOrg;
};

// A listener method of a chart view (ProfDLCompMainMsgReceive,
// ProfDLCompDialogMsgReceive): the sender (the download manager) and the
// message, valid for the call only. Called on the main thread.
using TProfDLMsgListener = std::function<void(const void* aSender, const TProfDLMsgOrg& aMsg)>;

// A user-picking dialog as the contact registry sees it.
class IProfDLObjReceiver {
 public:
  virtual ~IProfDLObjReceiver() = default;
  // For each row of the dialog's user list whose talk id is in the batch,
  // the dialog refreshes that row's picture (UpdateProfDLImage). Main
  // thread; the batch stays the caller's.
  virtual void ProfDLObjReceive(const TProfDLObjList& aList) = 0;
};

}  // namespace talk
