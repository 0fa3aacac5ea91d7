// Sending from a room: what is stored, what is published and how the
// results come back; invitations, exits and forced exits.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/foundation/test_support.h"

namespace talk::testing {
namespace {

// Sends made here end up in `published` in order, and a test plays the server's part by calling
// Result with a request's index. Until then a sent message stays in the state msTrySend.
class ChatRoomSend : public RoomFixture {
 protected:
  // The directory path is joined to "src/" without a separator, so it has to end in one. The
  // stream is a temporary that closes at the end of its statement, so the file is complete before
  // the path is returned. Binary mode keeps the size on disk equal to aBytes.size().
  std::string WriteFile(const std::string& aName, const std::string& aBytes) {
    std::filesystem::create_directories(dir.Path() + "src");
    const std::string path = dir.Path() + "src/" + aName;
    std::ofstream(path, std::ios::binary) << aBytes;
    return path;
  }
  std::string WritePicture(const std::string& aName) {
    std::filesystem::create_directories(dir.Path() + "src");
    const std::string path = dir.Path() + "src/" + aName;
    // A real, decodable image, because a picture that yields no thumbnail is sent as a plain file
    // instead.
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(QColor(10, 120, 200));
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    return path;
  }
  int StoredState(const std::string& aMsgId) {
    // The id goes into the SQL text unescaped, so it must hold no quote. Naming the state column
    // `n` lets CountRows return the state itself instead of a number of rows.
    return static_cast<int>(CountRows(
        *dir.db, "select tm_msgstate as n from talkmsg where tm_msgid = '" + aMsgId + "'"));
  }
  // The publish agent's result for the n-th published request.
  void Result(size_t n, bool aOk, const char* aDate = "2024-03-01 10:00:00.000") {
    // `at` throws when fewer than n + 1 requests were published, so a missing send fails the test
    // here.
    TMsgPubAgtStatus st(published.at(n).get());
    st.FWorkResult = aOk;
    st.FWorkErrMsg = aOk ? "" : "Msg Publish Failed.";
    if (aOk) {
      st.FPubDate = RoomDate(aDate);
      // A copy, so the published request keeps the date it was sent with. On failure this step is
      // skipped and the message never receives a server date.
      TJson sent = Pub(n);
      TVorelJson::Replace(sent, "date", aDate);
      mgr->MsgPublishingUpdate(sent);  // as the worker does before the result
    }
    mgr->MsgPubComplete(st);
  }
};

// In a one-to-one room the room id is the other person's id. The published copy must therefore
// carry the sender's id as "rmid", while the local row stays under the peer's.
TEST_F(ChatRoomSend, ATextIsStoredAsTrySendAndPublishedEncryptedWithTheSendersRoomId) {
  auto room = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  int rowUpdates = 0;
  mgr->FOnChatRoomModEvent = [&](TChatRoom&) { ++rowUpdates; };
  std::optional<TJson> shown;
  // Blank text is dropped without a trace: nothing is shown, and the counts below stay at one
  // request and one row update.
  room->trySendMsg("  ", shown, false);
  EXPECT_FALSE(shown);
  room->trySendMsg("hello <b>Lee</b>", shown, false);
  ASSERT_TRUE(shown);
  ASSERT_EQ(published.size(), 1u);
  const TJson& pub = Pub(0);
  const std::string id = pub.value("id", "");
  EXPECT_EQ(pub.value("scmd", ""), "wr");
  EXPECT_EQ(pub.value("type", ""), "TEXT");
  EXPECT_EQ(pub.value("from", ""), kKim);
  EXPECT_EQ(pub.value("to", ""), kLee);
  EXPECT_EQ(pub.value("ton", ""), "Lee");
  EXPECT_EQ(pub.value("stid", ""), "ST-1");
  EXPECT_EQ(pub.value("bcrp", 0), 1);
  EXPECT_EQ(pub.value("rmid", ""), kKim);  // the receiver files it under its sender
  // The plain text travels in "pmsg" here, while "body" holds the same text encrypted and needs
  // DecryptJsonBodyField to be read.
  EXPECT_EQ(pub.value("pmsg", ""), "hello <b>Lee</b>");
  EXPECT_NE(pub.value("body", ""), "hello <b>Lee</b>");
  EXPECT_EQ(DecryptJsonBodyField(pub, ""), "hello <b>Lee</b>");
  // The caller gets the same JSON that was published, encrypted body included.
  EXPECT_EQ(*shown, pub);
  EXPECT_TRUE(PubData(0)->FAttachFilePath.empty());
  // Stored under the peer's id, waiting.
  auto stored = dir.db->getMsgByMsgId(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value("rmid", ""), kLee);
  EXPECT_EQ(StoredState(id), msTrySend);
  EXPECT_EQ(room->RecentMsg(), "hello <b>Lee</b>");
  EXPECT_EQ(rowUpdates, 1);

  // Sent: the worker's update and the result.
  FakeView view;
  // Bound only after the send, so PubResults holds nothing but the outcome delivered by Result
  // below.
  BindChatViewEvents(*room, view);
  Result(0, true);
  EXPECT_EQ(StoredState(id), msSendOK);
  ASSERT_EQ(view.PubResults.size(), 1u);
  EXPECT_EQ(view.PubResults[0].Status, msSendOK);
  EXPECT_EQ(view.PubResults[0].Date, RoomDate("2024-03-01 10:00:00.000"));
  // The view is a local that the bound events write to, so it is unbound before it goes out of
  // scope. The other tests that bind a view do the same.
  UnbindChatViewEvents(*room);
}

// A secret room's body has two layers. Without the room key the outer one comes off and leaves
// cipher text, so the first decryption must differ from the text. Unlike the one-to-one case,
// "rmid" is the room's own id.
TEST_F(ChatRoomSend, ASecretRoomsBodyNeedsTheRoomKey) {
  auto room = mgr->addChatRoom("SM$AB12x", Users({{kLee, "Lee"}}), true, true);
  room->setSecretKey("SecretRoomKey016");
  std::optional<TJson> shown;
  room->trySendMsg("secret text", shown, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(Pub(0).value("rmid", ""), "SM$AB12x");
  EXPECT_NE(DecryptJsonBodyField(Pub(0), ""), "secret text");
  EXPECT_EQ(DecryptJsonBodyField(Pub(0), "SecretRoomKey016"), "secret text");
  EXPECT_EQ(room->RecentMsg(), "secret text");
}

// At the debug level the log names what was sent by id; neither the body
// nor the session id reaches it, in any kind of room.
TEST_F(ChatRoomSend, TheLogNeverHoldsBodiesOrTheSessionId) {
  // The log gets a directory of its own, so the search below reads only what these sends wrote.
  vorel::test::TestDir logs("room_send_log");
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolDebug);
  // The bodies are unusual strings, so finding one in the log can only mean that the body itself
  // was written.
  struct Case {
    const char* roomId;
    bool secret;
    const char* body;
  };
  std::vector<std::string> ids;
  for (const Case& c :
       {Case{kLee, false, "plain-body-71c3"}, Case{"SM$AB12y", true, "secret-body-5e0a"}}) {
    auto room = mgr->addChatRoom(c.roomId, Users({{kLee, "Lee"}}), c.secret, true);
    if (c.secret) room->setSecretKey("SecretRoomKey016");
    std::optional<TJson> shown;
    room->trySendMsg(c.body, shown, false);
    ASSERT_TRUE(shown);
    ids.push_back(shown->value("id", ""));
  }
  // The logger is shut down before its files are read, so the search does not run against a log
  // still being written.
  vorel::DeinitLogger();
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  // This also proves that the debug lines were written. Without it the search for secrets would
  // pass on an empty log.
  for (const std::string& id : ids)
    EXPECT_NE(all.find(".trySendMsg / Json : id " + id), std::string::npos);
  // "ST-1" is the session id, the value that published messages carry as "stid".
  for (const char* secret : {"plain-body-71c3", "secret-body-5e0a", "ST-1"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The file content decides the type, not the name alone: broken.jpg holds text and goes out as
// "BIN". Empty and missing files send nothing.
TEST_F(ChatRoomSend, FilesAndPicturesCarryTheirAttachmentAndUploadPath) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  const std::string doc = WriteFile("report.pdf", std::string(1000, 'x'));
  const std::string pic = WritePicture("photo.png");
  const std::string fakePic = WriteFile("broken.jpg", "not a picture at all");
  const std::string empty = WriteFile("empty.txt", "");

  struct Case {
    std::string Path;
    const char* Type;  // nullptr: nothing sent
  } cases[] = {{doc, "BIN"},
               {pic, "IMG"},
               {fakePic, "BIN"},  // no thumbnail: sent as a file
               {empty, nullptr},
               {dir.Path() + "src/missing.doc", nullptr}};
  for (const Case& c : cases) {
    // The number of requests so far is also the index of the next one. Skipped cases publish
    // nothing, so Pub(before) is the request of the current case.
    const size_t before = published.size();
    std::optional<TJson> shown;
    room->trySendMsg(c.Path, shown, true);
    if (!c.Type) {
      EXPECT_FALSE(shown) << c.Path;
      EXPECT_EQ(published.size(), before) << c.Path;
      continue;
    }
    ASSERT_TRUE(shown) << c.Path;
    const TJson& pub = Pub(before);
    // The part after the last slash, so ".../src/report.pdf" gives "report.pdf". Only this name is
    // published, and the full path stays in FAttachFilePath for the upload.
    const std::string name = c.Path.substr(c.Path.rfind('/') + 1);
    EXPECT_EQ(pub.value("type", ""), c.Type);
    EXPECT_EQ(pub.value("attach", ""), name);
    EXPECT_EQ(pub.value("attachsz", int64_t{0}),
              static_cast<int64_t>(std::filesystem::file_size(c.Path)));
    EXPECT_EQ(pub.value("pmsg", ""), name);
    EXPECT_EQ(PubData(before)->FAttachFilePath, c.Path);
    const std::string body = DecryptJsonBodyField(pub, "");
    // A picture's body is a JPEG data URL even though the source is a PNG. Searching backwards
    // from position 0 can match only at the start, which makes rfind a prefix test.
    if (std::string(c.Type) == "IMG")
      EXPECT_EQ(body.rfind("data:image/jpg;base64,", 0), 0u);
    else
      EXPECT_EQ(body, name);
    EXPECT_EQ(StoredState(pub.value("id", "")), msTrySend);
  }
  // The two cases after broken.jpg sent nothing, so it is still the room's latest message.
  EXPECT_EQ(room->RecentMsg(), "\xED\x8C\x8C\xEC\x9D\xBC : broken.jpg");
}

TEST_F(ChatRoomSend, EmoticonsAreSentWithTheirObjectAndBadOnesAreReported) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  std::optional<TJson> shown;
  room->trySendEmoticon("not json", shown);
  // Valid JSON but without "desc". The accepted call below differs only in having it, so the
  // missing field is what gets this one refused.
  room->trySendEmoticon(R"({"dir":"a","name":"b.png"})", shown);
  EXPECT_FALSE(shown);
  // One report for each refused input. The second one quotes the offending JSON, which is what the
  // opening brace after "emoticonid : " checks.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].find("emoticonid : {"), std::string::npos);
  room->trySendEmoticon(R"({"dir":"a","name":"b.png","desc":"smile"})", shown);
  ASSERT_TRUE(shown);
  const TJson& pub = Pub(0);
  EXPECT_EQ(pub.value("type", ""), "EMOTICON");
  EXPECT_EQ(pub["emoticon"].value("desc", ""), "smile");
  // The body is a fixed label followed by the description, while "pmsg" holds the label alone.
  EXPECT_EQ(DecryptJsonBodyField(pub, ""),
            "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98 : smile");
  EXPECT_EQ(pub.value("pmsg", ""), "\xEC\x9D\xB4\xEB\xAA\xA8\xED\x8B\xB0\xEC\xBD\x98");
}

// A retry does not reuse the failed row. It stores and publishes the text under a new id and
// deletes the old message, so an id kept from before the retry no longer finds anything.
TEST_F(ChatRoomSend, AFailedMessageIsMarkedAndItsRetryIsANewMessage) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  FakeView view;
  BindChatViewEvents(*room, view);
  std::optional<TJson> shown;
  room->trySendMsg("try me", shown, false);
  const std::string first = Pub(0).value("id", "");
  Result(0, false);
  EXPECT_EQ(StoredState(first), msSendFail);
  ASSERT_EQ(view.PubResults.size(), 1u);
  EXPECT_EQ(view.PubResults[0].Status, msSendFail);

  std::optional<TJson> again = room->tryMsgRetry(first);
  ASSERT_TRUE(again);
  const std::string second = again->value("id", "");
  EXPECT_NE(second, first);
  EXPECT_FALSE(dir.db->getMsgByMsgId(first));
  EXPECT_EQ(StoredState(second), msTrySend);
  // The retry is the second request, hence index 1. Its body is readable under the new id, from
  // which the body key is derived.
  EXPECT_EQ(DecryptJsonBodyField(Pub(1), ""), "try me");
  // An unknown id gives an empty result instead of a message.
  EXPECT_FALSE(room->tryMsgRetry("nope"));
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomSend, RetryingAFileWhoseUploadFailedUploadsItAgain) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  const std::string doc = WriteFile("plan.txt", "the plan");
  std::optional<TJson> shown;
  room->trySendMsg(doc, shown, true);
  const std::string first = Pub(0).value("id", "");
  Result(0, false);  // "File upload failed."
  std::optional<TJson> again = room->tryMsgRetry(first);
  ASSERT_TRUE(again);
  ASSERT_EQ(published.size(), 2u);
  // The retry needs the full source path again, not just the attachment name, because the file is
  // read from there for the new upload.
  EXPECT_EQ(PubData(1)->FAttachFilePath, doc);
  EXPECT_EQ(Pub(1).value("attach", ""), "plan.txt");
  // Gone from the source: nothing to send.
  std::filesystem::remove(doc);
  EXPECT_FALSE(room->tryMsgRetry(again->value("id", "")));
}

TEST_F(ChatRoomSend, InvitedMembersGetTheServersDateAsTheirReadMark) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  std::optional<TJson> shown;
  // Both commas and semicolons separate ids. AB12 is the user and CD34 is already a member, so of
  // these entries only EF56 and GH78 become invitations.
  room->AddUserFromUI("EF56,GH78;0001;AB12;CD34;NOPE", shown);
  ASSERT_TRUE(shown);
  ASSERT_EQ(published.size(), 1u);
  const TJson& pub = Pub(0);
  EXPECT_EQ(pub.value("scmd", ""), "iv");
  // The body lists only the newcomers, while "to" also includes the member who was already there.
  EXPECT_EQ(pub.value("body", ""), std::string(kPark) + ";" + kChoi);
  EXPECT_EQ(pub.value("to", ""), std::string(kLee) + ";" + kPark + ";" + kChoi);
  const std::string ment =
      "Kim\xEB\x8B\x98\xEC\x9D\xB4 Park, Choi\xEB\x8B\x98\xEC\x9D\x84 \xEC\xB4\x88\xEB\x8C\x80"
      "\xED\x95\x98\xEC\x98\x80\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.";
  // The published body is a list of ids, but the sender sees and stores a readable sentence with
  // names instead.
  EXPECT_EQ(shown->value("body", ""), ment);
  EXPECT_EQ(dir.db->getMsgByMsgId(pub.value("id", ""))->value("body", ""), ment);
  // The newcomer joins before the server has answered, so the read mark holds a placeholder until
  // Result supplies the real date.
  EXPECT_EQ(room->getTalkUser("EF56")->MsgReadDateTo(), TChatRoom::PlaceholderInviteDate());
  Result(0, true, "2024-05-05 12:00:00.000");
  EXPECT_EQ(room->getTalkUser("EF56")->MsgReadDateTo(), RoomDate("2024-05-05 12:00:00.000"));
  // Dates count in days, so 1.0 / MSecsPerDay is one millisecond and the range starts at
  // 11:59:59.999.
  EXPECT_EQ(room->getTalkUser("GH78")->MsgReadDateFrom(),
            RoomDate("2024-05-05 12:00:00.000") - 1.0 / vorel::MSecsPerDay);
  EXPECT_EQ(dir.db->getOtherMsgReadDate("RM$g", kPark), RoomDate("2024-05-05 12:00:00.000"));
  // The member who was there before is not given the invitation's date. Memory and database still
  // agree on the old mark.
  EXPECT_EQ(room->getTalkUser("CD34")->MsgReadDateTo(), dir.db->getOtherMsgReadDate("RM$g", kLee));

