/*
 * Keeps one object for each remote participant and turns the frames received from them into
 * pictures on tiles. Each participant's download connection fills its own camera queue and the
 * roster's single screen queue; a picture thread per participant and one screen thread empty them
 * through the same decode function. That function decodes without a lock and takes the tile lock
 * just to draw, so the main thread can swap tiles meanwhile. State changes come in through setters
 * that store, then notify. Teardown order matters throughout: a thread has to stop before the
 * decoder and queue it uses are released.
 */
#include "meeting/room/meet_user_list.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace talk::meet {

using vorel::AddLog;
using vorel::lolDebug;

namespace {

std::string ThreadIdText() {
  return std::to_string(::gettid());
}

// Falls back to the null decoder both when no factory is set and when the factory returns null, so
// callers can use the result without a check.
std::unique_ptr<IPictureDecoder> MakeDecoder(const TRoomMediaFactory& aMedia, EDecoderModel aModel,
                                             int aWidth, int aHeight, int aFps, int aQuant) {
  if (aMedia.Decoder) {
    if (auto d = aMedia.Decoder(aModel, aWidth, aHeight, aFps, aQuant)) return d;
  }
  return MakeNullDecoder();
}

}  // namespace

// --- waiting display ---

void TKeyFrameWait::Update(const TRMsgStreamHeader& aHead, IVideoTile* aTile) {
  // The first key frame ends the countdown and wipes it from the tile. Later frames return below
  // until Reset starts a new wait.
  if (!KeyFrmRecv && aHead.IsKeyFrame()) {
    KeyFrmRecv = true;
    LastShowTime = 0;
    if (aTile) aTile->DrawWaitTime(0);
  }
  if (KeyFrmRecv) return;
  // A floating-point division by 0 would give infinity or NaN, and converting that to int is
  // undefined.
  if (aHead.v_fps == 0) throw vorel::EVorelError("frame rate 0: no waiting time");
  // Both quotients to the nearest integer, halves to even (the default
  // rounding mode), as the original's Round did.
  const double keyint = std::nearbyint(static_cast<double>(aHead.keyint) / aHead.v_fps);
  const double seqno = std::nearbyint(static_cast<double>(aHead.seqno) / aHead.v_fps);
  // Seconds in a key-frame interval minus seconds already gone. With keyint 150, seqno 45 and 15
  // frames a second this is 10 - 3 = 7.
  const auto wait = static_cast<uint8_t>(static_cast<int>(keyint) - static_cast<int>(seqno));
  // Several frames fall within the same second, so the tile is redrawn only when the number
  // changes.
  if (wait != LastShowTime) {
    LastShowTime = wait;
    if (aTile) aTile->DrawWaitTime(wait);
  }
}

// --- frame chain ---

bool TFrameChain::Next(const TRMsgStreamHeader& aHead, bool aDecoded) {
  // Frame numbers wrap at 8 bits: after 255 the sum 256 becomes 0, so frame 0 counts as the next
  // one. With no earlier frame (-1) nothing follows.
  const bool follows = FLastSeq >= 0 && aHead.seqno == static_cast<uint8_t>(FLastSeq + 1);
  // A predicted frame that follows leaves FWhole as it was. After a gap such as 4, 6, 7 frame 7
  // follows 6 but stays hidden, and only a key frame that decodes opens the chain again.
  if (aHead.IsKeyFrame())
    FWhole = true;
  else if (!follows)
    FWhole = false;
  // A frame that does not decode leaves the decoder without its picture.
  if (!aDecoded) FWhole = false;
  FLastSeq = aHead.seqno;
  return FWhole;
}

