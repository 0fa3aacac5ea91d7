// Recording stand-ins for the room manager's owner and media objects: each
// notes what it was asked in one event list, and counts the objects alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/runtime/logger.h"
#include "meeting/room/room_mgr.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/frame.h"
#include "tests/foundation/test_support.h"

namespace talk::meet::test {

struct TRecLog {
  std::mutex Sync;
  std::vector<std::string> Events;
  // Downloads and Decoders rise in a constructor and fall in a destructor, so 0 means that all
  // were freed. VoiceChannels follows the add and delete calls instead.
  std::atomic<int> Downloads{0}, Decoders{0}, VoiceChannels{0};
  void Add(const std::string& e) {
    std::lock_guard lock(Sync);
    Events.push_back(e);
  }
  // Hands over the events and leaves the list empty, so the next call shows just what happened in
  // between.
  std::vector<std::string> Take() {
    std::lock_guard lock(Sync);
    std::vector<std::string> out;
    out.swap(Events);
    return out;
  }
  // Looks for a whole line, not a part of one, and leaves the list as it is. Events already
  // fetched with Take are no longer found.
  bool Has(const std::string& e) {
    std::lock_guard lock(Sync);
    for (const auto& x : Events)
      if (x == e) return true;
    return false;
  }
};

class TRecAudio final : public IRoomAudio {
 public:
  explicit TRecAudio(TRecLog& aLog) : L(aLog) {}
  void SetActive(bool a) override {
    // With Fail set, switching on throws before the state or the log changes, so Active stays as
    // it was and no "audio on" appears. Switching off still works.
    if (a && Fail) throw std::runtime_error("no device");
    FActive = a;
    L.Add(a ? "audio on" : "audio off");
  }
  bool Active() const override { return FActive; }
  std::string MixerNameOfCapture() const override { return FCap; }
  std::string MixerNameOfRender() const override { return FRen; }
  void SetMixerNameOfCapture(const std::string& n) override {
    FCap = n;
    L.Add("mixer mic " + n);
  }
  void SetMixerNameOfRender(const std::string& n) override {
    FRen = n;
    L.Add("mixer spk " + n);
  }
  void AddUserVoiceChannel(uint16_t s) override {
    ++L.VoiceChannels;
    L.Add("voicech add " + std::to_string(s));
  }
  void DelUserVoiceChannel(uint16_t s) override {
    --L.VoiceChannels;
    L.Add("voicech del " + std::to_string(s));
  }
  void ActiveUserVoiceCh(uint16_t s, bool a) override {
    L.Add("voicech " + std::to_string(s) + (a ? " on" : " off"));
  }
  // The limits hand back what was last set, from 7 and 6 at the start, and leave no event.
  uint16_t VoiceLogvolLimit() const override { return FLog; }
  uint16_t VoiceVolLimit() const override { return FVol; }
  void SetVoiceLogvolLimit(uint16_t v) override { FLog = v; }
  void SetVoiceVolLimit(uint16_t v) override { FVol = v; }
  uint32_t getAudioCaptureTick() const override { return 20; }
  bool GetAECState() const override { return true; }
  bool GetNSState() const override { return true; }
  bool GetAgcState() const override { return false; }
  void GetBufferCurStatus(TJsonValue& j) override { TCmdJsonObj::put(j, fdCapActive, "Y"); }
  bool Fail = false;

 private:
  TRecLog& L;
  bool FActive = false;
  std::string FCap, FRen;
  uint16_t FLog = 7, FVol = 6;
};

// Notes the address it was made for and the call to Stop. Being destroyed leaves no event, so a
// test that wants the end of the link must look for "voice stop".
class TRecVoice final : public IVoiceLink {
 public:
  TRecVoice(TRecLog& aLog, std::string h, uint16_t p) : L(aLog), H(std::move(h)), P(p) {
    // Built from H and not from h, which has already been moved from.
    L.Add("voice " + H + ":" + std::to_string(P));
  }
  uint16_t LocalUdpPort() const override { return 40001; }
  std::string Host() const override { return H; }
  uint16_t Port() const override { return P; }
  void Stop() override { L.Add("voice stop"); }

