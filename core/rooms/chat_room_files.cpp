// A room's files (download, open, where transferred files were saved), its
// title and pictures, the lists its dialogs show, the memo forward and the
// clipboard.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "comm/agents/file_transfer_rules.h"
#include "comm/protocol/talk_ids.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

constexpr const char* kFilesClass = "TChatRoom";
constexpr int kFilesTalkPort = 7088;
// "님과의 대화"
constexpr const char* kFilesCaptionSuffix =
    "\xEB\x8B\x98\xEA\xB3\xBC\xEC\x9D\x98 \xEB\x8C\x80\xED\x99\x94";
// "대화상대 없음."
constexpr const char* kFilesNoPartner =
    "\xEB\x8C\x80\xED\x99\x94\xEC\x83\x81\xEB\x8C\x80 \xEC\x97\x86\xEC\x9D\x8C.";
constexpr const char* kFilesCreated = "\xEC\x83\x9D\xEC\x84\xB1\xEB\x90\xA8";  // "생성됨"
// "보안을 위해 실행할 수 있는 파일은 열지 않습니다. 저장 폴더에서 확인해 주세요."
constexpr const char* kFilesRefusedExec =
    "\xEB\xB3\xB4\xEC\x95\x88\xEC\x9D\x84 \xEC\x9C\x84\xED\x95\xB4 \xEC\x8B\xA4\xED\x96\x89"
    "\xED\x95\xA0 \xEC\x88\x98 \xEC\x9E\x88\xEB\x8A\x94 \xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\x80 "
    "\xEC\x97\xB4\xEC\xA7\x80 \xEC\x95\x8A\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEC\xA0\x80"
    "\xEC\x9E\xA5 \xED\x8F\xB4\xEB\x8D\x94\xEC\x97\x90\xEC\x84\x9C \xED\x99\x95\xEC\x9D\xB8"
    "\xED\x95\xB4 \xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";
constexpr size_t kFilesTitleNames = 20;
constexpr const char* kFilesMemoTalkId = "0001";

// Extensions that a desktop would run or install rather than show.
bool FilesRunnableExtension(const std::string& aPath) {
  static const char* const kRunnable[] = {
      "desktop", "sh",   "bash",       "zsh", "csh", "run", "bin", "appimage", "exe", "msi",
      "bat",     "cmd",  "com",        "scr", "pif", "jar", "py",  "pl",       "rb",  "deb",
      "rpm",     "snap", "flatpakref", "ps1", "vbs", "js",  "jse", "wsf",      "lnk", "elf"};
  const size_t dot = aPath.find_last_of('.');
  const size_t slash = aPath.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = aPath.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* r : kRunnable)
    if (ext == r) return true;
  return false;
}

// A program by its first bytes: ELF, or a script's "#!".
bool FilesProgramContent(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  const std::streamsize n = in.gcount();
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// Received files never keep an execute bit.
void FilesClearExecBits(const std::string& aPath) {
  struct stat st {};
  if (::stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const mode_t exec = S_IXUSR | S_IXGRP | S_IXOTH;
  if (st.st_mode & exec) ::chmod(aPath.c_str(), st.st_mode & ~exec & 07777);
}

std::string FilesFolderOf(const std::string& aPath) {
  const size_t p = aPath.find_last_of('/');
  return p == std::string::npos ? std::string() : aPath.substr(0, p + 1);
}

std::string FilesNameOf(const std::string& aPath) {
  const size_t p = aPath.find_last_of('/');
  return p == std::string::npos ? aPath : aPath.substr(p + 1);
}

bool FilesIsImage(const std::string& aPath) {
  std::string ext;
  return vorel::TFmxImgLib::IsImageFormat(aPath, ext);
}

}  // namespace

// ---- Files ------------------------------------------------------------------------

bool TChatRoom::doFileDownload(const std::string& aWriterTalkId, const std::string& aMsgId,
                               const std::string& aDLUrl, const std::string& aFileName,
                               ERoomPostFileWork aPostFileWorkType) {
  std::string url = aDLUrl;
  std::string name = aFileName;
  if (vorel::Trim(url).empty()) {
    if (std::optional<TJson> msg = Db().getMsgByMsgId(aMsgId)) {
      if (msg->contains("body") && msg->contains("fileurl")) url = JsonFieldText(*msg, "fileurl");
      name = JsonFieldText(*msg, "attach");
    }
  }
  if (vorel::Trim(url).empty() || !FTalkMgr || !FTalkMgr->DownloadFile) return false;
  // The name came from a peer: only its last component is used.
  try {
    name = SafeFileBaseName(name);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kFilesClass) + ".doFileDownload / " + e.what() + " (" + aMsgId + ")");
    return false;
  }
  TRoomFileDownload req;
  req.MsgID = aMsgId;
  req.WriterTalkId = aWriterTalkId;
  req.MyTalkId = FBuddy.TalkId;
  req.RoomId = FRoomId;
  req.FileName = name;
  req.DnUrl = url;
  req.StorePath = FTalkMgr->FileStorePath;
  req.STID = FTalkMgr->STID;
  req.ReqAuthUrl =
      "http://" + FTalkMgr->TalkHost + ":" + std::to_string(kFilesTalkPort) + "/talkex/reqdnauth";
  req.SecretKey = FSecretKey;
  req.PostFileWork = aPostFileWorkType;
  FTalkMgr->DownloadFile(req);
  return true;
}

