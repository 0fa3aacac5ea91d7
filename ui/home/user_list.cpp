/*
 * Keeps the contact list's rows and lets a search text decide which are shown. The model holds all
 * rows in source order plus a list of the shown source positions, so view rows and source
 * positions are different numbers and must be converted. The presenter fills the model through
 * init, without pictures; LoadPictures adds them for a range of shown rows. Profile and presence
 * changes find their row by talk id, and ids held back are looked up again in the registry when a
 * search ends.
 */
#include "ui/home/user_list.h"

#include <QCollator>
#include <algorithm>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "ui/art/painted_icons.h"
#include "ui/home/list_rows.h"

namespace talk {

// ------------------------------------------------------------ TUserListModel

int TUserListModel::rowCount(const QModelIndex& aParent) const {
  // The list is flat: a row has no children.
  return aParent.isValid() ? 0 : static_cast<int>(FVisible.size());
}

QVariant TUserListModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!aIndex.isValid() || aIndex.row() >= static_cast<int>(FVisible.size())) return {};
  const TUserRow& r = FRows[FVisible[aIndex.row()]];
  switch (aRole) {
    case rrText:
      return r.Text;
    case rrImage:
      // A null picture is returned as no value, so the delegate leaves its space blank until
      // LoadPictures has filled it.
      return r.Picture.isNull() ? QVariant() : QVariant(r.Picture);
    case rrTextBottom:
      return r.Bottom;
    case rrKey:
      return QString::fromStdString(r.TalkId);
    default:
      return {};
  }
}

void TUserListModel::Reset(std::vector<TUserRow> aRows) {
  beginResetModel();
  FRows = std::move(aRows);
  FVisible.clear();
  for (int i = 0; i < Count(); ++i)
    if (FFilter.isEmpty() || FRows[i].Lower.contains(FFilter)) FVisible.push_back(i);
  endResetModel();
}

void TUserListModel::Insert(int aPos, TUserRow aRow) {
  aPos = std::clamp(aPos, 0, Count());
  FRows.insert(FRows.begin() + aPos, std::move(aRow));
  // The insertion shifts the source positions behind it, so FVisible is rebuilt as a whole.
  Refilter();
}

void TUserListModel::Remove(int aPos) {
  // A position of -1 is accepted and ignored; doDeleteUserItem passes on FindTalkId's result
  // without a test.
  if (aPos < 0 || aPos >= Count()) return;
  FRows.erase(FRows.begin() + aPos);
  Refilter();
}

void TUserListModel::RowChanged(int aPos) {
  // Callers change Text through MutableRow and leave Lower stale, so it is renewed before the
  // filter is applied. aPos must be a valid source position.
  FRows[aPos].Lower = FRows[aPos].Text.toLower();
  const bool shown = FFilter.isEmpty() || FRows[aPos].Lower.contains(FFilter);
  const int row = ViewRow(aPos);
  // A row that starts or stops matching changes the set of shown rows and needs a full refilter.
  // One that stays shown is only redrawn, and one that stays hidden needs nothing.
  if (shown != (row >= 0)) {
    Refilter();
  } else if (row >= 0) {
    emit dataChanged(index(row), index(row));
  }
}

int TUserListModel::FindTalkId(const std::string& aTalkId) const {
  for (int i = 0; i < Count(); ++i)
    if (FRows[i].TalkId == aTalkId) return i;
  return -1;
}

std::vector<int> TUserListModel::FilterPositions(const QString& aLower) const {
  std::vector<int> out;
  out.reserve(FRows.size());
  // The positions come out in ascending order, which ViewRow's binary search depends on.
  for (int i = 0; i < Count(); ++i)
    if (aLower.isEmpty() || FRows[i].Lower.contains(aLower)) out.push_back(i);
  return out;
}

void TUserListModel::SetFilter(const QString& aLower) {
  // A model reset makes the view drop its selection, so an unchanged filter must not cause one.
  if (aLower == FFilter) return;
  FFilter = aLower;
  Refilter();
}

void TUserListModel::Refilter() {
  beginResetModel();
  FVisible = FilterPositions(FFilter);
  endResetModel();
}

int TUserListModel::ViewRow(int aSourcePos) const {
  // With FVisible {0, 3, 7}, source position 3 gives view row 1. Position 5 lands on the 7, which
  // is not equal, and gives -1.
  const auto it = std::lower_bound(FVisible.begin(), FVisible.end(), aSourcePos);
  return it != FVisible.end() && *it == aSourcePos ? static_cast<int>(it - FVisible.begin()) : -1;
}

// ------------------------------------------------------------ TUserListPresenter

TUserListPresenter::TUserListPresenter(TUserListEnv aEnv) : FEnv(std::move(aEnv)) {}

bool TUserListPresenter::IsMe(const TBuddy* aBuddy) const {
  // The comparison is by pointer, so it holds for the registry's own object and not for a copy.
  // Without a registry nobody counts as the user.
  TBuddyMgr* mgr = Buddies();
  return mgr && aBuddy && aBuddy == mgr->MyBuddy();
}

