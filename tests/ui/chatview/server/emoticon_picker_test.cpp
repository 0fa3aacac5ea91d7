// The emoticon picker of the talk view, over a room whose registry holds the
// emoticon list fetched from the loopback talk server: the picker lists the
// emoticons with their pictures; a click previews one in the page and the
// send button, the page's confirm and a double click send it, the page's
// cancel drops it; Esc closes the open picker before it closes the window;
// a typed "+" or "-" outside the message box zooms, the pad's keys only with
// Ctrl in the page.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <utility>

#include "core/rooms/emoticon.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/peer_process.h"
#include "tests/ui/chatpage/chat_page_support.h"
#include "tests/ui/widget_find.h"
#include "ui/chat/msg_input.h"
#include "ui/chatpage/web_browser.h"
#include "ui/chatview/chat_view_talk.h"

namespace talk::testing {
namespace {

class EmoticonPicker : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    gTalkViewDesktop() = {};
    server = vorel::test::StartPeerOnLoopback(
        TALK_SERVER_PATH,
        [](const std::string& aAddr) {
          return std::vector<std::string>{"--address", aAddr, "--emoticons", EMOTICON_DIR};
        },
        addr);
    ASSERT_TRUE(server);
    list = std::make_unique<TEmoticonList>(addr, dir.Path() + "emoticons/");
    list->doEmoticonSync();
    env.Emoticons = list.get();