bool TChatRoom::doFileOpen(const std::string& aTalkId, const std::string& aMsgId,
                           std::string& aPreviewFilePath) {
  aPreviewFilePath.clear();
  std::optional<TJson> msg = Db().getMsgByMsgId(aMsgId);
  if (!msg) {
    vorel::AddLog(vorel::lolWarn, "onWBCmdCallFileOpen : Can not find Talk Msg(" + aMsgId + ")");
    return false;
  }
  const std::string path = StoredFileOf(aMsgId);
  if (path.empty()) {
    doFileDownload(aTalkId, aMsgId, "", "", ERoomPostFileWork::pfwFileOpen);
    return false;
  }
  if (FilesIsImage(path)) {
    aPreviewFilePath = path;
    return true;
  }
  FilesClearExecBits(path);
  // Opening never runs a program: such a file is shown in its folder.
  if (FilesRunnableExtension(path) || FilesProgramContent(path)) {
    vorel::AddLog(vorel::lolWarn, std::string(kFilesClass) +
                                      ".doFileOpen / runnable file not opened (" + aMsgId + ")");
    if (IRoomDesktop* d = Desktop()) {
      d->ShowMessage(kFilesRefusedExec);
      d->OpenStore(FilesFolderOf(path), FilesNameOf(path));
    }
    return true;
  }
  if (IRoomDesktop* d = Desktop()) d->OpenFile(path);
  return true;
}

bool TChatRoom::OpenStorePath(const std::string& aMsgId) {
  const std::string path = StoredFileOf(aMsgId);
  if (!path.empty()) {
    if (IRoomDesktop* d = Desktop()) d->OpenStore(FilesFolderOf(path), FilesNameOf(path));
    return true;
  }
  std::optional<TJson> msg = Db().getMsgByMsgId(aMsgId);
  if (!msg || !msg->contains("fileurl")) return true;
  const std::string url = JsonFieldText(*msg, "fileurl");
  if (!url.empty()) {
    doFileDownload(getTalkIdByTalkNUserID(JsonFieldText(*msg, "from")), aMsgId, url,
                   JsonFieldText(*msg, "attach"), ERoomPostFileWork::pfwStoreOpen);
    return false;
  }
  OpenStorePath();
  return true;
}

void TChatRoom::OpenStorePath() {
  if (IRoomDesktop* d = Desktop()) d->OpenStore(FTalkMgr->FileStorePath, "");
}

void TChatRoom::getMsgFileInfo(const std::string& aMsgId, bool& aIsFileAttach, bool& aIsFileExist) {
  aIsFileAttach = false;
  aIsFileExist = false;
  try {
    std::optional<TJson> msg = Db().getMsgByMsgId(aMsgId);
    if (!msg) return;
    aIsFileAttach = !JsonFieldText(*msg, "attach").empty();
    aIsFileExist = !StoredFileOf(aMsgId).empty();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kFilesClass) + ".getMsgFileInfo / Exception : " + e.what());
  }
}