QString TUserListPresenter::DisplayName(const TBuddy& aBuddy) const {
  const bool pos = FEnv.ShowUserPos && FEnv.ShowUserPos();
  return QString::fromStdString(pos ? aBuddy.UserPosName() : aBuddy.getUserName());
}

QImage TUserListPresenter::Picture(const TBuddy& aBuddy, bool aMarks) const {
  // 36 x 36 on the screen, composed with the pixels of the screen's ratio
  // from the contact's 58-pixel picture rather than doubled from 36.
  const qreal ratio = ScreenPictureRatio();
  QImage img;
  aBuddy.getBuddyPicBitmap(img, qRound(36 * ratio), aMarks, qRound(10 * ratio), true, false);
  // At a ratio of 1.5 the picture is asked for with 54 pixels; the ratio set here makes them count
  // as 36 on the screen.
  if (!img.isNull()) img.setDevicePixelRatio(ratio);
  return img;
}

TUserRow TUserListPresenter::MakeRow(const TBuddy& aBuddy, bool aWithPicture) const {
  TUserRow r;
  r.TalkId = aBuddy.TalkId();
  r.Text = DisplayName(aBuddy);
  r.Lower = r.Text.toLower();
  r.Bottom = QString::fromStdString(aBuddy.FUserNicName);
  // Pictures drawn by a profile or presence change carry the presence marks
  // in every mode.
  if (aWithPicture) r.Picture = Picture(aBuddy, true);
  return r;
}

void TUserListPresenter::init(EUserUIMode aMode) {
  FUserUIMode = aMode;
  std::vector<TUserRow> rows;
  if (TBuddyMgr* mgr = Buddies()) {
    TBuddyList list;
    mgr->getBuddyList(list, false, aMode == tvuMake);
    std::vector<std::pair<QString, TBuddy*>> sorted;
    sorted.reserve(list.Count());
    for (const auto& [name, b] : list.FItems) {
      // Bots are left out when contacts are picked for a room or managed; the other modes list
      // them.
      if ((aMode == tvuMake || aMode == tvuManage) && b->IsBot()) continue;
      sorted.emplace_back(QString::fromStdString(name), b);
    }
    // Name order, case-insensitive in the locale's order; equal names keep
    // the registry's order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The key is the name from the registry's list, not the row's text, which DisplayName may take
    // from UserPosName.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return collator.compare(a.first, b.first) < 0;
    });
    rows.reserve(sorted.size());
    for (const auto& [name, b] : sorted) rows.push_back(MakeRow(*b, false));
  }
  // Without a registry this empties the list instead of keeping old rows.
  FModel.Reset(std::move(rows));
}

bool TUserListPresenter::doSearch(const QString& aText) {
  const QString trimmed = aText.trimmed();
  // The filter is set before the search state: when the text is cleared, the held-back changes are
  // replayed on the full list, and the result below counts the rows they add.
  FModel.SetFilter(trimmed.toLower());
  setIsSearching(!trimmed.isEmpty());
  return FModel.rowCount() > 0;
}

void TUserListPresenter::setIsSearching(bool aValue) {
  // Must be set before the replay. updateBuddyProfile tests it, and would put a new contact back
  // on the pending list instead of adding its row.
  FIsSearching = aValue;
  if (aValue) return;
  TBuddyMgr* mgr = Buddies();
  if (!FNotUpdatedProfileBuddyList.empty()) {
    // The ids are copied so that the pending list can be emptied before the updates run. A contact
    // the registry no longer knows is dropped.
    const std::vector<std::string> ids = FNotUpdatedProfileBuddyList.Items();
    FNotUpdatedProfileBuddyList.clear();
    for (const std::string& id : ids)
      if (TBuddy* b = mgr ? mgr->getBuddyByPureTalkID(id) : nullptr) updateBuddyProfile(b);
  }
  if (!FNotUpdatedStateBuddyList.empty()) {
    const std::vector<std::string> ids = FNotUpdatedStateBuddyList.Items();
    for (const std::string& id : ids)
      if (TBuddy* b = mgr ? mgr->getBuddyByPureTalkID(id) : nullptr) updateBuddyState(b);
    // Cleared only after the loop, because updateBuddyState adds each id to this list again. The
    // loop runs on a copy for the same reason.
    FNotUpdatedStateBuddyList.clear();
  }
}