    window = std::make_unique<QWidget>();
    window->resize(420, 640);
    auto* layout = new QVBoxLayout(window.get());
    auto browser = std::make_unique<test::TRecordingBrowser>();
    recorded = browser.get();
    view = new TFrameChatViewTalk(window.get(), std::move(browser));
    layout->addWidget(view);
    view->OnChatViewClose = [this] { ++closes; };
    window->show();
    room =
        mgr->addChatRoom("RM$AB1220241214", Users({{kLee, "Lee"}, {kPark, "Park"}}), false, true);
    view->setChatRoom(room);
  }
  void TearDown() override {
    if (view) {
      view->setChatRoom(nullptr);
      view->Deinit();
    }
    window.reset();
    env.Emoticons = nullptr;
    gTalkViewDesktop() = {};
    RoomFixture::TearDown();
  }
  int Previews() const {
    int n = 0;
    for (const auto& s : recorded->Scripts) n += s.find("showEmoticonPreview") != std::string::npos;
    return n;
  }
  std::vector<std::string> SentEmoticons() const {
    std::vector<std::string> out;
    for (const auto& p : published)
      if (p->FRequestJson.value("type", "") == "EMOTICON")
        out.push_back(p->FRequestJson["emoticon"].value("name", ""));
    return out;
  }
  void Key(int aKey, Qt::KeyboardModifiers aMods, const QString& aText = {}) {
    QKeyEvent e(QEvent::KeyPress, aKey, aMods, aText);
    view->FrameKeyDown(&e);
  }
  static void Click(QWidget* aWidget, bool aDouble) {
    const QPointF at(aWidget->width() / 2.0, aWidget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, aWidget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(aWidget, &press);
    if (aDouble) {
      QMouseEvent dbl(QEvent::MouseButtonDblClick, at, aWidget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(aWidget, &dbl);
    }
  }

  std::string addr;
  std::unique_ptr<vorel::test::PeerProcess> server;
  std::unique_ptr<TEmoticonList> list;
  std::unique_ptr<QWidget> window;
  TFrameChatViewTalk* view = nullptr;
  test::TRecordingBrowser* recorded = nullptr;
  std::shared_ptr<TChatRoom> room;
  int closes = 0;
};

TEST_F(EmoticonPicker, PreviewsSendsAndClosesBeforeTheWindow) {
  ASSERT_EQ(list->FEmoticonList().size(), 3u);
  EXPECT_FALSE(view->EmoticonPickerOpen());
  talk::testing::FindOne<TFrmMsgInput>(*view)->btEmoticon->click();
  ASSERT_TRUE(view->EmoticonPickerOpen());
  // Every emoticon with its 32-pixel picture, keyed by directory and name.
  // A screen reader names each by its description.
  for (const auto& [key, desc] :
       {std::pair{"basicsmile.png", "smile"}, std::pair{"basicwink.png", "wink"},
        std::pair{"shapesheart.png", "heart"}}) {
    QLabel* img = view->EmoticonImage(key);
    ASSERT_NE(img, nullptr) << key;
    EXPECT_EQ(img->accessibleName().toStdString(), desc);
    EXPECT_FALSE(img->pixmap().isNull()) << key;
    EXPECT_LE(std::max(img->pixmap().width(), img->pixmap().height()), 32) << key;
  }
  // On the accessibility bus the picker is named and holds the named tiles.
  QAccessibleInterface* picker =
      QAccessible::queryAccessibleInterface(view->EmoticonImage("basicsmile.png")->parentWidget());
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->text(QAccessible::Name).isEmpty());
  int named = 0;
  for (int i = 0; i < picker->childCount(); ++i)
    if (QAccessibleInterface* tile = picker->child(i);
        tile && !tile->text(QAccessible::Name).isEmpty())
      ++named;
  EXPECT_EQ(named, 3);

  // Esc closes the picker first, the window only then.
  Key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(view->EmoticonPickerOpen());
  EXPECT_EQ(closes, 0);
  Key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(closes, 1);

  // A click previews; the send button (an empty text) sends the preview.
  view->ShowEmoticonPicker();
  Click(view->EmoticonImage("basicsmile.png"), false);
  EXPECT_EQ(Previews(), 1);
  {
    // The preview (74 pixels high in the page) shows the emoticon's own
    // 120-pixel picture, not the 32-pixel tile scaled up.
    const std::string& script = recorded->Scripts.back();
    const std::string head = "data:image/png;base64,";
    const size_t from = script.find(head);
    ASSERT_NE(from, std::string::npos) << script.substr(0, 80);
    const size_t to = script.find('\'', from);
    QImage shown;
    shown.loadFromData(QByteArray::fromBase64(
        QByteArray::fromStdString(script.substr(from + head.size(), to - from - head.size()))));
    EXPECT_EQ(shown.height(), 120);
  }
  EXPECT_TRUE(view->IsEmoticonAvailable());
  EXPECT_TRUE(SentEmoticons().empty());
  talk::testing::FindOne<TFrmMsgInput>(*view)->SendInputTextMsg();
  EXPECT_EQ(SentEmoticons(), std::vector<std::string>{"smile.png"});
  EXPECT_FALSE(view->IsEmoticonAvailable());

  // A double click sends at once; the page's cancel drops a preview and its
  // confirm sends one.
  Click(view->EmoticonImage("shapesheart.png"), true);
  EXPECT_EQ(SentEmoticons(), (std::vector<std::string>{"smile.png", "heart.png"}));
  EXPECT_FALSE(view->IsEmoticonAvailable());
  Click(view->EmoticonImage("basicwink.png"), false);
  view->HideEmoticonPreview();
  EXPECT_FALSE(view->IsEmoticonAvailable());
  Click(view->EmoticonImage("basicwink.png"), false);
  view->SendEmoticonPreview();
  EXPECT_EQ(SentEmoticons(), (std::vector<std::string>{"smile.png", "heart.png", "wink.png"}));
  // The sent emoticons are drawn from the registry's pictures.
  int drawn = 0;
  for (const auto& s : recorded->Scripts)
    drawn += s.find("AddTalkMessage") != std::string::npos &&
             s.find("\"EMOTICON\",") != std::string::npos &&
             s.find("iVBORw0KGgo") != std::string::npos;  // a PNG in Base64
  EXPECT_EQ(drawn, 3);
}

// A press outside the open picker closes it and still reaches what it was
// aimed at (the first click into the page acts); the emoticon button
// toggles the picker.
TEST_F(EmoticonPicker, APressOutsideClosesThePickerAndActs) {
  auto* elsewhere = new QToolButton(window.get());
  window->layout()->addWidget(elsewhere);
  int clicks = 0;
  QObject::connect(elsewhere, &QToolButton::clicked, [&] { ++clicks; });
  QToolButton* toggle = talk::testing::FindOne<TFrmMsgInput>(*view)->btEmoticon;
  toggle->click();
  ASSERT_TRUE(view->EmoticonPickerOpen());
  EXPECT_EQ(view->popEmoticon->window(), window.get()) << "the picker is no window of its own";
  // A press on a picture leaves it open.
  Click(view->EmoticonImage("basicwink.png"), false);
  EXPECT_TRUE(view->EmoticonPickerOpen());
  const QPointF at(elsewhere->width() / 2.0, elsewhere->height() / 2.0);
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(t, at, elsewhere->mapToGlobal(at), Qt::LeftButton,
                  t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(elsewhere, &e);
  }
  EXPECT_FALSE(view->EmoticonPickerOpen());
  EXPECT_EQ(clicks, 1) << "the press that closed the picker was swallowed";
  toggle->click();
  EXPECT_TRUE(view->EmoticonPickerOpen());
  toggle->click();
  EXPECT_FALSE(view->EmoticonPickerOpen());
}

TEST_F(EmoticonPicker, TypedSignsZoomOutsideTheMessageBox) {
  struct Row {
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Mods;
    const char* Text;
    int Change;
  };
  // The focus is not in the page here (the recording bridge has none).
  const Row rows[] = {
      {"typed plus", Qt::Key_Plus, Qt::ShiftModifier, "+", 1},
      {"typed minus", Qt::Key_Minus, Qt::NoModifier, "-", -1},
      {"pad plus without the page", Qt::Key_Plus, Qt::KeypadModifier, "+", 0},
      {"pad minus with ctrl, not in the page", Qt::Key_Minus,
       Qt::KeypadModifier | Qt::ControlModifier, "", 0},
  };
  Key(Qt::Key_Plus, Qt::NoModifier, "+");  // start above the lowest level
  for (const Row& r : rows) {
    const int before = view->ZoomLevel();
    Key(r.Key, r.Mods, QString::fromUtf8(r.Text));
    EXPECT_EQ(view->ZoomLevel() - before, r.Change) << r.Name;
  }
}

}  // namespace
}  // namespace talk::testing