  // Nobody new: no invitation.
  shown.reset();
  room->AddUserFromUI("CD34;EF56;0001", shown);
  EXPECT_FALSE(shown);
  EXPECT_EQ(published.size(), 1u);
}

// The member is added before the result is known, so a failure has to take back the member in
// memory, the stored room's users and the invitation message. The view still hears of the failure.
TEST_F(ChatRoomSend, AFailedInvitationIsReportedAndUndone) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  FakeView view;
  BindChatViewEvents(*room, view);
  std::optional<TJson> shown;
  room->AddUserFromUI("EF56", shown);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(room->TalkIDExists("EF56"));
  Result(0, false);
  EXPECT_FALSE(room->TalkIDExists("EF56"));
  EXPECT_EQ(room->TalkUserIdList(), kLee);
  EXPECT_EQ(dir.db->getChatRoomInfoWithRoomID("RM$g")->RoomUsers, kLee);
  EXPECT_FALSE(dir.db->getMsgByMsgId(shown->value("id", "")));
  EXPECT_EQ(messages.size(), 1u);
  ASSERT_EQ(view.PubResults.size(), 1u);
  EXPECT_EQ(view.PubResults[0].Status, msSendFail);
  UnbindChatViewEvents(*room);
}

TEST_F(ChatRoomSend, AddingUsersToAOneToOneRoomOpensAGroupRoom) {
  auto one = mgr->addChatRoom(kLee, Users({{kLee, "Lee"}}), false, true);
  std::optional<TJson> shown;
  one->AddUserFromUI("EF56", shown);
  ASSERT_TRUE(shown);
  ASSERT_EQ(forms.size(), 1u);
  auto group = forms[0]->getChatRoom();
  EXPECT_EQ(group->GetChatRoomType(), rtGroup);
  EXPECT_EQ(Pub(0).value("rmid", ""), group->RoomId());
  // For the new room both people are newcomers, so the body names Lee as well as Park.
  EXPECT_EQ(Pub(0).value("body", ""), std::string(kLee) + ";" + kPark);
  // Again with the same users: that room opens, nothing is sent.
  shown.reset();
  one->AddUserFromUI("EF56", shown);
  EXPECT_FALSE(shown);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(forms[0]->NotiShown, 1);
}