void DecodeFrameToTile(std::unique_ptr<TBinStream> aFrame, IPictureDecoder& aDecoder,
                       TFrameChain& aChain, TKeyFrameWait& aWait, std::mutex& aTileSync,
                       IVideoTile* const& aTile, const char* aTileErrorText, const bool* aShown) {
  if (!aFrame) return;
  // Hands the frame back to the pool on every way out, exceptions included. It holds a reference
  // to aFrame, so aFrame must not be moved from further down.
  struct TBack {
    std::unique_ptr<TBinStream>& f;
    ~TBack() {
      if (f) gStreamPool().FreeBinStream(f);
    }
  } back{aFrame};
  const int64_t size = aFrame->RealSize();
  if (size < kFrameHeadSize) return;
  const uint8_t* mem = aFrame->Memory();
  // The length comes from the frame itself and is checked against the bytes really held before the
  // payload is touched. A value of 0x80000000 or more turns negative here and fails the lower
  // bound.
  const int32_t flen = static_cast<int32_t>(GetLE32(mem + 4));
  if (flen < kFrameHeadSize || flen > size) {
    AddLog(lolDebug, "vDecStream nil (frame length " + std::to_string(flen) + ")");
    return;
  }
  const TRMsgStreamHeader head = TRMsgStreamHeader::ReadFrom(mem + kMsgHeaderSize);
  // New dimensions, rate or quantiser restart the decoder, which loses its reference picture.
  // Breaking the chain hides predicted frames until the next key frame.
  if (!aDecoder.EqualFrameSize(head.v_width, head.v_Height, head.v_fps, head.v_quant)) {
    aDecoder.reset(head.v_width, head.v_Height, head.v_fps, head.v_quant);
    aChain.Break();
  }
  TBmpMemoryStream bmp;
  // Decoding runs before the tile lock is taken, so a slow picture does not hold up a tile swap. A
  // failure still goes into the chain, which hides the frames predicted from the lost one.
  if (!aDecoder.DecodeBmp(mem + kFrameHeadSize, static_cast<size_t>(flen - kFrameHeadSize), bmp)) {
    aChain.Next(head, false);
    AddLog(lolDebug, "vDecStream nil");
    return;
  }
  // A predicted picture without the pictures before it shows blocks of
  // stale or garbage colour.
  const bool whole = aChain.Next(head, true);
  std::lock_guard lock(aTileSync);
  if (aShown && !*aShown) {
    // Update does no countdown once this is set, so a key frame decoded while the tile is closed
    // spares the next opening the waiting display, unless Reset comes in between.
    if (head.IsKeyFrame()) aWait.KeyFrmRecv = true;
    return;
  }
  // aTile refers to the owner's pointer, not a copy, so reading it here under the lock gives the
  // tile set at this moment and not the one at the time of the call.
  if (!aTile) return;
  try {
    if (whole) aTile->PutSrcBitmap(bmp.Memory(), bmp.Size());
    aWait.Update(head, aTile);
  } catch (const std::exception& e) {
    AddLog(lolDebug, std::string(aTileErrorText) + e.what());
  }
}

// --- TcMeetUser ---

class TcMeetUser::TPictureStreamThread final : public vorel::TSyncThread {
 public:
  explicit TPictureStreamThread(TcMeetUser& aUser)
      : TSyncThread(false, false, "MeetPicture"), cMeetUser(aUser) {}

 protected:
  void Execute() override {
    AddLog(lolDebug, "TPictureStreamThread.Execute Started. ID : " + ThreadIdText());
    while (!Terminated() && !FreeFlag()) {
      try {
        // Empties the whole queue before waiting. An exception leaves this inner loop, and the
        // remaining frames are taken up after the wait of at most 10 ms.
        while (cMeetUser.FCamFrmList.Count() > 0 && !Terminated() && !FreeFlag())
          cMeetUser.playVideo();
      } catch (...) {
        // A failing frame is dropped; the thread goes on with the next.
      }
      WaitSig(std::chrono::milliseconds(10));
    }
    SendExitSig();
    AddLog(lolDebug, "TPictureStreamThread.Execute Terminated. ID : " + ThreadIdText());
  }

 private:
  TcMeetUser& cMeetUser;
};

TcMeetUser::TcMeetUser(TcMeetUserList& aOwner, uint16_t aSTID) : Fowner(aOwner), FSTID(aSTID) {
  IMeetUserListOwner& room = aOwner.Owner();
  const TRoomMediaFactory& media = room.MediaFactory();
  FCamDecoder = MakeDecoder(media, EDecoderModel::Small, 640, 480, 15, 4);
  if (IRoomAudio* audio = room.RoomAudio()) {
    audio->AddUserVoiceChannel(aSTID);
    FVoiceChannel = true;
  }
  // Made after FCamDecoder, because playVideo dereferences the decoder without a check.
  FStreamThread = vorel::MakeThread<TPictureStreamThread>(*this);
  TDownloadChannelArgs args;
  args.STID = aSTID;
  args.CastHost = room.RosterCastHost();
  args.CastPort = room.RosterCastPort();
  args.Me = room.MyAttendInfo();
  // The connection gets bare pointers to both queues: this participant's for the camera and the
  // roster's shared one for the screen. It must therefore be gone before either queue is.
  args.CamFrames = &FCamFrmList;
  args.ScrFrames = &aOwner.ScrFrmList();
  if (media.DownloadChannel) FCastChannel = media.DownloadChannel(args);
  // With the null channel in place, the setters can call FCastChannel without a check.
  if (!FCastChannel) FCastChannel = MakeNullDownloadChannel();
  AddLog(lolDebug, "TcMeetUser.Create");
}

