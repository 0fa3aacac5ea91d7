// The drawn pictures and what the contacts and rooms make of them, pixel for
// pixel: each picture's bytes (size, format and every scanline) are hashed
// and compared with the hash of the pictures as first drawn. A change of the
// painting, of the masks or of the way a picture is composed shows here as a
// changed hash; the other tests check what the pictures look like.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/contacts/buddy.h"
#include "core/contacts/buddy_mgr.h"
#include "platform/qt/img_lib.h"
#include "tests/core/rooms/room_fakes.h"
#include "tests/support/test_pictures.h"

namespace talk {
namespace {

// FNV-1a over the bytes.
uint64_t GoldenHash(const void* aData, size_t aSize, uint64_t aHash = 0xCBF29CE484222325ull) {
  // Unsigned bytes matter here: a plain char above 127 could be sign-extended and change the upper
  // bits in the XOR with the 64-bit hash. With no bytes to read, the seed comes back unchanged,
  // and passing an earlier result as the seed continues that hash over further data.
  const auto* p = static_cast<const unsigned char*>(aData);
  for (size_t i = 0; i < aSize; ++i) aHash = (aHash ^ p[i]) * 0x100000001B3ull;
  return aHash;
}

uint64_t GoldenHash(const QImage& aImage) {
  // Without these numbers, pictures of different shape with the same bytes would collide, for
  // instance 2x8 and 4x4 pixels. A null picture has no scanlines, so its hash covers this head
  // alone.
  const int head[4] = {aImage.width(), aImage.height(), static_cast<int>(aImage.format()),
                       aImage.isNull() ? 0 : aImage.depth()};
  uint64_t h = GoldenHash(head, sizeof head);
  // QImage pads scanlines to a multiple of four bytes, and the padding has no defined content, so
  // just the pixels' own bytes are counted: 36 pixels at 32 bits give 144 bytes, and 58 pixels at
  // 8 bits give 58 although the scanline takes 60.
  const auto line = static_cast<size_t>(aImage.width()) * static_cast<size_t>(aImage.depth()) / 8;
  for (int y = 0; y < aImage.height(); ++y) h = GoldenHash(aImage.constScanLine(y), line, h);
  return h;
}

// For pictures kept as base64 text the hash covers the text itself, so a different PNG encoding of
// the same pixels also counts as a change.
uint64_t GoldenHash(const std::string& aText) {
  return GoldenHash(aText.data(), aText.size());
}

// Expected and actual entries are matched by position, not looked up by name, so both lists must
// be in the same order.
struct Golden {
  std::string Name;
  uint64_t Hash;
};

// Compares every hash; a mismatch prints the line to paste.
void ExpectGolden(const std::vector<Golden>& aExpected, const std::vector<Golden>& aActual) {
  auto line = [](const Golden& aGolden) {
    // The fixed part of the line takes 28 characters, which leaves 67 for the name beside the
    // closing zero; snprintf cuts off a longer line.
    char text[96];
    std::snprintf(text, sizeof text, "{\"%s\", 0x%016llXull},", aGolden.Name.c_str(),
                  static_cast<unsigned long long>(aGolden.Hash));
    return std::string(text);
  };
  // The loop below indexes both lists with one counter, so unequal lengths must end here. FAIL
  // returns from this helper, which therefore has to be void, but it doesn't leave the calling
  // test.
  if (aExpected.size() != aActual.size()) {
    std::string all;
    for (const Golden& g : aActual) all += line(g) + "\n";
    FAIL() << "the list changed; today's:\n" << all;
  }
  for (size_t i = 0; i < aActual.size(); ++i) {
    // EXPECT rather than ASSERT lets one run report every changed picture, with its replacement
    // line.
    EXPECT_EQ(aExpected[i].Name, aActual[i].Name);
    EXPECT_EQ(aExpected[i].Hash, aActual[i].Hash) << line(aActual[i]);
  }
}

// A picture of its own for a contact: a colour ramp with a translucent band,
// so that scaling, masks and overlays all change bytes.
std::string GoldenSourcePng(int aW, int aH) {
  // For 120x80 the band covers rows 27 to 39, since both comparisons are strict around 26 and 40.
  // The pixel at (60, 40) gets red 127, green 127, blue 100 and full alpha.
  QImage img(aW, aH, QImage::Format_ARGB32);
  for (int y = 0; y < aH; ++y)
    for (int x = 0; x < aW; ++x)
      img.setPixel(x, y,
                   qRgba((x * 255) / aW, (y * 255) / aH, (x + y) % 256,
                         (y > aH / 3 && y < aH / 2) ? 128 : 255));
  return vorel::TFmxImgLib::BitmapToPngBase64(img);
}

TEST(PictureGolden, TheBuiltInPicturesAreTheFirstDrawnOnes) {
  const IPictureArt& art = testing::TestPictures();
  std::vector<Golden> actual = {
      {"DefaultPicture", GoldenHash(art.DefaultPictureBase64())},
      {"RoundMask36", GoldenHash(art.RoundMask36())},
      {"RoundMask54", GoldenHash(art.RoundMask54())},
      {"RoundMask58", GoldenHash(art.RoundMask58())},
      {"CircleMask36", GoldenHash(art.CircleMask36())},
      {"StateOffline", GoldenHash(art.StateOffline())},
      {"StateLeftSeat", GoldenHash(art.StateLeftSeat())},
      {"StateShortTime", GoldenHash(art.StateShortTime())},
      {"BadgeRc36", GoldenHash(art.BadgeRc36())},
      {"BadgeRc58", GoldenHash(art.BadgeRc58())},
      {"BadgePrOrg", GoldenHash(art.BadgePrOrg())},
      {"BadgePrDetail", GoldenHash(art.BadgePrDetail())},
  };
  const std::pair<const char*, ESystemPicture> kinds[] = {{"Admin", ESystemPicture::spAdmin},
                                                          {"Memo", ESystemPicture::spMemo},
                                                          {"Notice", ESystemPicture::spNotice}};
  // The kind is the outer loop, so the names come as SystemAdmin36, SystemAdmin54, SystemAdmin58,
  // then SystemMemo36 and so on; the expected table has to follow that order.
  for (const auto& [name, kind] : kinds)
    for (int size : {36, 54, 58})
      actual.push_back({std::string("System") + name + std::to_string(size),
                        GoldenHash(art.SystemPictureBase64(kind, size))});
  const std::vector<Golden> expected = {
      {"DefaultPicture", 0x8EA4CCF08F77199Eull}, {"RoundMask36", 0x59A0298EA0B72403ull},
      {"RoundMask54", 0x5668E852FC827AC7ull},    {"RoundMask58", 0x51B4815370D846B7ull},
      {"CircleMask36", 0xE387AB5DB5AE1507ull},   {"StateOffline", 0xE17FEC7E824661C3ull},
      {"StateLeftSeat", 0x091781857B3E6483ull},  {"StateShortTime", 0x3A41F7F6B4DC8854ull},
      {"BadgeRc36", 0x0C7DE195760003FBull},      {"BadgeRc58", 0x0E3B8AEAD29A3BFBull},
      {"BadgePrOrg", 0x58C9C35B542C03C1ull},     {"BadgePrDetail", 0xDCECDC3C544EC237ull},
      {"SystemAdmin36", 0x3424C7A7992FA845ull},  {"SystemAdmin54", 0xACB774F5CB5315ECull},
      {"SystemAdmin58", 0x6F0C2DD9E4A7E308ull},  {"SystemMemo36", 0xC685411602E0EC81ull},
      {"SystemMemo54", 0xA63CCB01DEA6AF74ull},   {"SystemMemo58", 0xF74FBA88340FBD15ull},
      {"SystemNotice36", 0x6FB4C5928491B153ull}, {"SystemNotice54", 0xE3738BDE22D0E670ull},
      {"SystemNotice58", 0xF9BF806B2719F53Aull},
  };
  ExpectGolden(expected, actual);
}

TEST(PictureGolden, AContactsPicturesAreTheFirstDrawnOnes) {
  TBuddyMgrEnv env;
  env.Art = &testing::TestPictures();
  TBuddyMgr mgr(nullptr, "ME", false, env);
  TBuddy b(&mgr);
  b.setTalkId("AB12");
  b.SetPicBase64Img(GoldenSourcePng(120, 80));
  b.FDeviceState = dsOnline;
  b.FIsEE = true;
  // The range spans any day the test is likely to run on, so the badge stays visible without a
  // ManualClock. A narrower range would make the hashes depend on the date.
  b.FIsEEStartDate = 0;
  b.FIsEEEndDate = 2958465;  // 9999-12-31

  std::vector<Golden> actual = {{"Own58", GoldenHash(b.GetPicBitmap())},
                                {"DefaultPic58", GoldenHash(mgr.PicDefBitmap())}};
  struct Shape {
    const char* Name;
    int Size;
    bool Circle;
  };
  const std::pair<const char*, TUserStateType> states[] = {
      {"OnLine", usOnLine}, {"Away", usAway}, {"Busy", usBusy}};
  // Four shapes in three states give twelve entries, named like Pic36cAway. The expected hashes
  // for 36 and 36c are equal, so for this contact the circle flag must not change a byte.
  for (const Shape& s : {Shape{"36", 36, false}, Shape{"36c", 36, true}, Shape{"54", 54, false},
                         Shape{"58", 58, false}}) {
    for (const auto& [name, state] : states) {
      b.setUserState(state);
      QImage pic;
      b.getBuddyPicBitmap(pic, s.Size, true, 12, true, s.Circle);
      actual.push_back({std::string("Pic") + s.Name + name, GoldenHash(pic)});
    }
  }
  // The user state is still usBusy from the last round of the loop. This picture is also composed
  // without the badge, so it differs from Pic36Busy in more than the device state.
  b.FDeviceState = dsOffline;
  QImage offline;
  b.getBuddyPicBitmap(offline, 36, true, 12, false, false);
  actual.push_back({"Pic36Offline", GoldenHash(offline)});
  // The rule is empty unless the talk id is plain and the picture text is base64. As the badge is
  // visible, the text carries the badged 36-pixel picture, so this hash also moves when the ribbon
  // changes.
  actual.push_back({"ProfileCss", GoldenHash(b.MakeProfileCSS())});
  QImage def;
  mgr.GetDefBuddyPicPitmap(def, 36);
  actual.push_back({"DefaultPic36", GoldenHash(def)});
  // One image serves all three fills, so each must replace what the previous one left, size
  // included. The expected hashes equal BadgeRc58, BadgePrOrg and BadgePrDetail in the test above:
  // the contact passes the drawn badges on unaltered.
  QImage badge;
  b.FillEEBitmap58(badge);
  actual.push_back({"Badge58", GoldenHash(badge)});
  b.FillEEOrgProf(badge);
  actual.push_back({"BadgeOrg", GoldenHash(badge)});
  b.FillEEUserProf(badge);
  actual.push_back({"BadgeDetail", GoldenHash(badge)});
  // These two share their hashes with SystemAdmin36 and SystemNotice58 of the built-in pictures,
  // so repainting either means updating both tables.
  actual.push_back({"SystemAdmin36", GoldenHash(TBuddyMgr::AdminProf36Base64)});
  actual.push_back({"SystemGW58", GoldenHash(TBuddyMgr::GWProf58Base64)});
  const std::vector<Golden> expected = {
      {"Own58", 0xAAA4B6EE1B234073ull},         {"DefaultPic58", 0x9894DCF29CF65AFCull},
      {"Pic36OnLine", 0x2960F8961F7848CDull},   {"Pic36Away", 0x2C43FC8844874A35ull},
      {"Pic36Busy", 0x3DBBC2FDFEF25635ull},     {"Pic36cOnLine", 0x2960F8961F7848CDull},
      {"Pic36cAway", 0x2C43FC8844874A35ull},    {"Pic36cBusy", 0x3DBBC2FDFEF25635ull},
      {"Pic54OnLine", 0x37C6435C8BE4CD0Aull},   {"Pic54Away", 0x080FF16959DD51A8ull},
      {"Pic54Busy", 0x647884468D1BEF8Cull},     {"Pic58OnLine", 0x97A976E9B9EF6E76ull},
      {"Pic58Away", 0xF82DD9DD8CB55C33ull},     {"Pic58Busy", 0xCC2F1A000E23BE39ull},
      {"Pic36Offline", 0xD5EF02EC32841711ull},  {"ProfileCss", 0x52E4FBD2999A9A5Cull},
      {"DefaultPic36", 0xD753C289039F8672ull},  {"Badge58", 0x0E3B8AEAD29A3BFBull},
      {"BadgeOrg", 0x58C9C35B542C03C1ull},      {"BadgeDetail", 0xDCECDC3C544EC237ull},
      {"SystemAdmin36", 0x3424C7A7992FA845ull}, {"SystemGW58", 0xF9BF806B2719F53Aull},
  };
  ExpectGolden(expected, actual);
}

// The session paints the pictures on a worker while the main thread may
// already ask for one: both get the same, whole pictures.
TEST(PictureGoldenRace, PaintingBesideAFirstUseGivesTheSamePictures) {
  const IPictureArt& art = testing::TestPictures();
  // From here until the join both threads use the same art object, and the three hashes are taken
  // in that window. The lambda captures by reference, so the worker must finish before this scope
  // ends.
  std::thread worker([&] { art.PaintAll(); });
  const uint64_t group = GoldenHash(art.DefaultGroupPicture());
  const uint64_t system = GoldenHash(art.SystemPictureBase64(ESystemPicture::spMemo, 54));
  const uint64_t mask = GoldenHash(art.RoundMask58());
  // Joining comes before the checks because destroying a thread that is still joinable terminates
  // the program. The expected values repeat GroupPicture, SystemMemo54 and RoundMask58 from the
  // other tests and must change together with them.
  worker.join();
  EXPECT_EQ(group, 0xEB9D62C12060C9DEull);
  EXPECT_EQ(system, 0xA63CCB01DEA6AF74ull);
  EXPECT_EQ(mask, 0x51B4815370D846B7ull);
}

// Deriving from the fixture gives these tests a suite name of their own, which a PictureGolden*
// filter picks up, while mgr still comes from RoomFixture.
class PictureGoldenRooms : public testing::RoomFixture {};

TEST_F(PictureGoldenRooms, TheRoomPicturesAreTheFirstDrawnOnes) {
  // GrpPicBitmap must match the hash that the race test expects of DefaultGroupPicture, so the
  // manager has to hand out the group picture without rescaling or converting it.
  std::vector<Golden> actual = {{"GroupPicture", GoldenHash(mgr->GrpPicBitmap())},
                                {"SecretRoomMark", GoldenHash(mgr->SecretRoomImg())}};
  const std::vector<Golden> expected = {
      {"GroupPicture", 0xEB9D62C12060C9DEull},
      {"SecretRoomMark", 0x63D570DF076B6107ull},
  };
  ExpectGolden(expected, actual);
}

}  // namespace
}  // namespace talk
