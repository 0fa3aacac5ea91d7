// Frame codec and handshake tables: packing, the frame loop over reads cut at
// every boundary, the handshake reply reader and the byte-exact request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/agents/client_noti_rcv_agent.h"
#include "comm/transport/web_sock_client.h"
#include "comm/transport/websocket_util.h"
#include "foundation/runtime/logger.h"
#include "tests/foundation/test_support.h"
#include "tests/support/hand_pumped_invoker.h"

namespace talk {
namespace {

TBytes B(std::initializer_list<int> aBytes) {
  // Values are cast to a byte, so they must lie in 0 to 255 to arrive unchanged.
  TBytes r;
  for (int b : aBytes) r.push_back(static_cast<uint8_t>(b));
  return r;
}

TBytes B(const std::string& aText) {
  return TBytes(aText.begin(), aText.end());
}

TBytes Cat(std::initializer_list<TBytes> aParts) {
  TBytes r;
  for (const auto& p : aParts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A server frame with an explicit header (unmasked unless a key is given).
TBytes Frame(bool aFin, uint8_t aOp, const TBytes& aPayload, const uint8_t* aKey = nullptr) {
  // The first key byte goes into the lowest bits: 37 fa 21 3d becomes 0x3d21fa37. The cast on the
  // last byte keeps a value of 0x80 or more from being shifted into the sign bit of an int.
  uint32_t mask = 0;
  if (aKey) mask = aKey[0] | aKey[1] << 8 | aKey[2] << 16 | static_cast<uint32_t>(aKey[3]) << 24;
  return TWebSocketRfc6455::PackDataFrame(aPayload.data(), aPayload.size(), aKey != nullptr, mask,
                                          aFin, aOp);
}

// What a run over the wire bytes produced. Messages read before a close or an error stay in the
// list, so a test can check both.
struct TOut {
  std::vector<std::string> Messages;
  bool Closed = false;
  bool Error = false;
};

// Feeds `aWire` in pieces of `aChunk` bytes (0: all at once), draining the
// reader after each piece.
TOut RunWire(const TBytes& aWire, size_t aChunk,
             uint64_t aCap = TWebSocketFrameReader::kDefaultMaxMessageSize) {
  TWebSocketFrameReader r(aCap);
  TOut out;
  // With aChunk 0 the step is the whole wire; the lower bound of 1 keeps the step from being zero.
  size_t step = aChunk ? aChunk : std::max<size_t>(1, aWire.size());
  try {
    for (size_t off = 0; off < aWire.size() && !out.Closed; off += step) {
      r.Append(aWire.data() + off, std::min(step, aWire.size() - off));
      TFrameEvent ev;
      TBytes payload;
      // One piece may complete several frames, so the reader is asked until it has no more. A
      // close ends both loops, and whatever was appended behind it stays unread.
      while (!out.Closed && r.Next(ev, payload)) {
        if (ev == TFrameEvent::feClose) {
          out.Closed = true;
        } else {
          // Whatever is not a close counts as a message, so a control frame that wrongly surfaced
          // would show up as an extra entry.
          out.Messages.emplace_back(payload.begin(), payload.end());
        }
      }
    }
  } catch (const EWebSockFrameError&) {
    // Just the framing error is turned into a result; a different exception escapes and fails the
    // test.
    out.Error = true;
  }
  return out;
}

// The lengths sit on both sides of each change of form: 125 still fits the second header byte, 126
// to 65535 take two more bytes, and 65536 upwards takes eight more.
TEST(WebSocketPack, HeaderFormsByLength) {
  struct {
    size_t len;
    size_t header;  // without the mask key
    uint8_t code;
  } rows[] = {{0, 2, 0},     {1, 2, 1},       {125, 2, 125},    {126, 4, 126},
              {300, 4, 126}, {65535, 4, 126}, {65536, 10, 127}, {70001, 10, 127}};
  for (const auto& row : rows) {
    for (bool mask : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.len << (mask ? " masked" : " plain"));
      TBytes payload(row.len);
      // The pattern repeats only after 256 bytes, so shifted or wrongly unmasked content does not
      // compare equal by accident.
      for (size_t i = 0; i < row.len; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
      TBytes f = TWebSocketRfc6455::PackDataFrame(payload.data(), payload.size(), mask);
      // Masking adds the four key bytes between the header and the payload.
      ASSERT_EQ(f.size(), row.header + (mask ? 4 : 0) + row.len);
      EXPECT_EQ(f[0], 0x81);  // FIN, text
      EXPECT_EQ(f[1] & 0x7F, row.code);
      EXPECT_EQ((f[1] & 0x80) != 0, mask);
      if (row.code == 126) {
        // Lengths travel with the high byte first: 300 is sent as 01 2C, which reads back as 1 *
        // 256 + 44.
        EXPECT_EQ(size_t(f[2]) << 8 | f[3], row.len);
      }
      if (row.code == 127) {
        uint64_t len = 0;
        for (int i = 2; i < 10; ++i) len = len << 8 | f[static_cast<size_t>(i)];
        EXPECT_EQ(len, row.len);
      }
      // The reader turns every form back into the payload (empty ones are dropped).
      TOut out = RunWire(f, 0);
      if (row.len == 0) {
        EXPECT_TRUE(out.Messages.empty());
      } else {
        ASSERT_EQ(out.Messages.size(), 1u);
        EXPECT_EQ(out.Messages[0], std::string(payload.begin(), payload.end()));
      }
    }
  }
}

TEST(WebSocketPack, RecordLimitsAndRfcSample) {
  // Each record form accepts just the lengths that belong to it. 126 is one too many for the short
  // form, while 125 and 65535 are one too few for the two longer ones. The inner catch checks the
  // message and rethrows, so that the outer macro still sees the exception.
  uint8_t buf[16] = {};
  EXPECT_THROW(
      try { TRWebSockData8(buf).SetPayloadLen(126); } catch (const EWebSockFrameError& e) {
        EXPECT_STREQ(e.what(), "TRWebSockData8.SetPayloadLen Error. Limit Error");
        throw;
      },
      EWebSockFrameError);
  EXPECT_THROW(
      try { TRWebSockData16(buf).SetPayloadLen(125); } catch (const EWebSockFrameError& e) {
        EXPECT_STREQ(e.what(), "TRWebSockData16.SetPayloadLen Error. Limit Error");
        throw;
      },
      EWebSockFrameError);
  EXPECT_THROW(
      try { TRWebSockData64(buf).SetPayloadLen(65535); } catch (const EWebSockFrameError& e) {
        EXPECT_STREQ(e.what(), "TRWebSockData64.SetPayloadLen Error. Limit Error");
        throw;
      },
      EWebSockFrameError);
  // RFC 6455 section 5.7: "Hello" masked with 37 fa 21 3d.
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // The second byte 0x85 is the mask bit 0x80 plus length 5. 'H' is 0x48 xor 0x37, giving 0x7f;
  // the fifth letter starts the key again, so 'o' is 0x6f xor 0x37, giving 0x58.
  EXPECT_EQ(Frame(true, wsoText, B("Hello"), key),
            B({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  EXPECT_EQ(Frame(true, wsoText, B("Hello")), B({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
}

// What a row yields must not depend on how the network cuts the bytes: each wire is read whole and
// in pieces of several sizes, with the same messages expected in the same order.
TEST(WebSocketReader, WireTablesAtEveryCut) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  const TBytes big300(300, 'm');
  // 70000 is above 65535, so it needs the 64-bit length form, yet it stays below the reader's
  // default cap.
  const TBytes big70k(70000, 'L');
  struct Row {
    const char* name;
    TBytes wire;
    // Payloads as they come out, with fragments already joined and dropped frames absent.
    std::vector<std::string> want;
    bool closed;
  } rows[] = {
      {"two frames in one read",
       Cat({Frame(true, wsoText, B("one")), Frame(true, wsoBinary, B("two"))}),
       {"one", "two"},
       false},
      {"masked from the server", Frame(true, wsoText, B("Hello"), key), {"Hello"}, false},
      {"16-bit length", Frame(true, wsoBinary, big300), {std::string(300, 'm')}, false},
      {"16-bit masked", Frame(true, wsoBinary, big300, key), {std::string(300, 'm')}, false},
      {"64-bit length below the cap",
       Frame(true, wsoBinary, big70k),
       {std::string(70000, 'L')},
       false},
      {"RFC fragments",
       B({0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f}),
       {"Hello"},
       false},
      {"fragments around a ping",
       Cat({Frame(false, wsoText, B("He")), Frame(true, wsoPing, B("p")),
            Frame(false, wsoContinuation, B("ll")), Frame(true, wsoContinuation, B("o"), key)}),
       {"Hello"},
       false},
      {"PING text dropped, look-alikes kept",
       Cat({Frame(true, wsoText, B("PING")), Frame(true, wsoText, B("PING ")),
            Frame(true, wsoText, B("ping"))}),
       {"PING ", "ping"},
       false},
      {"PING in fragments is still the keep-alive",
       Cat({Frame(false, wsoText, B("PI")), Frame(true, wsoContinuation, B("NG")),
            Frame(true, wsoText, B("x"))}),
       {"x"},
       false},
      {"control frames are not notifications",
       Cat({Frame(true, wsoPing, B("hi")), Frame(true, wsoPong, B("ho")), Frame(true, wsoPing, {}),
            Frame(true, wsoText, B("after"))}),
       {"after"},
       false},
      {"empty payload dropped",
       Cat({Frame(true, wsoText, {}), Frame(true, wsoText, B("x"))}),
       {"x"},
       false},
      {"stray continuation dropped",
       Cat({Frame(true, wsoContinuation, B("zz")), Frame(true, wsoText, B("ok"))}),
       {"ok"},
       false},
      {"unfinished message abandoned for a new one",
       Cat({Frame(false, wsoText, B("lost")), Frame(true, wsoText, B("new"))}),
       {"new"},
       false},
      {"reserved opcode skipped",
       Cat({Frame(true, 0x3, B("rsv")), Frame(true, wsoText, B("ok"))}),
       {"ok"},
       false},
      {"close ends the stream",
       Cat({Frame(true, wsoText, B("a")), B({0x88, 0x02, 0x03, 0xE8}),
            Frame(true, wsoText, B("b"))}),
       {"a"},
       true},
  };
  for (const auto& row : rows) {
    // Pieces of one byte put a cut inside each header, length, key and payload. Pieces of 4096
    // matter for the 70000-byte row, whose payload then spans many reads.
    for (size_t chunk :
         {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(testing::Message() << row.name << ", pieces of " << chunk);
      TOut out = RunWire(row.wire, chunk);
      // Frames that are dropped or skipped must not count as framing errors; the stream goes on
      // behind them.
      EXPECT_FALSE(out.Error);
      EXPECT_EQ(out.Messages, row.want);
      // In the close row, "b" follows the close frame and must not come out, even when it arrived
      // in the same read.
      EXPECT_EQ(out.Closed, row.closed);
    }
  }
}

TEST(WebSocketReader, OversizedFramesAreSkippedWithoutLosingFraming) {
  // The cap applies to the joined message as well as to a single frame. 1001 bytes is one over;
  // the two fragments of 600 fit singly but make 1200, so the message is dropped together with its
  // last part "tail".
  const uint64_t cap = 1000;
  // A 64-bit frame, a 16-bit frame and a fragmented message over the cap,
  // each followed by a frame that must still arrive.
  TBytes wire = Cat({Frame(true, wsoBinary, TBytes(70000, 'x')), Frame(true, wsoText, B("one")),
                     Frame(true, wsoBinary, TBytes(1001, 'y')), Frame(true, wsoText, B("two")),
                     Frame(false, wsoBinary, TBytes(600, 'z')),
                     Frame(false, wsoContinuation, TBytes(600, 'z')),
                     Frame(true, wsoContinuation, B("tail")), Frame(true, wsoText, B("three"))});
  for (size_t chunk : {size_t(0), size_t(1), size_t(13), size_t(4096)}) {
    SCOPED_TRACE(chunk);
    TOut out = RunWire(wire, chunk, cap);
    EXPECT_FALSE(out.Error);
    // The small frames show that the reader found the exact end of each skipped payload; being one
    // byte off would make it take payload for a header.
    EXPECT_EQ(out.Messages, (std::vector<std::string>{"one", "two", "three"}));
  }
  // A length beyond anything a buffer could hold is skipped as it streams in.
  TWebSocketFrameReader r(cap);
  // The eight length bytes hold 0x0000000100000000, which is 2 to the power of 32. Only the header
  // is sent at first.
  TBytes head = B({0x82, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});  // 4 GiB
  r.Append(head.data(), head.size());
  TFrameEvent ev;
  TBytes payload;
  // An oversized frame produces no event of its own, so there is nothing to hand out yet.
  EXPECT_FALSE(r.Next(ev, payload));
  TBytes junk(1 << 20, 'q');
  // 4096 pieces of 1 MiB are exactly the announced 4 GiB, so the next byte appended starts a new
  // header. Next is not called in between.
  for (int i = 0; i < 4096; ++i) r.Append(junk.data(), junk.size());
  TBytes next = Frame(true, wsoText, B("alive"));
  r.Append(next.data(), next.size());
  ASSERT_TRUE(r.Next(ev, payload));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "alive");
}

TEST(WebSocketReader, BytesThatCannotBeFramesFailTheStream) {
  // Unlike an oversized frame, these cannot be skipped, and the reader throws. The second row is
  // 0x09, a ping without the FIN bit; the third is a ping using the 16-bit form for a length of
  // 126, which control frames may not have.
  struct Row {
    const char* name;
    TBytes wire;
  } rows[] = {
      {"length with the top bit", B({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1})},
      {"fragmented ping", B({0x09, 0x00})},
      {"control frame over 125 bytes", Cat({B({0x89, 0x7E, 0x00, 0x7E}), TBytes(126, 'p')})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(RunWire(row.wire, 0).Error);
  }
}

// ---- Handshake ------------------------------------------------------------------

TEST(WebSocketHandshake, RequestIsByteExact) {
  // Compares the full text, so header order, spacing and line ends count too. With an empty last
  // argument the Origin header is still written, with no value.
  EXPECT_EQ(TWebSocketRfc6455::MakeHandShakeStr("/noti/T/T_S/A", "127.0.0.5", 7018, ""),
            "GET /noti/T/T_S/A HTTP/1.1\r\n"
            "Host: 127.0.0.5:7018\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Origin: \r\n"
            "\r\n");
  // The first argument appears twice in the path: alone, and joined to the second by an
  // underscore.
  EXPECT_EQ(TClientNotiRcvAgent::MakeNotiPath("T", "S", "A"), "/noti/T/T_S/A");
}

TEST(WebSocketHandshake, ReplyTable) {
  const std::string ok =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  struct Row {
    const char* name;
    std::string reply;
    THandShakeReader::TStatus want;
    int code;
    // Just the first word behind the code is kept, so "Switching Protocols" gives "Switching". A
    // code that does not parse, such as "1o1", gives 0 and the reply is refused.
    std::string msg;
  } rows[] = {
      {"accepted", ok, THandShakeReader::hsAccepted, 101, "Switching"},
      {"HTTP/1.0 with 101", "HTTP/1.0 101 Switching Protocols\r\n\r\n", THandShakeReader::hsRefused,
       101, "Switching"},
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", THandShakeReader::hsRefused, 200,
       "OK"},
      {"403", "HTTP/1.1 403 Forbidden\r\n\r\n", THandShakeReader::hsRefused, 403, "Forbidden"},
      {"503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", THandShakeReader::hsRefused, 503,
       "Service"},
      {"code not a number", "HTTP/1.1 1o1 x\r\n\r\n", THandShakeReader::hsRefused, 0, "x"},
      {"blank reply", "\r\n\r\n", THandShakeReader::hsRefused, 0, ""},
  };
  for (const auto& row : rows) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(19)}) {
      SCOPED_TRACE(testing::Message() << row.name << ", pieces of " << chunk);
      THandShakeReader r;
      size_t step = chunk ? chunk : row.reply.size();
      for (size_t off = 0; off < row.reply.size(); off += step) {
        // The replies end exactly with their blank line, so the status must stay incomplete until
        // the last piece is in, however small the pieces are.
        EXPECT_EQ(r.Status(), THandShakeReader::hsIncomplete);
        r.Append(reinterpret_cast<const uint8_t*>(row.reply.data()) + off,
                 std::min(step, row.reply.size() - off));
      }
      EXPECT_EQ(r.Status(), row.want);
      EXPECT_EQ(r.ErrCode(), row.code);
      EXPECT_EQ(r.ErrMsg(), row.msg);
    }
  }
  // Bytes behind the blank line are the first frame, not part of the reply.
  THandShakeReader r;
  // A server may send its first frame right behind the reply, and both can arrive in one read.
  TBytes wire = Cat({B(ok), Frame(true, wsoText, B("first"))});
  EXPECT_EQ(r.Append(wire.data(), wire.size()), THandShakeReader::hsAccepted);
  EXPECT_EQ(r.Text(), ok);
  // These bytes have to go on to the frame reader; dropping them would lose the first message and
  // break the framing after it.
  EXPECT_EQ(r.TakeRemainder(), Frame(true, wsoText, B("first")));
  // A reply that never ends is refused, not buffered for ever.
  THandShakeReader endless;
  std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
  // A line is 112 bytes and none is blank, so the header never ends. The loop's own bound of
  // 100000 lets the test finish, and fail below, if the reader sets no limit.
  while (endless.Status() == THandShakeReader::hsIncomplete && endless.Text().size() < 100000)
    endless.Append(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  EXPECT_EQ(endless.Status(), THandShakeReader::hsRefused);
}

// The client's receive path over a fake transport.
class FakeTransportClient : public TWebSocketClient {
 public:
  FakeTransportClient() : TWebSocketClient(wprRFC6455, 7018) {}
  // Detaches while the derived part still exists; once the base destructor runs, virtual calls no
  // longer reach the overrides below.
  ~FakeTransportClient() override { DetachFromMainThread(); }
  void Connect() { SetConnected(true); }
  void Drop() { SetConnected(false); }  // the transport reports the loss
  // Takes bytes as if just read from the socket. The result is false once the connection is to
  // end, as after a refused reply or a close frame.
  bool Feed(const TBytes& aData) { return ProcessReceived(aData.data(), aData.size()); }
  // Collects handshake text and data frames alike, so an empty string proves that neither was
  // sent.
  std::string Sent;
  int Closes = 0;

 protected:
  // Counts the call without reporting a loss. A test calls Drop itself, which keeps closing the
  // socket and learning of the loss two separate steps.
  void CloseSocket() override { ++Closes; }
  bool SendHandShakeText(const std::string& aText) override {
    Sent += aText;
    return true;
  }
  bool SendDataFrame(const uint8_t* aData, size_t aLen) override {
    Sent.append(reinterpret_cast<const char*>(aData), aLen);
    return true;
  }
};

TEST(WebSocketClientCore, ReplyAndFramesInOneReadReachTheMainThreadInOrder) {
  // Queued calls wait here until PumpAll. Declared before the client, the invoker is destroyed
  // after it.
  vorel::THandPumpedInvoker main;
  FakeTransportClient c;
  std::vector<std::string> events;
  c.OnDataFrameReady = [&](TWebSocketClient*) { events.push_back("ready"); };
  c.OnTextRcv = [&](TWebSocketClient*, const TBytes& d) {
    events.emplace_back(d.begin(), d.end());
  };
  int lastCode = -1;
  c.OnDisconnect = [&](TWebSocketClient*, int32_t code) { lastCode = code; };
  c.Connect();
  EXPECT_EQ(c.HandShakeMode(), wscHandShake);
  // One read holds the reply, a whole message, a keep-alive text to be dropped and the first half
  // of a binary message. The "n" waits in the reader until the next feed brings "2", giving "n2".
  TBytes wire = Cat({B("HTTP/1.1 101 Switching Protocols\r\n\r\n"), Frame(true, wsoText, B("n1")),
                     Frame(true, wsoText, B("PING")), Frame(false, wsoBinary, B("n"))});
  EXPECT_TRUE(c.Feed(wire));
  EXPECT_TRUE(c.Feed(Frame(true, wsoContinuation, B("2"))));
  // The mode changes while the bytes are being read, before the main thread has been told that the
  // channel is ready.
  EXPECT_EQ(c.HandShakeMode(), wscTransmit);
  EXPECT_TRUE(events.empty());  // nothing runs off the main thread
  main.PumpAll();
  // "ready" has to come first, so the owner knows the channel is open before a message reaches it.
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "n1", "n2"}));
  // The server's close frame ends the connection; the client sends nothing.
  EXPECT_FALSE(c.Feed(B({0x88, 0x00})));
  EXPECT_EQ(c.Closes, 1);
  EXPECT_TRUE(c.Sent.empty());
  EXPECT_EQ(lastCode, -1);  // the transport reports the loss, not the parser
}

TEST(WebSocketClientCore, RefusedReplyClosesAndKeepsTheCode) {
  vorel::THandPumpedInvoker main;
  FakeTransportClient c;
  int ready = 0;
  int32_t lostWith = 0;
  c.OnDataFrameReady = [&](TWebSocketClient*) { ++ready; };
  c.OnDisconnect = [&](TWebSocketClient*, int32_t code) { lostWith = code; };
  vorel::test::TestDir logs("ws_refused_log");
  // The log must be open before the reply is fed, since the refusal is what writes the line looked
  // for below.
  vorel::InitLogger(logs.path().string() + "/", 10, 0, 0, vorel::lolInfo);
  c.Connect();
  EXPECT_FALSE(c.Feed(B("HTTP/1.1 401 Unauthorized\r\n\r\n")));
  EXPECT_EQ(c.Closes, 1);
  // Queued calls run here, so a ready event posted by mistake would be counted before the check.
  main.PumpAll();
  EXPECT_EQ(ready, 0);
  // OnDisconnect runs inside this call: the code is checked right after it with no pump in
  // between.
  c.Drop();
  EXPECT_EQ(lostWith, 401);  // the owner learns the refusal's code with the loss
  // The logger is shut down before its files are read back.
  vorel::DeinitLogger();
  std::string all;
  // Reads whatever files the logger made, so the test does not depend on their names.
  for (const auto& f : std::filesystem::directory_iterator(logs.path()))
    all += vorel::test::ReadBytes(f.path());
  EXPECT_NE(all.find("TWebSocketClient handshake refused : 401 Unauthorized"), std::string::npos)
      << all;
}

// The rows stand at the edges of the bands: below 400 is a network loss, 400 to 499 a refusal, 500
// to 599 a server error, and 600 is a refusal again. Just the refusals call for an action.
TEST(NotiDisconnectCodes, MeaningForTheChannelAndTheSession) {
  struct Row {
    int code;
    TNotiDisconnectKind kind;
    // The expected action when the second argument is true, then when it is false. 402 stands
    // apart in the first case alone, with the legacy logout; in the second, the refusals in the
    // table all forget the session.
    TNotiDisconnectAction active, inactive;
  } rows[] = {
      {0, TNotiDisconnectKind::ndkNetworkLoss, TNotiDisconnectAction::ndaNone,
       TNotiDisconnectAction::ndaNone},
      {399, TNotiDisconnectKind::ndkNetworkLoss, TNotiDisconnectAction::ndaNone,
       TNotiDisconnectAction::ndaNone},
      {400, TNotiDisconnectKind::ndkRefused, TNotiDisconnectAction::ndaDeviceLogout,
       TNotiDisconnectAction::ndaForgetSession},
      {401, TNotiDisconnectKind::ndkRefused, TNotiDisconnectAction::ndaDeviceLogout,
       TNotiDisconnectAction::ndaForgetSession},
      {402, TNotiDisconnectKind::ndkRefused, TNotiDisconnectAction::ndaLegacyLogout,
       TNotiDisconnectAction::ndaForgetSession},
      {499, TNotiDisconnectKind::ndkRefused, TNotiDisconnectAction::ndaDeviceLogout,
       TNotiDisconnectAction::ndaForgetSession},
      {500, TNotiDisconnectKind::ndkServerError, TNotiDisconnectAction::ndaNone,
       TNotiDisconnectAction::ndaNone},
      {503, TNotiDisconnectKind::ndkServerError, TNotiDisconnectAction::ndaNone,
       TNotiDisconnectAction::ndaNone},
      {599, TNotiDisconnectKind::ndkServerError, TNotiDisconnectAction::ndaNone,
       TNotiDisconnectAction::ndaNone},
      {600, TNotiDisconnectKind::ndkRefused, TNotiDisconnectAction::ndaDeviceLogout,
       TNotiDisconnectAction::ndaForgetSession},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(NotiDisconnectKind(row.code), row.kind);
    EXPECT_EQ(NotiDisconnectAction(row.code, true), row.active);
    EXPECT_EQ(NotiDisconnectAction(row.code, false), row.inactive);
  }
}

}  // namespace
}  // namespace talk
