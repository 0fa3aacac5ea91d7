// Recording fakes of what the rooms call: the contacts, the desktop notices,
// the chat window with its view, the publish agent and the desktop; and a
// fixture base that opens a scratch database and a registry over them.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/agents/msg_pub_agent.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "foundation/time/date_util.h"
#include "tests/core/db/db_test_util.h"
#include "tests/support/hand_pumped_invoker.h"
#include "tests/support/test_pictures.h"

namespace talk::testing {

// Stands in for what a room registry calls, so that tests can drive the registry and then read
// what it did. TChatRoomEnv carries the fakes: its pointers and callbacks lead to FakeBuddies,
// FakeNoti, FakeRoomDesktop and FakeForm, whose FakeView is bound to a room when the window is
// given one. Calls are mostly answered from maps and flags or noted in public vectors and
// counters. RoomFixture fills the env first, builds the registry from it, and destroys the
// registry before the rest.
inline TDateTime RoomDate(const char* aText) {
  return vorel::TVorelDateUtil::FullStrToDateTime(aText);
}

// Contacts held in a map by talk id, which tests may change between calls; lookups hand out
// copies, so a change shows up only at the next lookup.
class FakeBuddies : public IRoomBuddies {
 public:
  // The signed-in user is the first contact.
  explicit FakeBuddies(std::string aMyTalkId = "AB12", const std::string& aUserId = "kim@x.com",
                       const std::string& aName = "Kim")
      : MyTalkId(std::move(aMyTalkId)) {
    Add(MyTalkId, aUserId, aName);
  }
  // Adding an id again replaces the whole contact, flags included. The returned reference points
  // at the stored entry, so a test can set further flags through it, and it stays valid while
  // other contacts are added.
  TRoomBuddy& Add(const std::string& aTalkId, const std::string& aUserId,
                  const std::string& aName) {
    TRoomBuddy b;
    b.TalkId = aTalkId;
    b.UserId = aUserId;
    b.UserName = aName;
    return Buddies[aTalkId] = b;
  }
  // Throws std::out_of_range if a test has erased the signed-in user from the map.
  TRoomBuddy MyBuddy() const override { return Buddies.at(MyTalkId); }
  std::optional<TRoomBuddy> getBuddy(const std::string& aTalkId) const override {
    auto it = Buddies.find(aTalkId);
    if (it == Buddies.end()) return std::nullopt;
    return it->second;
  }
  // The list comes in ascending talk id order, the order of the map, not in the order of the Add
  // calls.
  std::vector<TRoomBuddy> getBuddyList() const override {
    std::vector<TRoomBuddy> v;
    for (const auto& [id, b] : Buddies) v.push_back(b);
    return v;
  }
  // Each contact's picture is one colour, so merged pictures can be read.
  QImage getBuddyPic(const std::string& aTalkId, int aSize) const override {
    if (!Buddies.count(aTalkId)) return DefaultPic(aSize);
    QImage img(aSize, aSize, QImage::Format_ARGB32);
    const auto h = std::hash<std::string>{}(aTalkId);
    // Red is the lowest byte of the hash and green the next one: a hash ending in 0x1234 gives red
    // 52 and green 18. Blue is fixed at 200, so no contact's colour can equal the default
    // picture's, whose blue is 3.
    img.fill(QColor(static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF), 200));
    return img;
  }
  QImage DefaultPic(int aSize) const override {
    QImage img(aSize, aSize, QImage::Format_ARGB32);
    img.fill(QColor(1, 2, 3));
    return img;
  }
  QImage RoundMask54() const override { return {}; }
  QImage EEBadge(const std::string& aTalkId, int aSize) const override {
    auto it = Buddies.find(aTalkId);
    // An empty image means no badge, both for an unknown contact and for one whose badge is not
    // visible.
    if (it == Buddies.end() || !it->second.EEBadgeVisible) return {};
    QImage img(aSize, aSize, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0));
    return img;
  }
  std::string ProfileCSS(const std::string& aTalkId) const override { return "css:" + aTalkId; }
  void downloadThumbnailImg(const std::string& aTalkId) override { Thumbnails.push_back(aTalkId); }

  std::string MyTalkId;
  std::map<std::string, TRoomBuddy> Buddies;
  std::vector<std::string> Thumbnails;
};