TcMeetUser::~TcMeetUser() {
  FIsClose = true;
  FStreamThread.reset();  // stopped and joined before the decoder and queue go
  FCamDecoder.reset();
  FCastChannel.reset();  // disconnects and ends its reader
  // Only a channel that the constructor added is removed. The audio engine is asked for again
  // because the owner may no longer have one.
  if (FVoiceChannel) {
    if (IRoomAudio* audio = Fowner.Owner().RoomAudio()) audio->DelUserVoiceChannel(FSTID);
  }
  FCamFrmList.Clear();
}

// Waits for a picture being drawn. Once this returns, the picture thread no longer touches the old
// tile, so the window may free it.
void TcMeetUser::SetVideoFrame(IVideoTile* aTile) {
  std::lock_guard lock(FTileSync);
  FVideoFrame = aTile;
}

IVideoTile* TcMeetUser::VideoFrame() const {
  std::lock_guard lock(FTileSync);
  return FVideoFrame;
}

void TcMeetUser::playVideo() {
  DecodeFrameToTile(FCamFrmList.PopStream(), *FCamDecoder, FCamChain, FCamWait, FTileSync,
                    FVideoFrame, "FVideoFrame.ImgFrame.SrcBitmap Exception : ");
}

void TcMeetUser::Changed(ECtrlType aType, bool aValue) {
  if (FonActiveChange) FonActiveChange(FSTID, aType, aValue);
}

// The flag is stored before the callback runs, so a handler that reads it back sees the new value,
// and one that sets the same value again returns at once. The other setters work the same way.
void TcMeetUser::setAudioActive(bool aValue) {
  if (FAttendMeetUser._IsAudioActive == aValue) return;
  FAttendMeetUser._IsAudioActive = aValue;
  Changed(atyAudio, aValue);
}

void TcMeetUser::setCamActive(bool aValue) {
  if (FAttendMeetUser._IsCamActive == aValue) return;
  FAttendMeetUser._IsCamActive = aValue;
  // Switching the camera on starts a new countdown to the next key frame; switching it off leaves
  // the wait state alone.
  if (aValue) FCamWait.Reset();
  FCastChannel->UpdateSyncTime();
  Changed(atyVideo, aValue);
}

void TcMeetUser::setScreenActive(bool aValue) {
  if (FAttendMeetUser._IsScreenActive == aValue) return;
  FAttendMeetUser._IsScreenActive = aValue;
  // Must come after the flag is stored, since UpdateScreenShown works out the result from the
  // flags of all participants.
  Fowner.UpdateScreenShown();
  FCastChannel->UpdateSyncTime();
  Changed(atyScreen, aValue);
}

void TcMeetUser::setHost(bool aValue) {
  if (FAttendMeetUser._IsHost == aValue) return;
  FAttendMeetUser._IsHost = aValue;
  Changed(atyHost, aValue);
}

void TcMeetUser::setMouseOwner(bool aValue) {
  if (FAttendMeetUser._IsMouseOwner == aValue) return;
  FAttendMeetUser._IsMouseOwner = aValue;
  Changed(atyMouseOwner, aValue);
}

void TcMeetUser::setPresenter(bool aValue) {
  if (FAttendMeetUser._IsPresenter == aValue) return;
  FAttendMeetUser._IsPresenter = aValue;
  Changed(atyPresenter, aValue);
}

void TcMeetUser::setWriter(bool aValue) {
  if (FAttendMeetUser._IsWriter == aValue) return;
  FAttendMeetUser._IsWriter = aValue;
  Changed(atyWriter, aValue);
}

bool TcMeetUser::getActive(ECtrlType aType) const {
  switch (aType) {
    case atyAudio:
      return getAudioActive();
    case atyScreen:
      return getScreenActive();
    case atyVideo:
      return getCamActive();
    case atyWriter:
      return getWriter();
    case atyHost:
      return getHost();
    case atyPresenter:
      return getPresenter();
    case atyMouseOwner:
      return getMouseOwner();
    default:
      return false;
  }
}