 private:
  TRecLog& L;
  std::string H;
  uint16_t P;
};

// Logs the requests that reach the announcer and keeps the tile and the screen event it is given,
// so a test can look at them or raise the event itself. The tile is a plain pointer that is not
// owned here.
class TRecAnnouncer final : public IAnnouncer {
 public:
  explicit TRecAnnouncer(TRecLog& aLog, const TRVideoEncParam& c, const TRVideoEncParam& s)
      : L(aLog) {
    // Writes both parameter sets as fps/quant/keyint, so sets of 10, 4, 50 and 4, 4, 50 give
    // "announcer 10/4/50 4/4/50".
    L.Add("announcer " + std::to_string(c._fps) + "/" + std::to_string(c._quant) + "/" +
          std::to_string(c._keyint) + " " + std::to_string(s._fps) + "/" +
          std::to_string(s._quant) + "/" + std::to_string(s._keyint));
  }
  // The picture is dropped: the parameter owns it and frees it on return.
  void putAnnouncerScreenImgStream(std::unique_ptr<TMemStream>) override {}
  void SetCastClient(ICastUpload* c) override { L.Add(c ? "announcer cast" : "announcer nocast"); }
  // The request is logged in either case, but the result is true just when the camera is switched
  // on and CamWorks is set. Clearing CamWorks plays a camera that will not start.
  bool SetCamActive(bool a) override {
    L.Add(a ? "cam on" : "cam off");
    return a && CamWorks;
  }
  void StartScreenEncoder() override { L.Add("scr encoder"); }
  void StopScreenEncoder() override { L.Add("scr encoder off"); }
  void SetMyVideoTile(IVideoTile* aTile) override { MyTile = aTile; }
  void SetMyScreenEvent(TMyScreenEvent aEvent) override { MyScreen = std::move(aEvent); }
  bool CamWorks = true;
  IVideoTile* MyTile = nullptr;
  TMyScreenEvent MyScreen;

 private:
  TRecLog& L;
};

// The event names the host, the port and the STID of the user the upload was made for, so a
// connection made with the wrong identity shows in the log.
class TRecCast final : public ICastUpload {
 public:
  TRecCast(TRecLog& aLog, const std::string& h, uint16_t p, const TAttendMeetUser& me) : L(aLog) {
    L.Add("cast " + h + ":" + std::to_string(p) + " " + std::to_string(me._STID));
  }
  void AuthComplete() override { L.Add("cast auth"); }

 private:
  TRecLog& L;
};

// A participant's download connection: Receive(frame) is a frame that came
// on it, queued as the cast reader queues it (by its stream type, onto the
// queues the roster gave the connection).
class TRecDownload final : public IDownloadChannel {
 public:
  TRecDownload(TRecLog& aLog, const TDownloadChannelArgs& a)
      : L(aLog), S(a.STID), Cam(a.CamFrames), Scr(a.ScrFrames) {
    // Counted up here and down in the destructor, with "dn make" and "dn free" events to match, so
    // a test can check both the order and that none is left.
    ++L.Downloads;
    L.Add("dn make " + std::to_string(S) + " " + a.CastHost + ":" + std::to_string(a.CastPort));
  }
  ~TRecDownload() override {
    --L.Downloads;
    L.Add("dn free " + std::to_string(S));
  }
  void Connect() override { L.Add("dn connect " + std::to_string(S)); }
  void AuthComplete() override { L.Add("dn auth " + std::to_string(S)); }
  void UpdateSyncTime() override { L.Add("dn sync " + std::to_string(S)); }
  void Receive(std::unique_ptr<TBinStream> aFrame) {
    // The stream header follows directly after the message header, so the frame must hold at least
    // both; the length is not checked here.
    const uint8_t type = TRMsgStreamHeader::ReadFrom(aFrame->Memory() + kMsgHeaderSize).s_type;
    // A type that is neither video nor screen, or a queue that was passed as null, ends in the
    // branch that returns the frame to the pool. Either way the caller's frame is used up.
    TBinStreamList* queue = type == styVideo ? Cam : type == styScreen ? Scr : nullptr;
    if (queue)
      queue->PushStream(std::move(aFrame));
    else
      gStreamPool().FreeBinStream(aFrame);
  }