class FakeNoti : public IMsgNotiMgr {
 public:
  struct Notice {
    ENotiType Type;
    std::string Id, Title, Body, Link;
    bool HasPicture = false;
  };
  void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId, const std::string& aTitle,
                  const std::string& aBody, const std::string& aLinkUrl, const vorel::TDateTime&,
                  const QImage* aSenderPicture, const QImage*) override {
    // Notes only whether a sender picture was passed; the pointer itself is not kept, as the image
    // belongs to the caller.
    Added.push_back({aNotiType, aUniqueId, aTitle, aBody, aLinkUrl, aSenderPicture != nullptr});
  }
  void closeMsgNoti(const std::string& aUniqueId) override { Closed.push_back(aUniqueId); }
  std::vector<Notice> Added;
  std::vector<std::string> Closed;
};

// A chat view that records the room's events.
class FakeView : public IChatViewEvents {
 public:
  void onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) override {
    Pages.push_back({aMsgList.size(), aShowWay});
    // Ids of all pages run together in one list, in arrival order, while Pages keeps the size of
    // each page. A message without an id is noted as an empty string, so the two still add up.
    for (const auto& [d, m] : aMsgList) Shown.push_back(m.value("id", ""));
  }
  void onChatRoomMsgReadEvent(const std::string& aId, TDateTime aFrom, TDateTime aTo) override {
    Reads.push_back({aId, aFrom, aTo});
  }
  void onChatRoomMsgPubComplete(const std::string& aMsgId, TDateTime aDate,
                                EMsgStatus aStatus) override {
    PubResults.push_back({aMsgId, aDate, aStatus});
  }
  void onChatRoomFileUploadStatusEvent(const TRoomFileStatus& s) override { Uploads.push_back(s); }
  void onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& s) override {
    Downloads.push_back(s);
  }
  void onChatRoomMoreUnreadMsgEvent(bool aMore) override { More.push_back(aMore); }
  void onChatRoomAssignSecretKey(bool) override { ++KeyAssigned; }
  void OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay) override {
    Manual.push_back(aJsonMsg);
  }
  void onChatRoomTalkUserInOutEvent(const std::string& aTalkId, bool aIsAdd) override {
    // One string holds direction and id: CD34 joining is "+CD34", leaving is "-CD34".
    InOut.push_back((aIsAdd ? "+" : "-") + aTalkId);
  }
  void OnChatRoomUpdateBudyProfile(const TRoomBuddy& aBuddy) override {
    Profiles.push_back(aBuddy.TalkId);
  }
  void OnChatRoomTitleUpdateEvent(TChatRoom&) override { ++Titles; }

  struct Page {
    size_t Count;
    EShowWay Way;
  };
  struct Read {
    std::string Id;
    TDateTime From, To;
  };
  struct PubResult {
    std::string MsgId;
    TDateTime Date;
    EMsgStatus Status;
  };
  std::vector<Page> Pages;
  std::vector<std::string> Shown;
  std::vector<Read> Reads;
  std::vector<PubResult> PubResults;
  std::vector<TRoomFileStatus> Uploads, Downloads;
  std::vector<bool> More;
  int KeyAssigned = 0;
  std::vector<TJson> Manual;
  std::vector<std::string> InOut;
  std::vector<std::string> Profiles;
  int Titles = 0;
};

