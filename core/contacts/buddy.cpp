/*
 * Keeps one contact's record and turns it into stored rows, pictures and chat page style. Fields
 * fill from two JSON sources: a peer's profile, taken only when its version is higher, and the
 * locally saved additional text, taken as it stands. Thumbnail text is decoded once into a bitmap,
 * and the picture methods compose from that bitmap or from the registry's default. The owning
 * registry supplies masks, state icons and badges, so picture methods check for a null owner
 * first. Badge drawing depends on a date window tested at the time of the call.
 */
#include "core/contacts/buddy.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "comm/protocol/talk_json.h"
#include "core/contacts/buddy_mgr.h"
#include "foundation/crypto/base64.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/text/ini_file.h"
#include "foundation/text/text_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

bool BuddyIsBotTalkId(const std::string& aTalkId) {
  return aTalkId == kAdminTalkId || aTalkId == kMemoTalkId || aTalkId == kNoticeTalkId ||
         aTalkId == kGWTalkId;
}

// The pointer refers into aObj, so it is valid only while that object lives unchanged. Null means
// the key is absent; a key holding JSON null still gives a pointer.
const TJson* BuddyMember(const TJson& aObj, const char* aKey) {
  const auto it = aObj.find(aKey);
  return it == aObj.end() ? nullptr : &*it;
}

// A text value as the profile carries it; numbers are taken as their text.
std::string BuddyText(const TJson& aValue) {
  // The string case comes first because dump() would put quotes around it. The number 1012 becomes
  // "1012" and null becomes an empty text.
  if (aValue.is_string()) return aValue.get<std::string>();
  if (aValue.is_null()) return {};
  return aValue.dump();
}

}  // namespace

// Converts numbers and numeric text to int. Other types, and text that does not start with a
// number, give aDefault; numbers beyond the int range stop at its nearest end.
int JsonToInt(const TJson& aValue, int aDefault) {
  // Out-of-range numbers are clamped: a peer's number never overflows here.
  auto clamp = [](double v) {
    // NaN is the one value not equal to itself. It would pass both range tests below, and casting
    // it to int is undefined.
    if (!(v == v)) return 0;  // NaN
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
  };
  // Tested before the signed case, because unsigned values also count as integers there and one
  // above the int64 range would turn negative when read as signed.
  if (aValue.is_number_unsigned()) {
    const auto v = aValue.get<std::uint64_t>();
    return v > 2147483647u ? 2147483647 : static_cast<int>(v);
  }
  if (aValue.is_number_integer()) {
    // The detour through double loses nothing that matters: each value in int range is exact in a
    // double, and larger ones are clamped anyway.
    const auto v = aValue.get<std::int64_t>();
    return clamp(static_cast<double>(v));
  }
  if (aValue.is_number()) return clamp(aValue.get<double>());
  if (aValue.is_string()) {
    const std::string& t = aValue.get_ref<const std::string&>();
    char* end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // "abc" gives the default, while "12abc" gives 12 since trailing text is ignored. "3000000000"
    // fits a long long and is clamped to 2147483647; text too long even for that gives the
    // default.
    if (end == t.c_str() || errno == ERANGE) return aDefault;
    return clamp(static_cast<double>(v));
  }
  return aDefault;
}