void TChatRoom::fileUploadStatusChange(const TRoomFileStatus& aMsgObj) {
  if (aMsgObj.Ended && aMsgObj.Success)
    Db().SaveMetaInfoOfFile(aMsgObj.MsgID, FilesNameOf(aMsgObj.FileName), aMsgObj.FileName,
                            FRoomId);
  if (FOnFileUploadStatusEvent) FOnFileUploadStatusEvent(aMsgObj);
}

void TChatRoom::fileDownloadStatusChange(const TRoomFileStatus& aMsgObj) {
  if (aMsgObj.Ended && aMsgObj.Success) {
    FilesClearExecBits(aMsgObj.SaveFileName);
    Db().SaveMetaInfoOfFile(aMsgObj.MsgID, FilesNameOf(aMsgObj.FileName), aMsgObj.SaveFileName,
                            FRoomId);
  }
  if (FOnFileDownloadStatusEvent) FOnFileDownloadStatusEvent(aMsgObj);
}

int64_t TChatRoom::GetFileUploadLimitBytes() const {
  return FChatRoomMgr ? FChatRoomMgr->GetFileUploadLimitBytes() : 0;
}

// ---- Titles -----------------------------------------------------------------------

std::string TChatRoom::GetRoomTitle() const {
  return FTalkMgr && FTalkMgr->GetRoomTitle ? FTalkMgr->GetRoomTitle(FRoomId) : std::string();
}

void TChatRoom::SetRoomTitle(const std::string& Value) {
  if (FTalkMgr && FTalkMgr->UpdateRoomTitle) FTalkMgr->UpdateRoomTitle(FRoomId, Value);
  if (FOnChatRoomTitleUpdateEvent) FOnChatRoomTitleUpdateEvent(*this);
  if (FChatRoomMgr) FChatRoomMgr->updateChatRoomTitle(*this);
}

std::string TChatRoom::getChatRoomTitle(std::string& aCaption) const {
  std::string own = GetRoomTitle();
  if (!own.empty()) {
    aCaption = own;
    return own;
  }
  if (!FCachedTalkUserIdNameList.empty()) {
    std::vector<std::string> names;
    vorel::strToList(FCachedTalkUserIdNameList, names, ';');
    std::string title;
    for (size_t i = 0; i < names.size() && i < kFilesTitleNames; ++i)
      title += (i ? ", " : "") + names[i];
    if (names.size() > kFilesTitleNames) title += ", ...";
    aCaption = title + kFilesCaptionSuffix;
    return title;
  }
  aCaption = kFilesNoPartner;
  return kFilesNoPartner;
}

void TChatRoom::GetRoomTitleInfo(QImage& aBitmap, std::string& aTitle, std::string& aCaption,
                                 std::string& aComment, QImage* aEEBitmapForOne2One) const {
  getChatRoomTitleImage(aBitmap, aEEBitmapForOne2One);
  aTitle = getChatRoomTitle(aCaption);
  aComment = FRecentDate == 0 ? std::string(kFilesCreated)
                              : vorel::TVorelDateUtil::DatetimeToStr(FRecentDate);
}

// ---- Pictures ---------------------------------------------------------------------