// A chat window: binds its view to the room it is given.
class FakeForm : public IChatForm {
 public:
  FakeForm(std::string aRoomId, ERoomType aType) : RoomId(std::move(aRoomId)), Type(aType) {}
  // The view is a member of this window, while the room is shared and may live longer; unbinding
  // keeps the room from sending events to a destroyed view.
  ~FakeForm() override {
    if (FRoom) UnbindChatViewEvents(*FRoom);
  }
  void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override {
    // The old room has to be unbound before FRoom is overwritten, since afterwards this window no
    // longer knows it. A null room just leaves the view unbound.
    if (FRoom) UnbindChatViewEvents(*FRoom);
    FRoom = std::move(aChatRoom);
    if (FRoom) BindChatViewEvents(*FRoom, View);
    ++SetRoomCalls;
  }
  std::shared_ptr<TChatRoom> getChatRoom() const override { return FRoom; }
  void ShowForm() override { ++Shown; }
  void ShowByNotiClicked() override { ++NotiShown; }
  bool Active() const override { return IsActive; }
  void doMsgSend(const std::string& aText, bool aIsFile) override {
    Sent.push_back((aIsFile ? "file:" : "text:") + aText);
  }
  void doEmoticonSend(const TJson& aEmoticon) override {
    Sent.push_back("emo:" + aEmoticon.dump());
  }
  void ReserveForwardAttachMsg(const std::string& aFilePath) override {
    Reserved.push_back("file:" + aFilePath);
  }
  void ReserveForwardTextMsg(const std::string& aText) override {
    Reserved.push_back("text:" + aText);
  }
  void ReserveForwardEmoticonMsg(TJson aEmoticon) override {
    Reserved.push_back("emo:" + aEmoticon.dump());
  }
  void updateDomainPolicy() override { ++Policies; }
  // Only counted; the object stays alive as long as someone holds its shared pointer.
  void Release() override { ++Released; }
  // The user closes the window: it goes and tells the registry.
  void Close() {
    // Runs a copy of the callback, so that the function being executed survives even if the
    // handler clears or replaces the member.
    auto destroy = FOnChatRoomDestroy;
    if (destroy) destroy(RoomId);
  }

  std::string RoomId;
  ERoomType Type;
  FakeView View;
  std::shared_ptr<TChatRoom> FRoom;
  bool IsActive = false;
  int SetRoomCalls = 0, Shown = 0, NotiShown = 0, Policies = 0, Released = 0;
  std::vector<std::string> Sent, Reserved;
};

// The desktop, recorded; questions are answered with answerYes.
class FakeRoomDesktop : public IRoomDesktop {
 public:
  bool OpenFile(const std::string& aPath) override {
    opened.push_back(aPath);
    return true;
  }
  void OpenStore(const std::string& aFolder, const std::string& aFileName) override {
    storeOpened.push_back(aFolder + "|" + aFileName);
  }
  void SetClipboardText(const std::string& aText) override { clipboard.push_back(aText); }
  void ShowMessage(const std::string& aText) override { messages.push_back(aText); }
  // The question is recorded before it is answered. A test of the refusing path sets answerYes to
  // false before triggering the action.
  bool AskYesNo(const std::string& aText) override {
    questions.push_back(aText);
    return answerYes;
  }
  std::vector<std::string> opened, storeOpened, clipboard, messages, questions;
  bool answerYes = true;
};

// What a registry requires and a test does not look at: the recorded
// desktop and a 30 MiB upload limit.
inline void GiveRequired(TChatRoomEnv& aEnv, FakeRoomDesktop& aDesktop) {
  aEnv.Desktop = &aDesktop;
  aEnv.Art = &TestPictures();
  // 30 shifted left by 20 bits is 31,457,280 bytes. The int64_t type makes the shift happen in 64
  // bits.
  aEnv.FileUploadLimitBytes = [] { return int64_t{30} << 20; };
}

// The registry over a scratch database with every collaborator faked.
class RoomFixture : public ::testing::Test {
 protected:
  RoomFixture() : dir(DbAccount{.TalkId = "AB12", .UUID = "uuid-1", .UserId = "kim@x.com"}) {}

  void SetUp() override {
    ASSERT_TRUE(dir.Open());
    buddies.Add("CD34", "lee@x.com", "Lee");
    buddies.Add("EF56", "park@x.com", "Park");
    buddies.Add("GH78", "choi@x.com", "Choi");
    // The reference leads into the contact map, so the flags set on the next line change the
    // stored contact.
    TRoomBuddy& memo = buddies.Add("0001", "memo@x.com", "Memo");
    memo.IsBot = memo.IsMemoBot = true;
    env.Db = dir.db.get();
    env.Buddies = &buddies;
    env.Noti = &noti;
    env.STID = "ST-1";
    env.SessKey = "sesskey-16chars!";
    env.DeviceUUID = "uuid-1";
    env.TalkHost = "127.0.0.1";
    env.FileStorePath = dir.Path() + "store/";
    env.AppSettingPath = dir.Path() + "settings/";
    env.Publish = [this](std::unique_ptr<TAgtReqData> aReq) {
      // The whole request is kept, not just its JSON, so that PubData can look at the concrete
      // request type later.
      published.push_back(std::move(aReq));
    };
    env.DownloadFile = [this](const TRoomFileDownload& aReq) {
      downloads.push_back(aReq);
      return true;
    };
    env.GetRoomTitle = [this](const std::string& aId) {
      auto it = titles.find(aId);
      // A room without a stored title reads as an empty string; find is used so that asking does
      // not create an entry.
      return it == titles.end() ? std::string() : it->second;
    };
    env.UpdateRoomTitle = [this](const std::string& aId, const std::string& aTitle) {
      titles[aId] = aTitle;
    };
    GiveRequired(env, desktop);
    env.MakeChatForm = [this](const std::string& aRoomId, ERoomType aType) {
      auto form = std::make_shared<FakeForm>(aRoomId, aType);
      forms.push_back(form);
      return form;
    };
    // The GUI suites bring Qt's main thread; the others pump one by hand.
    if (!vorel::HasMainThread()) handPumped.emplace();
    mgr = std::make_unique<TChatRoomMgr>(env);
  }
  // Members declared after mgr, such as published, desktop and forms, would otherwise be destroyed
  // before it while env still refers to them.
  void TearDown() override { mgr.reset(); }

