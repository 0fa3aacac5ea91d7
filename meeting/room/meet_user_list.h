// The roster of the other participants of a meeting (TcMeetUserList),
// keyed by STID, and each participant (TcMeetUser) with the media objects
// that receive from it: its download cast connection, its camera-frame
// queue and decoder, its picture thread, and its voice channel in the audio
// engine. The roster owns the shared-screen path: one screen-frame queue,
// one screen decoder and the screen thread that draws into the large tile.
// The download connections queue the frames as they come; each picture
// thread looks at its queue every 10 ms, the screen thread every 30 ms.
//
// Threads: participants are added, removed and changed on the main thread
// (the list lock guards storing and taking out); WithMeetUser and
// MeetUserGet take the lock and may be called from any thread (the media
// receive threads). Each picture thread and the screen thread alone use
// their decoder; the tiles are guarded by a lock per participant, so the
// window may swap a tile while its picture thread draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/runtime/sync_thread.h"
#include "meeting/room/room_media.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/cmd_json.h"
#include "meeting/wire/frame.h"

namespace talk::meet {

class TcMeetUserList;

// What the roster needs of the room manager.
class IMeetUserListOwner {
 public:
  virtual ~IMeetUserListOwner() = default;
  virtual const TAttendMeetUser& MyAttendInfo() const = 0;
  virtual bool IsMyPresenterNow() const = 0;
  virtual bool IsMyMouseOwnerNow() const = 0;
  virtual IRoomAudio* RoomAudio() = 0;
  virtual const TRoomMediaFactory& MediaFactory() const = 0;
  virtual std::string RosterCastHost() const = 0;
  virtual uint16_t RosterCastPort() const = 0;
};

using TActiveChangeEvent = std::function<void(uint16_t aSTID, ECtrlType aType, bool aValue)>;

// The waiting display's state of one picture source: until the first key
// frame since the source was switched on, the tile shows the seconds left
// until the next one.
struct TKeyFrameWait {
  std::atomic<bool> KeyFrmRecv{false};
  std::atomic<uint8_t> LastShowTime{0};
  void Reset() {
    KeyFrmRecv = false;
    LastShowTime = 0;
  }
  // Shows on aTile what this frame tells (throws for a frame rate of 0).
  void Update(const TRMsgStreamHeader& aHead, IVideoTile* aTile);
};

// Whether the frames of one picture source may be shown. Each picture is
// predicted from the one before it: a decoder shows what its source sent
// only from a key frame on, with no frame missing since. A frame goes
// missing when a queue that was full is emptied (at the sender or here),
// when a frame does not decode, and at the start of a stream received from
// its middle (a participant who joins during a share). Until the next key
// frame the tile keeps what it showed. Used by the source's picture thread
// only.
class TFrameChain {
 public:
  // The frame that came next (aDecoded: it gave a picture); whether that
  // picture may be shown.
  bool Next(const TRMsgStreamHeader& aHead, bool aDecoded);
  // The decoder started afresh: it has nothing to predict from.
  void Break() {
    FLastSeq = -1;
    FWhole = false;
  }

 private:
  int FLastSeq = -1;  // the last frame's number; -1: none
  bool FWhole = false;
};

class TcMeetUser {
 public:
  // Makes the camera decoder, the voice channel, the picture thread and the
  // download connection (not yet connected).
  TcMeetUser(TcMeetUserList& aOwner, uint16_t aSTID);
  // Stops the picture thread before its decoder and queue go.
  ~TcMeetUser();
  TcMeetUser(const TcMeetUser&) = delete;
  TcMeetUser& operator=(const TcMeetUser&) = delete;

  uint16_t STID() const { return FSTID; }
  TAttendMeetUser& AttendMeetUser() { return FAttendMeetUser; }
  const TAttendMeetUser& AttendMeetUser() const { return FAttendMeetUser; }
  IDownloadChannel& CastChannel() { return *FCastChannel; }
  // The participant's tile (the meeting window's); null: none.
  void SetVideoFrame(IVideoTile* aTile);
  IVideoTile* VideoFrame() const;

  bool getAudioActive() const { return FAttendMeetUser._IsAudioActive; }
  bool getCamActive() const { return FAttendMeetUser._IsCamActive; }
  bool getHost() const { return FAttendMeetUser._IsHost; }
  bool getMouseOwner() const { return FAttendMeetUser._IsMouseOwner; }
  bool getPresenter() const { return FAttendMeetUser._IsPresenter; }
  bool getScreenActive() const { return FAttendMeetUser._IsScreenActive; }
  bool getWriter() const { return FAttendMeetUser._IsWriter; }
  // On a change only: store, then FonActiveChange.
  void setAudioActive(bool aValue);
  void setCamActive(bool aValue);
  void setHost(bool aValue);
  void setMouseOwner(bool aValue);
  void setPresenter(bool aValue);
  void setScreenActive(bool aValue);
  void setWriter(bool aValue);
  // A control type's flag (atyUndefined and unknown types: false).
  bool getActive(ECtrlType aType) const;