namespace {

int BuddyInt(const TJson& aValue, int aDefault = 0) {
  return JsonToInt(aValue, aDefault);
}

// The picture through PNG, resized to a square.
QImage BuddySquare(const QImage& aSource, int aSize) {
  vorel::TVorelPngBitmap png;
  png.AssignToPng(&aSource);
  QImage img = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A source that is null stays null, so callers must test the result before drawing on it.
  if (img.isNull()) return img;
  if (img.width() != aSize || img.height() != aSize)
    img = img.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return img;
}

void BuddyCopyBadge(QImage& aTarget, const QImage& aBadge) {
  aTarget = aBadge.copy();
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '_' or '-'. With no dot, slash or quote allowed, an
// accepted id can stand in a file name or a CSS selector. Explicit ranges keep the answer
// independent of the locale.
bool IsPlainTalkId(const std::string& aTalkId) {
  if (aTalkId.empty() || aTalkId.size() > 64) return false;
  return std::all_of(aTalkId.begin(), aTalkId.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '-';
  });
}

TBuddy::TBuddy(TBuddyMgr* aOwner) : FOwner(aOwner) {}

void TBuddy::setTalkId(const std::string& aValue) {
  if (aValue == FTalkId) return;
  FTalkId = aValue;
  // The flag is only ever raised here: changing from a bot id to an ordinary one leaves it set.
  if (BuddyIsBotTalkId(aValue)) FIsBot = true;
}

std::string TBuddy::getUserName() const {
  return vorel::Trim(FUserName).empty() ? FUserId : FUserName;
}

// A blank name is replaced by the user id held at this moment, so the user id should be set first.
// If both are blank, getUserName still falls back to an id that arrives later.
void TBuddy::setUserName(const std::string& aValue) {
  FUserName = vorel::Trim(aValue).empty() ? FUserId : aValue;
}

std::string TBuddy::UserPosName() const {
  if (vorel::Trim(FOfficePos).empty()) return getUserName();
  return FOfficePos + " " + getUserName();
}

// Returns true only when a newer profile was taken. aIsPicUpdated is raised but never lowered, so
// the caller must set it to false beforehand.
bool TBuddy::parseProfileJson(const TJson* aProfileJson, bool& aIsPicUpdated) {
  if (!aProfileJson || !aProfileJson->is_object()) return false;
  const TJson& j = *aProfileJson;
  const TJson* pver = BuddyMember(j, "pver");
  if (!pver) return false;
  const int ver = BuddyInt(*pver);
  // An equal version is refused too: with 5 held, 5 is ignored and 6 is applied. Nothing has been
  // changed up to this point.
  if (ver <= FProfileVer) return false;

  if (const TJson* v = BuddyMember(j, "pname")) FUserName = BuddyText(*v);
  // Absent keys are treated in two ways: name and user id keep their old values, while nickname,
  // telephone, thumbnail address and picture address are emptied.
  const TJson* nic = BuddyMember(j, "pnicname");
  FUserNicName = nic ? BuddyText(*nic) : std::string();
  if (const TJson* v = BuddyMember(j, "userid")) FUserId = BuddyText(*v);
  const TJson* tel = BuddyMember(j, "telno");
  FUserTel = tel ? BuddyText(*tel) : std::string();
  const TJson* tnail = BuddyMember(j, "ptnail");
  FProfilePicThumbnailUrl = tnail ? BuddyText(*tnail) : std::string();
  FProfileVer = ver;
  if (const TJson* v = BuddyMember(j, "ppicver")) {
    const int picVer = BuddyInt(*v);
    // The picture has its own version, so a newer profile with an unchanged picture does not
    // report a picture update.
    if (picVer > FProfilePicVer) {
      FProfilePicVer = picVer;
      aIsPicUpdated = true;
    }
  }
  const TJson* picUrl = BuddyMember(j, "ppicurl");
  FProfilePicUrl = picUrl ? BuddyText(*picUrl) : std::string();
  if (const TJson* office = BuddyMember(j, "poffice"); office && office->is_object()) {
    if (const TJson* v = BuddyMember(*office, "tel")) FOfficeTel = BuddyText(*v);
    if (const TJson* v = BuddyMember(*office, "ext")) FOfficeExt = BuddyText(*v);
  }
  return true;
}

// The keys written here are the ones setAdditionalJsonString reads back. Renaming one on a single
// side would lose that value for rows already stored.
std::string TBuddy::getAdditionalJsonString() const {
  TJson j = TJson::object();
  j["pver"] = FProfileVer;
  j["ppicver"] = FProfilePicVer;
  j["ppicurl"] = FProfilePicUrl;
  j["ptnail"] = FProfilePicThumbnailUrl;
  j["fstate"] = static_cast<int>(FUserState);
  j["ftype"] = static_cast<int>(FFriendType);
  j["fdevicestate"] = static_cast<int>(FDeviceState);
  j["poffice"] = TJson{{"tel", FOfficeTel}, {"ext", FOfficeExt}};
  return TTalkJsonSpec::JsonToRawByteString(j);
}

// Restores saved values without a version check. Blank or unparsable text changes nothing, and
// each missing key leaves its field as it was.
void TBuddy::setAdditionalJsonString(const std::string& aText) {
  if (vorel::Trim(aText).empty()) return;
  const TJson j = ParseJsonText(aText);
  if (j.is_discarded() || !j.is_object()) return;
  if (const TJson* v = BuddyMember(j, "pver")) FProfileVer = BuddyInt(*v, FProfileVer);
  if (const TJson* v = BuddyMember(j, "ppicver")) FProfilePicVer = BuddyInt(*v, FProfilePicVer);
  if (const TJson* v = BuddyMember(j, "ppicurl")) FProfilePicUrl = BuddyText(*v);
  if (const TJson* v = BuddyMember(j, "ptnail")) FProfilePicThumbnailUrl = BuddyText(*v);
  if (const TJson* v = BuddyMember(j, "fstate")) {
    const int s = BuddyInt(*v, FUserState);
    // The range is checked before the cast, so a stored number outside the enum keeps the present
    // state.
    if (s >= 0 && s < usMaxCount) FUserState = static_cast<TUserStateType>(s);
  }
  if (const TJson* v = BuddyMember(j, "ftype")) {
    const int t = BuddyInt(*v, FFriendType);
    if (t == fstFriend || t == fstNotFriend) FFriendType = static_cast<TFriendType>(t);
  }
  if (const TJson* v = BuddyMember(j, "fdevicestate")) {
    // Any value other than dsOnline counts as offline, including unknown numbers.
    FDeviceState = BuddyInt(*v, FDeviceState) == dsOnline ? dsOnline : dsOffline;
  }
  if (const TJson* office = BuddyMember(j, "poffice"); office && office->is_object()) {
    if (const TJson* v = BuddyMember(*office, "tel")) FOfficeTel = BuddyText(*v);
    if (const TJson* v = BuddyMember(*office, "ext")) FOfficeExt = BuddyText(*v);
  }
}

TDbBuddyRow TBuddy::ToRow() const {
  TDbBuddyRow r;
  r.FTalkId = FTalkId;
  r.FUserId = FUserId;
  r.FUserName = FUserName;
  r.FUserNicName = FUserNicName;
  r.FUserTel = FUserTel;
  r.FAdditionalJson = getAdditionalJsonString();
  r.FPicBase64Img = FPicBase64Img;
  r.FThumbNailPicVer = FThumbNailPicVer;
  return r;
}

void TBuddy::SetPicBase64Img(const std::string& aValue) {
  if (aValue.empty()) {
    // A contact outside a registry (a test's) has no built-in pictures.
    FPicBase64Img = FOwner ? FOwner->Art().DefaultPictureBase64() : std::string();
    // With no bitmap of its own, the contact shows the registry's shared default through
    // GetPicBitmap.
    FPicBitmap.reset();
    return;
  }
  FPicBase64Img = aValue;
  try {
    QImage decoded;
    const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(aValue);
    if (!decoded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                              static_cast<int>(bytes.size())) ||
        decoded.isNull()) {
      // Caught below, so a text that is no picture is logged and does not reach the caller as an
      // exception.
      throw vorel::EVorelError("not a picture");
    }
    QImage img = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // 58 x 58 shown, kept with the pixels of the screen's ratio, so that a
    // 2x screen composes the contact's pictures from enough of them.
    const int side = 58 * (FOwner ? FOwner->Art().PictureScale() : 1);
    if (img.width() != side || img.height() != side)
      img = img.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (FOwner) FOwner->Art().ApplyMask(img, FOwner->FRoundMaskBitmap58);
    auto bmp = std::make_unique<QImage>();
    vorel::TVorelPngBitmap png;
    png.AssignToPng(&img);
    *bmp = png;
    // The new bitmap is moved in only once it is complete; an exception earlier leaves the
    // previous one in place.
    FPicBitmap = std::move(bmp);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TTalkUser.SetPicBase64Img Exception : ") + e.what());
  }
}