void TUserListPresenter::updateBuddyProfile(TBuddy* aBuddy) {
  if (!aBuddy) return;
  // The user's own contact is followed only in tvuMake; in the other modes its changes are
  // ignored.
  if (FUserUIMode != tvuMake && IsMe(aBuddy)) return;
  const int pos = FModel.FindTalkId(aBuddy->TalkId());
  if (pos >= 0) {
    if (aBuddy->FriendType() == fstNotFriend) {
      FModel.Remove(pos);
    } else {
      // The row is refreshed in place and keeps its position even when the name has changed.
      // During a search RowChanged may show or hide it.
      TUserRow& r = FModel.MutableRow(pos);
      r.Text = DisplayName(*aBuddy);
      r.Bottom = QString::fromStdString(aBuddy->FUserNicName);
      r.Picture = Picture(*aBuddy, true);
      FModel.RowChanged(pos);
    }
    return;
  }
  // A contact without a row gets one only as a friend. During a search its id is kept and
  // setIsSearching adds the row later.
  if (aBuddy->FriendType() != fstFriend) return;
  if (FIsSearching)
    FNotUpdatedProfileBuddyList.Add(aBuddy->TalkId());
  else
    AddBuddy(aBuddy);
}

void TUserListPresenter::updateBuddyState(TBuddy* aBuddy) {
  if (!aBuddy || IsMe(aBuddy)) return;
  const int pos = FModel.FindTalkId(aBuddy->TalkId());
  if (pos >= 0) {
    FModel.MutableRow(pos).Picture = Picture(*aBuddy, true);
    FModel.RowChanged(pos);
  }
  FNotUpdatedStateBuddyList.Add(aBuddy->TalkId());
}

void TUserListPresenter::AddBuddy(TBuddy* aBuddy) {
  if (!aBuddy) return;
  const QString name = QString::fromStdString(aBuddy->getUserName());
  int pos = FModel.Count();
  for (int i = 0; i < FModel.Count(); ++i) {
    // The first greater text wins, so an equal name goes behind the ones already there: "Bob"
    // between "Anna" and "Carl" gets position 1. If none is greater, the row goes to the end.
    if (FModel.Row(i).Text > name) {
      pos = i;
      break;
    }
  }
  FModel.Insert(pos, MakeRow(*aBuddy, true));
}

void TUserListPresenter::doDeleteUserItem(const std::string& aTalkId) {
  FModel.Remove(FModel.FindTalkId(aTalkId));
}

void TUserListPresenter::LoadPictures(int aFirst, int aLast) {
  TBuddyMgr* mgr = Buddies();
  if (!mgr) return;
  const bool marks = FUserUIMode == tvuView || FUserUIMode == tvuEdit;
  aFirst = std::max(aFirst, 0);
  // The bound can be fixed before the loop: only pictures change here, so RowChanged finds the
  // same match as before and the set of shown rows stays as it is.
  aLast = std::min(aLast, FModel.rowCount() - 1);
  for (int row = aFirst; row <= aLast; ++row) {
    const int pos = FModel.SourcePos(row);
    TUserRow& r = FModel.MutableRow(pos);
    // Rows with a picture are skipped, so repeated calls while scrolling cost little. A picture
    // that came back empty is tried again on the next call.
    if (!r.Picture.isNull()) continue;
    TBuddy* b = mgr->getBuddyByPureTalkID(r.TalkId);
    if (!b) continue;
    r.Picture = Picture(*b, marks);
    FModel.RowChanged(pos);
  }
}

void TUserListPresenter::RequestThumbnails(int aFirst, int aLast) {
  TBuddyMgr* mgr = Buddies();
  if (!mgr) return;
  for (int row = std::max(aFirst, 0); row <= aLast && row < FModel.rowCount(); ++row)
    if (TBuddy* b = BuddyAt(row)) mgr->downloadThumbnailImg(b, pdlntNoNoti);
}

TBuddy* TUserListPresenter::BuddyAt(int aViewRow) const {
  TBuddyMgr* mgr = Buddies();
  if (!mgr || aViewRow < 0 || aViewRow >= FModel.rowCount()) return nullptr;
  // Rows keep the talk id and no pointer, so the contact is looked up at each call and is null
  // once the registry no longer has it.
  return mgr->getBuddyByPureTalkID(FModel.Row(FModel.SourcePos(aViewRow)).TalkId);
}

std::string TUserListPresenter::getUserId(int aViewRow) const {
  TBuddy* b = BuddyAt(aViewRow);
  return b ? b->FUserId : std::string();
}

void TUserListPresenter::MakeNormalChatRoom(int aViewRow) {
  TBuddy* b = BuddyAt(aViewRow);
  if (!b || !FEnv.MakeChatRoom) return;
  const std::string id = b->getTalkUserId();
  // The contact's id serves as both the room id and the only member, so the same contact leads to
  // the same room id each time.
  FEnv.MakeChatRoom(id, id, false, b->getUserName());
}

void TUserListPresenter::MakeSecretChatRoom(int aViewRow) {
  TBuddy* b = BuddyAt(aViewRow);
  if (!b || !FEnv.MakeChatRoom) return;
  // The empty room id asks for a new room, so a secret room is not looked up by the contact's id.
  FEnv.MakeChatRoom("", b->getTalkUserId(), true, b->getUserName());
}

}  // namespace talk