  // Picture thread: decodes the oldest queued camera frame into the tile.
  void playVideo();
  void GetCurBufferStatus(TJsonValue&) {}

  TActiveChangeEvent FonActiveChange;

 private:
  class TPictureStreamThread;
  void Changed(ECtrlType aType, bool aValue);

  TcMeetUserList& Fowner;
  const uint16_t FSTID;
  TAttendMeetUser FAttendMeetUser;
  TBinStreamList FCamFrmList{20};
  std::unique_ptr<IPictureDecoder> FCamDecoder;
  std::unique_ptr<IDownloadChannel> FCastChannel;
  mutable std::mutex FTileSync;
  IVideoTile* FVideoFrame = nullptr;
  TKeyFrameWait FCamWait;
  TFrameChain FCamChain;
  std::atomic<bool> FIsClose{false};
  bool FVoiceChannel = false;
  vorel::TThreadPtr<TPictureStreamThread> FStreamThread;
};

class TcMeetUserList {
 public:
  explicit TcMeetUserList(IMeetUserListOwner& aOwner);
  ~TcMeetUserList();
  TcMeetUserList(const TcMeetUserList&) = delete;
  TcMeetUserList& operator=(const TcMeetUserList&) = delete;

  IMeetUserListOwner& Owner() { return Fowner; }

  // Main thread.
  int getCount() const { return static_cast<int>(FMeetUserList.size()); }
  // A participant with the record's STID and e-mail stays as it is; one
  // with another e-mail is replaced.
  void MeetUserAdd(const TAttendMeetUser& aUser);
  void MeetUserDel(uint16_t aSTID);
  void MeetUserRemoveAll();
  TcMeetUser* MeetUserGetByIdx(int aIndex) const;
  int getPresenterID() const;
  int getWriterID() const;
  void GetCurBufferStatus(TJsonValue& aJson, uint16_t aOwnSTID) const;
  void setAudioOutDevice(const std::string&) {}

  // Any thread, under the list lock.
  TcMeetUser* MeetUserGet(uint16_t aSTID) const;
  // Runs aFn with the participant under the list lock (it cannot be freed
  // meanwhile); false when there is none.
  bool WithMeetUser(uint16_t aSTID, const std::function<void(TcMeetUser&)>& aFn) const;

  TBinStreamList& ScrFrmList() { return FScrFrmList; }
  // The large screen tile (may be null).
  void SetScreenVideoFrame(IVideoTile* aTile);
  IVideoTile* ScreenVideoFrame() const;
  // Main thread: the large tile shows screen pictures only while a
  // participant shares. A share's last frames travel on its cast connection
  // and may come after the end's command: they are decoded (the decoder
  // keeps its reference picture) but not drawn. Recomputed when a
  // participant's share changes or a participant leaves; the close waits
  // for a picture being drawn, so none reaches the tile after it, and takes
  // the waiting display off the tile.
  void UpdateScreenShown();
  // Screen thread: decodes the oldest queued screen frame into the tile.
  void playScreen();

  std::function<void(const TAttendMeetUser& aUser)> FOnADDMember;
  std::function<void(uint16_t aSTID)> FOnDELMember;
  TActiveChangeEvent FonActiveChange;

 private:
  class TScreenStreamThread;
  struct TEntry {
    uint16_t STID;
    std::unique_ptr<TcMeetUser> User;
  };

  IMeetUserListOwner& Fowner;
  std::vector<TEntry> FMeetUserList;
  mutable std::mutex FMeetUserListSync;
  TBinStreamList FScrFrmList{20};
  std::unique_ptr<IPictureDecoder> FScrDecoder;
  mutable std::mutex FScreenTileSync;
  IVideoTile* FScreenVideoFrame = nullptr;
  bool FScreenShown = false;  // guarded by FScreenTileSync
  TKeyFrameWait FScrWait;
  TFrameChain FScrChain;
  vorel::TThreadPtr<TScreenStreamThread> FScreenThread;
};

// Decodes one queued frame (header at kMsgHeaderSize, payload after 27
// bytes) with aDecoder into aTile, updating the waiting display; the frame
// goes back to the pool. Shared by the camera and screen paths. A picture
// that aChain does not let through is not drawn, while the waiting display
// still follows the frame. aShown (read under aTileSync; null: always):
// when false, the frame is decoded but neither it nor the waiting display
// reaches the tile; a key frame still counts as received.
void DecodeFrameToTile(std::unique_ptr<TBinStream> aFrame, IPictureDecoder& aDecoder,
                       TFrameChain& aChain, TKeyFrameWait& aWait, std::mutex& aTileSync,
                       IVideoTile* const& aTile, const char* aTileErrorText,
                       const bool* aShown = nullptr);

}  // namespace talk::meet