bool TBuddy::UpdatePicThumbnail(int aDnPicVer, const std::string& aPicBase64) {
  // With version 3 held, another 3 is ignored and 4 replaces it. An empty text with a higher
  // version puts the default picture back.
  if (FThumbNailPicVer >= aDnPicVer) return false;
  SetPicBase64Img(aPicBase64);
  FThumbNailPicVer = aDnPicVer;
  return true;
}

// The reference may point at the contact's own bitmap, which the next SetPicBase64Img replaces, so
// it should not be kept.
const QImage& TBuddy::GetPicBitmap() const {
  if (FPicBitmap) return *FPicBitmap;
  static const QImage empty;
  return FOwner ? FOwner->PicDefBitmap() : empty;
}

void TBuddy::getBuddyPicBitmap(QImage& aBitmap, int aImgSize, bool aShowState, int aStateSize,
                               bool aIsEEImgOverlay, bool aIsMaskCircle36) const {
  aBitmap = BuddySquare(GetPicBitmap(), aImgSize);
  // A contact outside a registry (a test's) has no masks, icons or badges.
  if (aBitmap.isNull() || !FOwner) return;
  const QImage* mask;
  // The mask follows the requested size: 36 or less, up to 54, then the 58 one for anything
  // larger, such as 116. The circle exists only for the smallest group, and the mask is used only
  // to dim an offline contact.
  if (aImgSize <= 36) {
    mask = aIsMaskCircle36 ? &FOwner->FCircleMaskBitmap36 : &FOwner->FRoundMaskBitmap36;
  } else if (aImgSize <= 54) {
    mask = &FOwner->FRoundMaskBitmap54;
  } else {
    mask = &FOwner->FRoundMaskBitmap58;
  }
  if (aShowState) {
    const QImage* icon = nullptr;
    // Offline is tested first and hides the user's state: an away contact whose device is offline
    // gets the offline icon. Online states not listed here get no icon.
    if (FDeviceState == dsOffline) {
      vorel::TFmxImgLib::ImgOverlay(aBitmap, *mask, 0.5);
      icon = &FOwner->FStateBmpOffLine;
    } else if (FUserState == usAway || FUserState == usIdle) {
      icon = &FOwner->FStateBmpLeftSeat;
    } else if (FUserState == usBusy || FUserState == usEat) {
      icon = &FOwner->FStateBmpShortTime;
    }
    if (icon) {
      const QImage scaled =
          icon->scaled(aStateSize, aStateSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      vorel::TFmxImgLib::ImgOverlayRightBottom(aBitmap, scaled, aImgSize, aStateSize);
    }
  }
  if (aIsEEImgOverlay && EEBadgeVisible()) {
    // A list picture composed for a denser screen (picture scale 2: twice
    // the pixels) gets the ribbon at twice its size too.
    const int scale = FOwner->Art().PictureScale();
    const QImage& badge = FOwner->Art().BadgeRc36();
    // At scale 2 a picture of 72 pixels gets the ribbon doubled with an offset of 4. Pictures of
    // 36 or less keep the plain ribbon and offset 2 at any scale.
    if (scale > 1 && aImgSize > 36)
      vorel::TFmxImgLib::ImgOverlayLeftTop(
          aBitmap,
          badge.scaled(badge.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
          aImgSize, 2 * scale);
    else
      vorel::TFmxImgLib::ImgOverlayLeftTop(aBitmap, badge, aImgSize, 2);
  }
}

// Builds the rule for class "pic" plus the talk id. An empty result means no rule: there is no
// picture text, the id is not plain, or the text is not Base64.
std::string TBuddy::MakeProfileCSS() const {
  if (FPicBase64Img.empty()) return {};
  // The talk id names the rule and the picture text stands inside url('...'):
  // a quote, brace or semicolon in either would end the rule and let a peer's
  // profile add its own style to the chat page.
  if (!IsPlainTalkId(FTalkId)) {
    vorel::AddLog(vorel::lolWarn, "TBuddy.MakeProfileCSS / talk id refused");
    return {};
  }
  // A visible badge is drawn into a 36-pixel copy that replaces the stored text. If that drawing
  // throws, the picture without a badge is used.
  std::string pic = FPicBase64Img;
  if (FOwner && EEBadgeVisible()) {
    try {
      QImage img = BuddySquare(GetPicBitmap(), 36);
      vorel::TFmxImgLib::ImgOverlayLeftTop(img, FOwner->Art().BadgeRc36(), 36, 2);
      pic = vorel::TFmxImgLib::BitmapToPngBase64(img);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, std::string("TBuddy.MakeProfileCSS Exception : ") + e.what());
    }
  }
  // Checked after the badge step, so it covers whichever text ends up in the rule.
  if (!vorel::IsBase64Text(pic)) {
    vorel::AddLog(vorel::lolWarn,
                  "TBuddy.MakeProfileCSS / picture text of " + FTalkId + " is not Base64, refused");
    return {};
  }
  return "div.pic" + FTalkId + " {width:36px;height:36px;background: url('data:image/png;base64," +
         pic +
         "');border: 0px solid grey; border-radius: 5px; -moz-border-radius: 5px; "
         "-khtml-border-radius: 5px; -webkit-border-radius: 5px;background-repeat:no-repeat;"
         "background-size: cover;border-style: none;}";
}

// Tries the stored full-size file, then a download, then the thumbnail or default bitmap. Without
// a registry aBitmap is left untouched.
void TBuddy::GetOrgPicBitmap(QImage& aBitmap) const {
  if (!FOwner) return;
  try {
    std::string picFile;
    std::string picPath;
    const std::string folder = FOwner->getProfilePicStorePath();
    // The talk id and the stored file name become file names: only plain
    // ids, and only the last component of a name.
    if (!FProfilePicUrl.empty() && FProfilePicVer > 0 && IsPlainTalkId(FTalkId) &&
        !folder.empty()) {
      // A small file per picture version remembers the name of the downloaded picture, for example
      // "kim_3.meta" for version 3. The folder is joined without a separator, so it must already
      // end with one.
      const std::string metaFile =
          folder + FTalkId + "_" + std::to_string(FProfilePicVer) + ".meta";
      if (std::filesystem::exists(metaFile)) {
        vorel::TIniFile ini(metaFile);
        // filename() drops any directories, so "a/../x.png" becomes "x.png". It can still yield
        // "." or "..", which are cleared next.
        picFile = std::filesystem::path(ini.ReadString("FileInfo", "FileName", "")).filename();
      }
      if (picFile == "." || picFile == "..") picFile.clear();
      picPath = picFile.empty() ? std::string() : folder + picFile;
      // A remembered name whose file has gone from the disk also leads here, so the picture is
      // fetched again and the name rewritten.
      if (picPath.empty() || !std::filesystem::exists(picPath)) {
        std::string saved;
        if (FOwner->downloadUserProfile(FTalkId, FProfilePicUrl, FProfilePicVer, saved) &&
            !saved.empty()) {
          picFile = std::filesystem::path(saved).filename();
          if (!picFile.empty() && picFile != "." && picFile != "..") {
            vorel::TIniFile ini(metaFile);
            ini.WriteString("FileInfo", "FileName", picFile);
            picPath = folder + picFile;
          }
        }
      }
    }
    if (!picPath.empty() && std::filesystem::exists(picPath)) {
      // A file that cannot be loaded is logged, and control goes on to the thumbnail below.
      try {
        vorel::TVorelPngBitmap bmp;
        bmp.AssginFromFile(picPath);
        aBitmap = bmp;
        return;
      } catch (const std::exception& e) {
        vorel::AddLog(vorel::lolError, std::string("GetOrgPicBitmap Exception : ") + e.what());
      }
    }
    vorel::TVorelPngBitmap png;
    png.AssignToPng(&GetPicBitmap());
    aBitmap = png;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("GetOrgPicBitmap Exception : ") + e.what());
  }
}

