// The base of every dialog that picks contacts (TInviteBaseForm): the add-
// members and forward dialogs of a room and the meeting invite dialog. It
// keeps the rows now in view with their talk ids, a 10 ms one-shot timer that
// refreshes that range, and a subscription to the contact registry's
// finished thumbnails, so that a batch redraws exactly the visible rows of
// the contacts concerned. Main thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "core/services/prof_dl_listener.h"

class QTimer;

namespace talk {

class TBuddyMgr;

// One row in view.
class TUserViewItem {
 public:
  TUserViewItem(std::string aTalkID, int aItemIndex)
      : FTalkID(std::move(aTalkID)), FItemIndex(aItemIndex) {}
  const std::string& TalkID() const { return FTalkID; }
  int ItemIndex() const { return FItemIndex; }

 private:
  std::string FTalkID;
  int FItemIndex;
};
using TUserViewItemList = std::vector<std::unique_ptr<TUserViewItem>>;

class TInviteBaseForm : public QDialog, public IProfDLObjReceiver {
 public:
  explicit TInviteBaseForm(QWidget* aOwner = nullptr);
  ~TInviteBaseForm() override;

  // Stores the registry and, when set, registers the form for finished
  // thumbnails (once per form). A later registry does not unregister the
  // first.
  void setBuddyMgr(TBuddyMgr* aBuddyMgr);
  TBuddyMgr* BuddyMgr() const { return FBuddyMgr; }

  void AddUserViewList(const std::string& aTalkID, int aItemIndex);
  void ClearUserViewList();

  // IProfDLObjReceiver: for every view item whose talk id is in the batch,
  // UpdateProfDLImage with its talk id and row index.
  void ProfDLObjReceive(const TProfDLObjList& aList) override;

  QTimer* tmUpdList = nullptr;

 protected:
  // Redraws one row's picture; nothing in the base.
  virtual void UpdateProfDLImage(const std::string& aTalkID, int aItemIndex);
  // The list-update timer's tick; nothing in the base.
  virtual void TmUpdListTimer();

  TUserViewItemList FUserViewInList;
  TBuddyMgr* FBuddyMgr = nullptr;

 private:
  TBuddyMgr* FRegisteredWith = nullptr;
};

}  // namespace talk
