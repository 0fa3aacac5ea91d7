/*
 * Matches finished thumbnails against the rows a contact dialog has recorded as in view and asks
 * the dialog to redraw those. Derived dialogs fill the row list with AddUserViewList and start the
 * one-shot timer themselves; the base supplies the subscription, the matching and the clean-up.
 */
#include "ui/chat/invite_base_form.h"

#include <QTimer>

#include "core/contacts/buddy_mgr.h"
#include "core/contacts/prof_thumbnail_dl_mgr.h"
#include "foundation/runtime/logger.h"

namespace talk {

TInviteBaseForm::TInviteBaseForm(QWidget* aOwner) : QDialog(aOwner) {
  tmUpdList = new QTimer(this);
  tmUpdList->setInterval(10);
  tmUpdList->setSingleShot(true);
  // Bound through the virtual, so the derived dialog's override runs.
  QObject::connect(tmUpdList, &QTimer::timeout, this, [this] { TmUpdListTimer(); });
}

TInviteBaseForm::~TInviteBaseForm() {
  tmUpdList->stop();
  // FRegisteredWith, not FBuddyMgr, is the registry holding this listener: a second setBuddyMgr
  // changes only FBuddyMgr. An exception must not leave a destructor, so it ends here.
  if (FRegisteredWith) {
    try {
      FRegisteredWith->RemoveProdDLMsgListener(this);
    } catch (...) {
    }
  }
  ClearUserViewList();
}

void TInviteBaseForm::setBuddyMgr(TBuddyMgr* aBuddyMgr) {
  FBuddyMgr = aBuddyMgr;
  if (FBuddyMgr && !FRegisteredWith) {
    FBuddyMgr->AddProdDLMsgListener(this);
    FRegisteredWith = FBuddyMgr;
  }
}

void TInviteBaseForm::AddUserViewList(const std::string& aTalkID, int aItemIndex) {
  FUserViewInList.push_back(std::make_unique<TUserViewItem>(aTalkID, aItemIndex));
}

void TInviteBaseForm::ClearUserViewList() {
  FUserViewInList.clear();
}

void TInviteBaseForm::ProfDLObjReceive(const TProfDLObjList& aList) {
  // The redraw may refresh the range; walk a copy of the pairs.
  std::vector<std::pair<std::string, int>> hits;
  for (const auto& item : FUserViewInList) {
    for (const auto& obj : aList) {
      if (obj && obj->TalkID == item->TalkID()) {
        hits.emplace_back(item->TalkID(), item->ItemIndex());
        // One redraw per row is enough, even when the batch names the contact twice.
        break;
      }
    }
  }
  for (const auto& [talkId, index] : hits) UpdateProfDLImage(talkId, index);
}

void TInviteBaseForm::UpdateProfDLImage(const std::string&, int) {}
void TInviteBaseForm::TmUpdListTimer() {}

}  // namespace talk