 private:
  TRecLog& L;
  uint16_t S;
  // Both queues are borrowed: they must exist as long as frames are received, and the destructor
  // does not touch them.
  TBinStreamList* Cam;
  TBinStreamList* Scr;
};

// The download connection the roster made for a participant.
inline TRecDownload& DownloadOf(TcMeetUser& aUser) {
  // The cast is unchecked, so it holds just for a user whose channel was made by the factory from
  // RecordingMedia.
  return static_cast<TRecDownload&>(aUser.CastChannel());
}

// Decodes a payload's first byte into a 2 x 2 picture of that grey.
class TRecDecoder final : public IPictureDecoder {
 public:
  TRecDecoder(TRecLog& aLog, EDecoderModel m, int w, int h) : L(aLog) {
    ++L.Decoders;
    // The event holds the model and the first size. Later size changes go through reset, which
    // adds to Resets and logs nothing.
    L.Add(std::string("decoder ") + (m == EDecoderModel::Large ? "large " : "small ") +
          std::to_string(w) + "x" + std::to_string(h));
    W = w;
    H = h;
  }
  ~TRecDecoder() override { --L.Decoders; }
  // Width and height decide; the last two arguments are ignored, so a change in them alone does
  // not count as a new size.
  bool EqualFrameSize(int w, int h, int, int) const override { return w == W && h == H; }
  void reset(int w, int h, int, int) override {
    W = w;
    H = h;
    ++Resets;
  }
  bool DecodeBmp(const uint8_t* d, size_t n, TBmpMemoryStream& bmp) override {
    // An empty payload or a first byte of 0 counts as a failed decode. A test therefore sends grey
    // 0 to get a frame that cannot be shown, and needs 1 to 255 for a real picture.
    if (n == 0 || d[0] == 0) return false;
    bmp.SetBitmapSize(2, 2, 4);
    // 2 x 2 pixels of 4 bytes are 16 bytes, all set to the grey, which TRecTile then reads back
    // from the first of them.
    std::fill(bmp.GetDataPtr(), bmp.GetDataPtr() + 16, d[0]);
    return true;
  }
  std::atomic<int> Resets{0};

 private:
  TRecLog& L;
  int W, H;
};

// Window plays whether the capture program is there: it is the answer to both getProcessActive and
// SendCommand. setProcessActive is logged but does not change it, so the test decides when the
// program comes or goes.
class TRecCapture final : public ICaptureReader {
 public:
  explicit TRecCapture(TRecLog& aLog, IScreenImageSink* s) : L(aLog) {
    L.Add(s ? "capture with announcer" : "capture");
  }
  void SetActive(bool a) override { FActive = a; }
  bool Active() const override { return FActive; }
  bool getProcessActive() const override { return Window; }
  void setProcessActive(bool a) override { L.Add(a ? "capture program start" : "capture end"); }
  bool SendCommand(uint32_t c, const std::vector<uint8_t>& d) override {
    // Kept even when Window is false and the call reports failure, so a test can see what was
    // attempted.
    Commands.emplace_back(c, d);
    return Window;
  }
  bool Window = true;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Commands;

 private:
  TRecLog& L;
  bool FActive = false;
};

// Reduces each call to its kind, without positions or keys: enough to see that a room message
// reached the right handler. The replay itself is tested on TRemoteControl. FixIMEToEnglish leaves
// no event.
class TRecRemote final : public IRemoteControl {
 public:
  explicit TRecRemote(TRecLog& aLog) : L(aLog) {}
  void notifyMouseMoveEvent(uint32_t, float, float) override { L.Add("remote send move"); }
  void notifyMouseBtnEvent(int, uint32_t, float, float, bool) override { L.Add("remote send btn"); }
  void notifyKeyboardEvent(uint16_t, char16_t, uint16_t, uint32_t) override {
    L.Add("remote send key");
  }
  void FixIMEToEnglish() override {}
  void OnRecv_scmdMouseMove(const TJsonValue&) override { L.Add("remote move"); }
  void OnRecv_scmdMouseBtnEvent(const TJsonValue&, bool d) override {
    L.Add(d ? "remote down" : "remote up");
  }
  void OnRecv_scmdKeyBoardEvent(const TJsonValue&) override { L.Add("remote key"); }

