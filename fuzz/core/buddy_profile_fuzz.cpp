// Profile pages and stored contact texts as the contact registry reads them:
// the page entries (talk id, friend type, packed state, profile object), the
// additional-information text of the contacts table, the picture text and
// the chat page's style rule made from them. No crash, no leak.
#include <cstdint>
#include <memory>
#include <string>

#include "core/contacts/buddy_mgr.h"
#include "tests/support/test_pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One registry for the whole run: it starts the picture download manager.
  static const std::unique_ptr<talk::TBuddyMgr> mgr = [] {
    talk::TBuddyMgrEnv env;
    env.Art = &talk::testing::TestPictures();
    return std::make_unique<talk::TBuddyMgr>(nullptr, "ME", false, env);
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);

  talk::TBuddy stored(mgr.get());
  stored.setAdditionalJsonString(text);
  stored.getAdditionalJsonString();
  stored.setTalkId(text.substr(0, 16));
  stored.SetPicBase64Img(text);
  stored.MakeProfileCSS();

  const talk::TJson page = talk::TJson::parse(text, nullptr, false);
  if (page.is_discarded()) return 0;
  mgr->parseProfileList(page.is_object() && page.contains("profiles") ? page["profiles"] : page);
  for (const auto& [id, b] : mgr->Buddys()) b->MakeProfileCSS();
  // Forget what the input added, so that runs do not pile up.
  std::vector<std::string> added;
  for (const auto& [id, b] : mgr->Buddys())
    if (!b->IsBot() && b.get() != mgr->MyBuddy()) added.push_back(id);
  for (const std::string& id : added) mgr->delBuddy(id);
  return 0;
}