TEST_F(ChatRoomSend, LeavingWaitsForTheServerAndAFailureKeepsTheRoom) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  // No stored message: nothing to announce, the room goes.
  room->tryExit();
  EXPECT_TRUE(published.empty());
  // The room's removal is checked after the posted work has run, here and after each result below.
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom("RM$g"));

  room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  // With a message stored, the exit is announced to the other member and the room has to wait for
  // the answer.
  dir.db->insertTalkMsg("RM$g", Incoming("RM$g", "L1", kLee, "2024-03-01 10:00:00.000"), msSendOK);
  room->tryExit();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("scmd", ""), "ex");
  EXPECT_EQ(Pub(0).value("to", ""), kLee);
  Result(0, false);
  RunPosted();
  EXPECT_TRUE(mgr->getChatRoom("RM$g"));
  EXPECT_EQ(messages.size(), 1u);
  // A failed exit must not block another try. This one is the second request, so its result has
  // index 1.
  room->tryExit();
  Result(1, true);
  RunPosted();
  EXPECT_FALSE(mgr->getChatRoom("RM$g"));
}

TEST_F(ChatRoomSend, ForcedExitIsAskedOnlyOfARoomWithMessages) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
  room->tryForceExit("EF56", "park@x.com", "Park");
  EXPECT_TRUE(published.empty());
  dir.db->insertTalkMsg("RM$g", Incoming("RM$g", "L1", kLee, "2024-03-01 10:00:00.000"), msSendOK);
  room->tryForceExit("EF56", "park@x.com", "Park");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(Pub(0).value("scmd", ""), "fx");
  EXPECT_TRUE(room->TalkIDExists("EF56"));  // until the server's exit arrives
  auto vm = mgr->addChatRoom("VM$g", Users({{kLee, "Lee"}}), false, true);
  // The message rules out the empty room as the reason, so the unchanged count shows that this
  // room does not send the request even when it has messages.
  dir.db->insertTalkMsg("VM$g", Incoming("VM$g", "V1", kLee, "2024-03-01 10:00:00.000"), msSendOK);
  vm->tryForceExit("CD34", "lee@x.com", "Lee");
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(ChatRoomSend, AReadMarksResultFixesTheConfirmedDate) {
  auto room = mgr->addChatRoom("RM$g", Users({{kLee, "Lee"}}), false, true);
  // The marked date and the server's date differ by five seconds on purpose. The date confirmed is
  // the one that was marked, 10:00:00, not the time at which the mark was published.
  room->sendMsgReadDate(RoomDate("2024-03-01 10:00:00.000"));
  Result(0, true, "2024-03-01 10:00:05.000");
  EXPECT_EQ(dir.db->getUnreadMsgDate("RM$g"), RoomDate("2024-03-01 10:00:00.000"));
}

}  // namespace
}  // namespace talk::testing