 private:
  TRecLog& L;
};

// Notes what a participant's tile was asked to show. Sync guards the pictures and the wait times,
// so a test that reads those fields while pictures may still arrive should hold it too.
class TRecTile final : public IVideoTile {
 public:
  int STID() const override { return FSTID; }
  void SetSTID(int s) override { FSTID = s; }
  void PutSrcBitmap(const uint8_t* b, size_t n) override {
    std::lock_guard lock(Sync);
    // The two headers of a BMP take 14 + 40 = 54 bytes, so b[54] is the first pixel byte, the grey
    // from TRecDecoder. A shorter picture is still counted and repeats the last grey, or -1 if
    // there was none.
    if (n > 54) LastGrey = b[54];
    Greys.push_back(LastGrey);
    ++Pictures;
  }
  void DrawWaitTime(uint8_t s) override {
    std::lock_guard lock(Sync);
    Waits.push_back(s);
  }
  void SetIsMouseOwner(bool v) override { MouseOwner = v; }
  std::mutex Sync;
  int FSTID = -1;
  int Pictures = 0;
  int LastGrey = -1;
  std::vector<int> Greys;  // of every picture, in order
  std::vector<int> Waits;
  bool MouseOwner = false;
};

// Builds the factory whose functions make the recording objects, all writing to L, which must
// outlive the factory and what it makes. The optional pointers give a test access to objects the
// room manager owns.
inline TRoomMediaFactory RecordingMedia(TRecLog& L, TRecAudio** aAudio = nullptr,
                                        TRecAnnouncer** aAnn = nullptr,
                                        TRecCapture** aCap = nullptr) {
  TRoomMediaFactory f;
  f.Audio = [&L, aAudio] {
    auto a = std::make_unique<TRecAudio>(L);
    // A borrowed pointer, set when the factory function runs and not before. It dangles once the
    // owner frees the object, and a second call replaces it. The variable itself must last as long
    // as the factory.
    if (aAudio) *aAudio = a.get();
    return a;
  };
  f.Voice = [&L](const std::string& h, uint16_t p, IRoomAudio&) {
    return std::make_unique<TRecVoice>(L, h, p);
  };
  f.Announcer = [&L, aAnn](const TRVideoEncParam& c, const TRVideoEncParam& s) {
    auto a = std::make_unique<TRecAnnouncer>(L, c, s);
    if (aAnn) *aAnn = a.get();
    return a;
  };
  f.CastUpload = [&L](const std::string& h, uint16_t p, const TAttendMeetUser& me) {
    return std::make_unique<TRecCast>(L, h, p, me);
  };
  // The arguments carry the queues from the roster, which is how TRecDownload::Receive reaches the
  // same queues the program reads.
  f.DownloadChannel = [&L](const TDownloadChannelArgs& a) {
    return std::make_unique<TRecDownload>(L, a);
  };
  f.Decoder = [&L](EDecoderModel m, int w, int h, int, int) {
    return std::make_unique<TRecDecoder>(L, m, w, h);
  };
  f.CaptureReader = [&L, aCap](IScreenImageSink* s) {
    auto c = std::make_unique<TRecCapture>(L, s);
    if (aCap) *aCap = c.get();
    return c;
  };
  f.RemoteControl = [&L](IRemoteControlHost&) { return std::make_unique<TRecRemote>(L); };
  return f;
}

// The owner: records every command sent ("send 300/2" in the log, the JSON
// in Sent) and the controller calls.
class TRecOwner final : public IRoomMgrOwner {
 public:
  explicit TRecOwner(TRecLog& aLog, std::string aFolder) : L(aLog), Folder(std::move(aFolder)) {}
  bool SendCommand(const TJsonValue& j) override {
    const int cmd = TCmdJsonObj::getInt(j, fdCmd);
    std::string e = "send " + std::to_string(cmd);
    if (cmd == 300) {
      const TJsonValue* sub = j.Find("SubCMD");
      // Sub-command 2 gives "send 300/2". If the field is missing, the line ends after the slash,
      // so the gap is visible in the log.
      e += "/" + (sub ? sub->Text() : std::string());
    }
    L.Add(e);
    Sent.push_back(j);
    // Sending succeeds every time, so tests built on this owner do not reach the paths for a
    // failed send.
    return true;
  }
  std::string LocalAddress() const override { return "127.0.0.9"; }
  std::string MeetingFolder() const override { return Folder; }
  int DefaultMonitorNum() override { return 0; }
  void OnJoinRoomComplete(const TAttendMeetUser&) override { ++JoinCompletes; }
  void mainCanClose() override { ++CanClose; }
  void MeetHostExit() override { ++HostExits; }
  // The room messages of one sub-command sent so far.
  std::vector<TJsonValue> RoomMsgs(int aSub) const {
    // Copies the matching messages in the order they were sent. Other commands are left out even
    // if they have the same number in their sub-command field.
    std::vector<TJsonValue> out;
    for (const auto& j : Sent)
      if (TCmdJsonObj::getInt(j, fdCmd) == 300 && TCmdJsonObj::getInt(j, fdSubCMD) == aSub)
        out.push_back(j);
    return out;
  }
  std::vector<TJsonValue> Sent;
  int JoinCompletes = 0, CanClose = 0, HostExits = 0;