void TChatRoom::GetGroupPicBitmap(QImage& aBitmap) const {
  if (FChatRoomMgr) aBitmap = FChatRoomMgr->GrpPicBitmap();
  if (!FTalkMgr || !FTalkMgr->Buddies) return;
  // 54 x 54 shown, with the pixels of the screen's ratio.
  const int side = 54 * std::max(1, FTalkMgr->Buddies->PictureScale());
  std::vector<QImage> pics;
  for (const auto& [id, user] : FTalkUserList) {
    if (id == FBuddy.TalkId) continue;
    pics.push_back(FTalkMgr->Buddies->getBuddyPic(id, side));
    if (pics.size() == 4) break;
  }
  if (pics.empty()) return;
  QImage merged(side, side, QImage::Format_ARGB32_Premultiplied);
  merged.fill(Qt::transparent);
  vorel::TFmxImgLib::ImgMerge(merged, pics, false, side);
  const QImage mask = FTalkMgr->Buddies->RoundMask54();
  if (!mask.isNull()) {
    QImage out = merged.convertToFormat(QImage::Format_ARGB32);
    const QImage m = mask.scaled(out.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        QColor c = out.pixelColor(x, y);
        c.setAlpha(c.alpha() * qAlpha(m.pixel(x, y)) / 255);
        out.setPixelColor(x, y, c);
      }
    merged = out;
  }
  aBitmap = merged;
}

void TChatRoom::getChatRoomTitleImage(QImage& aBitmap, QImage* aEEBitmapForOne2One) const {
  if (FChatRoomMgr) aBitmap = FChatRoomMgr->GrpPicBitmap();
  // The room picture is 54 x 54 shown; on a 2x screen (scale 2) it is
  // composed from twice the pixels each way and carries that ratio.
  const int scale =
      FTalkMgr && FTalkMgr->Buddies ? std::max(1, FTalkMgr->Buddies->PictureScale()) : 1;
  const int side = 54 * scale;
  if (GetChatRoomType() == rtGroup && FTalkUserList.size() > 2) {
    GetGroupPicBitmap(aBitmap);
  } else if (FTalkMgr && FTalkMgr->Buddies) {
    for (const auto& [id, user] : FTalkUserList) {
      if (id == FBuddy.TalkId) continue;
      if (FTalkMgr->Buddies->getBuddy(id)) {
        aBitmap = FTalkMgr->Buddies->getBuddyPic(id, side);
        if (FTalkUserList.size() == 2) {
          const QImage badge = FTalkMgr->Buddies->EEBadge(id, aEEBitmapForOne2One ? 58 : 54);
          if (aEEBitmapForOne2One) {
            *aEEBitmapForOne2One = QImage(58, 58, QImage::Format_ARGB32);
            aEEBitmapForOne2One->fill(QColor(0, 0, 0, 255));
            if (!badge.isNull()) *aEEBitmapForOne2One = badge;
          } else if (!badge.isNull()) {
            vorel::TFmxImgLib::ImgOverlayLeftTop(
                aBitmap, scale > 1 ? badge.scaled(badge.size() * scale) : badge, side, 3 * scale);
          }
        }
      } else {
        aBitmap = FTalkMgr->Buddies->DefaultPic(side);
      }
      break;
    }
  }
  if (FIsSecret && FChatRoomMgr)
    vorel::TFmxImgLib::ImgOverlay(aBitmap, FChatRoomMgr->SecretRoomImg(), 1.0);
  if (scale > 1 && aBitmap.width() == side) aBitmap.setDevicePixelRatio(scale);
}

void TChatRoom::getChatRoomImage(QImage& aBitmap) const {
  getChatRoomTitleImage(aBitmap, nullptr);
}

void TChatRoom::getUserBMPPic(const std::string& aTalkId, QImage& aBitmap) const {
  if (!FTalkMgr || !FTalkMgr->Buddies) return;
  aBitmap = FTalkMgr->Buddies->getBuddy(aTalkId) ? FTalkMgr->Buddies->getBuddyPic(aTalkId, 58)
                                                 : FTalkMgr->Buddies->DefaultPic(58);
}

std::string TChatRoom::getUserCSSPic(const std::string& aTalkId) const {
  return FTalkMgr && FTalkMgr->Buddies ? FTalkMgr->Buddies->ProfileCSS(aTalkId) : std::string();
}

// ---- Lists for dialogs ------------------------------------------------------------