  // Runs the deferred work (room exits) as the main thread would.
  void RunPosted() {
    // Does nothing when a main thread already existed; posted work then waits for that thread's
    // own loop.
    if (handPumped) handPumped->PumpAll();
  }
  static TSimpleUserList Users(std::initializer_list<std::pair<const char*, const char*>> aUsers) {
    TSimpleUserList list;
    // Built by push_back because the list owns its users through unique_ptr, which cannot be
    // copied out of a braced list.
    for (const auto& [id, name] : aUsers) list.push_back(std::make_unique<TSimpleUser>(id, name));
    return list;
  }
  // The JSON of the n-th published request.
  const TJson& Pub(size_t n) const { return published.at(n)->FRequestJson; }
  TMsgPubAgtReqData* PubData(size_t n) const {
    // Gives null when the n-th request is of another type, and at() throws when there is no n-th
    // request.
    return dynamic_cast<TMsgPubAgtReqData*>(published.at(n).get());
  }
  // A stored message of someone else in a room.
  TJson Incoming(const std::string& aRoomId, const std::string& aId, const std::string& aFrom,
                 const std::string& aDate, const std::string& aScmd = "wr") {
    // The sender's stid ST-9 differs from the fixture's ST-1, and the body follows from the id: id
    // M1 gives "hi M1".
    return {{"mcmd", "imsg"},      {"id", aId},
            {"from", aFrom},       {"fromn", "Lee"},
            {"stid", "ST-9"},      {"to", "AB12#kim@x.com"},
            {"ton", "Kim"},        {"ver", 2},
            {"scmd", aScmd},       {"type", "TEXT"},
            {"body", "hi " + aId}, {"rcnt", 1},
            {"rmid", aRoomId},     {"date", aDate}};
  }
  FakeForm* Form(const std::string& aRoomId) {
    // The cast holds because MakeChatForm above creates nothing but FakeForm. A room without a
    // window gives null.
    return static_cast<FakeForm*>(mgr->getChatRoomForm(aRoomId).get());
  }

  ScratchDb dir;
  FakeBuddies buddies;
  FakeNoti noti;
  TChatRoomEnv env;
  std::unique_ptr<TChatRoomMgr> mgr;
  std::vector<std::unique_ptr<TAgtReqData>> published;
  std::vector<TRoomFileDownload> downloads;
  std::map<std::string, std::string> titles;
  FakeRoomDesktop desktop;
  // Shorthands for the desktop's own vectors, not copies. They must stay declared after desktop,
  // which they are bound to during construction.
  std::vector<std::string>&opened = desktop.opened, &storeOpened = desktop.storeOpened,
  &clipboard = desktop.clipboard, &messages = desktop.messages, &questions = desktop.questions;
  bool& answerYes = desktop.answerYes;
  std::vector<std::shared_ptr<FakeForm>> forms;
  std::optional<vorel::THandPumpedInvoker> handPumped;
};

// Full user ids have the form talk id, '#', user id; these match the contacts added in SetUp, and
// kKim is the signed-in account.
inline constexpr const char* kLee = "CD34#lee@x.com";
inline constexpr const char* kPark = "EF56#park@x.com";
inline constexpr const char* kChoi = "GH78#choi@x.com";
inline constexpr const char* kKim = "AB12#kim@x.com";

}  // namespace talk::testing