 private:
  TRecLog& L;
  std::string Folder;
};

// One frame as the download reader queues it: header and a payload whose
// first byte is the grey to show (a camera frame unless aType says).
inline std::vector<uint8_t> FrameBytes(uint8_t aGrey, uint8_t aSeqno, uint8_t aKeyint, uint8_t aFps,
                                       int16_t aW, int16_t aH, uint8_t aType) {
  TRMsgStreamHeader h;
  h.s_type = aType;
  h.seqno = aSeqno;
  h.keyint = aKeyint;
  h.v_fps = aFps;
  h.v_quant = 4;
  h.v_width = aW;
  h.v_Height = aH;
  // The first byte is the grey that TRecDecoder paints; the rest is filler. With aGrey 0 the frame
  // is well formed but its decoding fails.
  const uint8_t payload[4] = {aGrey, 1, 2, 3};
  return BuildFrame(h, payload, sizeof payload, false);
}

inline std::unique_ptr<TBinStream> ToStream(const std::vector<uint8_t>& aBytes) {
  // Taken from the pool because Receive gives unwanted frames back to that same pool.
  auto s = gStreamPool().GetBinStream(aBytes.size());
  s->Write(aBytes.data(), aBytes.size());
  return s;
}

inline std::unique_ptr<TBinStream> MakeFrame(uint8_t aGrey, uint8_t aSeqno, uint8_t aKeyint,
                                             uint8_t aFps, int16_t aW = 640, int16_t aH = 480) {
  // aSeqno and aKeyint are left to the caller, so a test can lay out key frames and gaps in the
  // sequence as it needs them.
  return ToStream(FrameBytes(aGrey, aSeqno, aKeyint, aFps, aW, aH, styVideo));
}

// A shared-screen frame: key frame every 50, 4 a second.
inline std::unique_ptr<TBinStream> ScreenFrame(uint8_t aGrey, uint8_t aSeqno, int16_t aW = 1024) {
  // The height is fixed at 768, so a test changes the picture size through aW alone.
  return ToStream(FrameBytes(aGrey, aSeqno, 50, 4, aW, 768, styScreen));
}

// A shared-screen frame whose length field says more than came: the
// picture thread logs "vDecStream nil (frame length ...)" and goes on.
inline std::unique_ptr<TBinStream> TornScreenFrame() {
  std::vector<uint8_t> f = FrameBytes(1, 0, 50, 4, 1024, 768, styScreen);
  // The length sits in the four bytes from offset 4, lowest byte first. It is set to one more than
  // the real size, the smallest excess that makes the frame incomplete.
  PutLE32(f.data() + 4, static_cast<uint32_t>(f.size() + 1));
  return ToStream(f);
}

// The program's log at the debug level, in a folder of the test's own,
// read as its writer appends it.
class TLogWatch {
 public:
  explicit TLogWatch(const std::string& aName) : FDir(aName) {
    vorel::InitLogger(FDir.path().string() + "/", 10, 0, 0, vorel::lolDebug);
    vorel::ReSizeLoggerBuffer(10485760);
  }
  // Runs before FDir is destroyed, so the logger is shut down while its folder is still there.
  ~TLogWatch() { vorel::DeinitLogger(); }
  // A copy would shut the logger down a second time.
  TLogWatch(const TLogWatch&) = delete;
  TLogWatch& operator=(const TLogWatch&) = delete;
  // The lines written so far that hold aPart.
  size_t Count(const std::string& aPart) const {
    size_t n = 0;
    // Every file in the folder is read afresh on each call, so the count covers a log spread over
    // several files and grows as the writer appends.
    for (const auto& f : std::filesystem::directory_iterator(FDir.path())) {
      const std::string text = vorel::test::ReadBytes(f.path());
      // The search resumes one character after each hit, so it counts occurrences: a line that
      // holds the text twice adds 2.
      for (size_t at = text.find(aPart); at != std::string::npos; at = text.find(aPart, at + 1))
        ++n;
    }
    return n;
  }

 private:
  vorel::test::TestDir FDir;
};

}  // namespace talk::meet::test