void TChatRoom::GetRoomList(std::vector<TListRow>& aItems, bool aIncludeBotRoom) const {
  aItems.clear();
  if (!FChatRoomMgr) return;
  std::vector<std::shared_ptr<TChatRoom>> rooms;
  FChatRoomMgr->getChatRoomList(rooms, this);
  for (auto it = rooms.rbegin(); it != rooms.rend(); ++it) {
    const TChatRoom& room = **it;
    if (room.GetChatRoomType() == rtVM) continue;
    if (!aIncludeBotRoom && room.IsBotChatRoom() && !room.IsMemoChatRoom()) continue;
    TListRow row;
    std::string caption;
    row.Text = room.getChatRoomTitle(caption);
    row.Detail = room.RecentMsg();
    row.Data["roomid"] = room.RoomId();
    aItems.push_back(std::move(row));
  }
}

void TChatRoom::GetAddUserList(std::vector<TListRow>& aItems) const {
  aItems.clear();
  if (!FTalkMgr || !FTalkMgr->Buddies) return;
  for (const TRoomBuddy& b : FTalkMgr->Buddies->getBuddyList()) {
    if (b.TalkId == FBuddy.TalkId || TalkIDExists(b.TalkId) || b.IsBot || !b.IsFriend) continue;
    TListRow row;
    row.Text = b.UserName;
    row.Data["talkid"] = b.TalkId;
    row.Data["userid"] = b.UserId;
    aItems.push_back(std::move(row));
  }
}

void TChatRoom::GetJoinedUserInfo(std::vector<TListRow>& aItems) const {
  aItems.clear();
  if (!FTalkMgr || !FTalkMgr->Buddies) return;
  for (const auto& [id, user] : FTalkUserList) {
    if (id == FBuddy.TalkId || !FTalkMgr->Buddies->getBuddy(id)) continue;
    TListRow row;
    row.Text = user->UserName();
    row.Picture = FTalkMgr->Buddies->getBuddyPic(id, 36);
    row.Data["talkid"] = user->TalkId();
    row.Data["userid"] = user->UserId();
    aItems.push_back(std::move(row));
  }
}

// ---- Others -----------------------------------------------------------------------

void TChatRoom::MemoMsg(const std::string& aMsgID) {
  if (FChatRoomMgr) FChatRoomMgr->ForwardMessageToUsers(aMsgID, {kFilesMemoTalkId});
}

void TChatRoom::openGWWebPage(const std::string& aUrl, const std::string& aParam,
                              const std::string& aTmpFileName, bool aReqDir) {
  if (FTalkMgr && FTalkMgr->OpenGWWebPage)
    FTalkMgr->OpenGWWebPage(aUrl, aParam, "get", aReqDir, aTmpFileName);
}

void TChatRoom::ForwardMessageToRooms(const std::string& aMsgID,
                                      const std::vector<std::string>& aToRoomIDList) {
  if (FChatRoomMgr) FChatRoomMgr->ForwardMessageToRooms(aMsgID, aToRoomIDList);
}

void TChatRoom::ForwardMessageToUsers(const std::string& aMsgID,
                                      const std::vector<std::string>& aToTalkIDList) {
  if (FChatRoomMgr) FChatRoomMgr->ForwardMessageToUsers(aMsgID, aToTalkIDList);
}

void TChatRoom::MsgBodyToClipboard(const std::string& aMsgID) {
  std::optional<TJson> msg = Db().getMsgInTheRoom(FRoomId, aMsgID);
  if (!msg || !msg->contains("body") || !msg->contains("type")) return;
  if (JsonFieldText(*msg, "type") != "TEXT") return;
  if (IRoomDesktop* d = Desktop()) d->SetClipboardText(DecryptJsonBodyField(*msg, FSecretKey));
}

std::optional<TRoomBuddy> TChatRoom::getBuddy(const std::string& aTalkId) const {
  if (!FTalkMgr || !FTalkMgr->Buddies) return std::nullopt;
  return FTalkMgr->Buddies->getBuddy(aTalkId);
}

void TChatRoom::doDebug() const {
  vorel::AddLog(vorel::lolInfo, "-------------ChatRoom User Info----------------------");
  vorel::AddLog(vorel::lolInfo, "RoomId : " + FRoomId);
  for (const auto& [id, user] : FTalkUserList) vorel::AddLog(vorel::lolInfo, user->getString());
}

}  // namespace talk