// --- TcMeetUserList ---

class TcMeetUserList::TScreenStreamThread final : public vorel::TSyncThread {
 public:
  explicit TScreenStreamThread(TcMeetUserList& aList)
      : TSyncThread(false, false, "MeetScreen"), FcMeetUserList(aList) {}

 protected:
  void Execute() override {
    AddLog(lolDebug, "TScreenStreamThread.Execute Started. ID : " + ThreadIdText());
    while (!Terminated() && !FreeFlag()) {
      try {
        // An exception ends this pass, and the frames behind the failed one wait for the next, at
        // most 30 ms later.
        while (FcMeetUserList.FScrFrmList.Count() > 0 && !Terminated() && !FreeFlag())
          FcMeetUserList.playScreen();
      } catch (const std::exception& e) {
        AddLog(lolDebug, std::string("TScreenStreamThread Exception : ") + e.what());
      }
      WaitSig(std::chrono::milliseconds(30));
    }
    SendExitSig();
    AddLog(lolDebug, "TScreenStreamThread.Execute Terminated. ID : " + ThreadIdText());
  }

 private:
  TcMeetUserList& FcMeetUserList;
};

TcMeetUserList::TcMeetUserList(IMeetUserListOwner& aOwner) : Fowner(aOwner) {
  // The decoder has to exist before the screen thread does, because playScreen dereferences it.
  FScrDecoder = MakeDecoder(aOwner.MediaFactory(), EDecoderModel::Large, 1024, 768, 4, 4);
  FScreenThread = vorel::MakeThread<TScreenStreamThread>(*this);
  AddLog(lolDebug, "TcMeetUserList.Create");
}

TcMeetUserList::~TcMeetUserList() {
  // The screen thread stops first, then the participants go, whose connections feed the screen
  // queue, and the queue is cleared last. Removing participants still calls FOnDELMember and may
  // draw on the screen tile, so both must be usable until then.
  FScreenThread.reset();
  MeetUserRemoveAll();
  FScrFrmList.Clear();
}

void TcMeetUserList::MeetUserAdd(const TAttendMeetUser& aUser) {
  AddLog(lolDebug, "TcMeetUserList.MeetUserAdd Thread ID : " + ThreadIdText());
  if (TcMeetUser* stored = MeetUserGet(aUser._STID)) {
    if (stored->AttendMeetUser()._UEmail == aUser._UEmail) return;
    // The STID now belongs to someone else. If STID 7 returns with another e-mail, the old
    // participant is removed in full, so listeners get FOnDELMember(7) before FOnADDMember.
    MeetUserDel(aUser._STID);
  }
  auto user = std::make_unique<TcMeetUser>(*this, aUser._STID);
  user->AttendMeetUser() = aUser;
  // Copies the handler as it is now; one assigned to the roster later reaches only participants
  // added after that.
  user->FonActiveChange = FonActiveChange;
  // Connecting happens before the list lock is taken, so a slow connection does not block threads
  // that look up participants.
  user->CastChannel().Connect();
  {
    std::lock_guard lock(FMeetUserListSync);
    FMeetUserList.push_back({aUser._STID, std::move(user)});
  }
  if (FOnADDMember) FOnADDMember(aUser);
}

void TcMeetUserList::MeetUserDel(uint16_t aSTID) {
  std::unique_ptr<TcMeetUser> user;
  {
    std::lock_guard lock(FMeetUserListSync);
    auto it = std::find_if(FMeetUserList.begin(), FMeetUserList.end(),
                           [&](const TEntry& e) { return e.STID == aSTID; });
    if (it == FMeetUserList.end()) return;
    if (IVideoTile* tile = it->User->VideoFrame()) tile->SetSTID(-1);
    // Moved out under the lock but destroyed after it is released. The destructor joins the
    // picture thread and ends the connection's reader; doing that under the lock could deadlock
    // with a thread waiting in WithMeetUser.
    user = std::move(it->User);
    FMeetUserList.erase(it);
  }
  user.reset();
  UpdateScreenShown();  // a sharer that leaves ends its share
  if (FOnDELMember) FOnDELMember(aSTID);
}