bool TBuddy::EEBadgeVisible() const {
  if (!FIsEE) return false;
  const vorel::TDateTime now = vorel::Now();
  // Both ends of the window count as visible. The clock is read on each call, so the badge comes
  // and goes without any update to the contact.
  return FIsEEStartDate <= now && now <= FIsEEEndDate;
}

// Gives the badge whatever the dates say; callers that need the window must ask EEBadgeVisible.
const QImage& TBuddy::GetBudyEEBitmap58() const {
  static const QImage none;
  return FOwner ? FOwner->Art().BadgeRc58() : none;
}

void TBuddy::FillEEBitmap58(QImage& aEEBitmap) const {
  if (FOwner && EEBadgeVisible()) {
    BuddyCopyBadge(aEEBitmap, FOwner->Art().BadgeRc58());
  } else {
    // When no badge is due the image is filled with opaque black. A null image is first created at
    // 58 x 58, while an existing one keeps its size.
    if (aEEBitmap.isNull()) aEEBitmap = QImage(58, 58, QImage::Format_ARGB32);
    aEEBitmap.fill(QColor::fromRgba(0xFF000000));
  }
}

// Leaves aEEBitmap as it was when no badge is due, so the caller must prepare it.
void TBuddy::FillEEOrgProf(QImage& aEEBitmap) const {
  if (FOwner && EEBadgeVisible()) BuddyCopyBadge(aEEBitmap, FOwner->Art().BadgePrOrg());
}

void TBuddy::FillEEUserProf(QImage& aEEBitmap) const {
  if (FOwner && EEBadgeVisible()) BuddyCopyBadge(aEEBitmap, FOwner->Art().BadgePrDetail());
}

// Null means no badge is due. Otherwise the pointer refers to the registry's art and must not be
// deleted by the caller.
const QImage* TBuddy::GetEE36ImgForNotiPopup() const {
  return FOwner && EEBadgeVisible() ? &FOwner->Art().BadgeRc36() : nullptr;
}

void TBuddyList::AddBuddy(TBuddy* aBuddy) {
  if (!aBuddy) return;
  // Duplicates are found by pointer, not by name, so two contacts with the same name both stay.
  for (const auto& item : FItems)
    if (item.second == aBuddy) return;
  // The name is taken at this moment; a later rename of the contact does not change the entry.
  FItems.emplace_back(aBuddy->getUserName(), aBuddy);
}

}  // namespace talk