void TcMeetUserList::MeetUserRemoveAll() {
  for (int i = getCount() - 1; i >= 0; --i) {
    // FOnDELMember may itself remove participants, so the index is checked again. If the handler
    // at index 2 of three removes one more, a single entry is left: index 1 is skipped and index 0
    // removed.
    if (i < getCount()) MeetUserDel(FMeetUserList[static_cast<size_t>(i)].STID);
  }
}

TcMeetUser* TcMeetUserList::MeetUserGetByIdx(int aIndex) const {
  if (aIndex < 0 || aIndex >= getCount()) return nullptr;
  return FMeetUserList[static_cast<size_t>(aIndex)].User.get();
}

// The lock covers the search alone. The pointer stays owned by the roster and is valid until
// MeetUserDel takes the participant out; WithMeetUser holds the lock for the whole use.
TcMeetUser* TcMeetUserList::MeetUserGet(uint16_t aSTID) const {
  std::lock_guard lock(FMeetUserListSync);
  for (const TEntry& e : FMeetUserList)
    if (e.STID == aSTID) return e.User.get();
  return nullptr;
}

bool TcMeetUserList::WithMeetUser(uint16_t aSTID,
                                  const std::function<void(TcMeetUser&)>& aFn) const {
  std::lock_guard lock(FMeetUserListSync);
  for (const TEntry& e : FMeetUserList)
    if (e.STID == aSTID) {
      // The mutex is not recursive, so aFn must not call MeetUserGet, MeetUserAdd, MeetUserDel or
      // WithMeetUser on this roster.
      aFn(*e.User);
      return true;
    }
  return false;
}

// This client is asked about first, then the roster is searched in order; 0 means nobody presents.
// The list is read without the lock, which holds because the main thread is also the one that
// changes it.
int TcMeetUserList::getPresenterID() const {
  if (Fowner.IsMyPresenterNow()) return Fowner.MyAttendInfo()._STID;
  for (const TEntry& e : FMeetUserList)
    if (e.User->getPresenter()) return e.STID;
  return 0;
}

int TcMeetUserList::getWriterID() const {
  if (Fowner.MyAttendInfo()._IsWriter) return Fowner.MyAttendInfo()._STID;
  for (const TEntry& e : FMeetUserList)
    if (e.User->getWriter()) return e.STID;
  return 0;
}

void TcMeetUserList::GetCurBufferStatus(TJsonValue& aJson, uint16_t aOwnSTID) const {
  for (const TEntry& e : FMeetUserList) {
    if (e.STID == aOwnSTID) continue;
    TCmdJsonObj::put(aJson, fdU_ST_ID, static_cast<int32_t>(e.STID));
    e.User->GetCurBufferStatus(aJson);
  }
}

// Waits for a screen picture being drawn, as the camera tile's setter does. With null the screen
// thread goes on decoding, so a tile set later can continue from an intact reference picture.
void TcMeetUserList::SetScreenVideoFrame(IVideoTile* aTile) {
  std::lock_guard lock(FScreenTileSync);
  FScreenVideoFrame = aTile;
}

IVideoTile* TcMeetUserList::ScreenVideoFrame() const {
  std::lock_guard lock(FScreenTileSync);
  return FScreenVideoFrame;
}

void TcMeetUserList::UpdateScreenShown() {
  // Counts over the whole roster, so when one of two sharers stops the tile stays open.
  // MeetUserDel calls this after erasing its entry, so the one who left is not counted.
  bool shared = false;
  for (const TEntry& e : FMeetUserList)
    if (e.User && e.User->getScreenActive()) shared = true;
  std::lock_guard lock(FScreenTileSync);
  if (shared == FScreenShown) return;
  FScreenShown = shared;
  if (shared) return;
  // The next share counts its waiting time from its own first key frame.
  FScrWait.Reset();
  if (FScreenVideoFrame) FScreenVideoFrame->DrawWaitTime(0);
}

// FScreenShown is passed by address because it has to be read under FScreenTileSync, after
// decoding, when a share may just have ended.
void TcMeetUserList::playScreen() {
  DecodeFrameToTile(FScrFrmList.PopStream(), *FScrDecoder, FScrChain, FScrWait, FScreenTileSync,
                    FScreenVideoFrame,
                    "TcMeetUserList Exception : "
                    "TcRoomMgr(Fowner).DesktopForm.ScreenFrame.ImgFrame.SrcBitmap = decbmp ",
                    &FScreenShown);
}

}  // namespace talk::meet
