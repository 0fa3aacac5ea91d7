// The stored audio device choice and the capture program's start record.
#include "meeting/devices/dev_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/ipc/capture_types.h"
#include "meeting/room/room_links.h"

namespace talk::meet {
namespace {

// Gives every test a folder of its own and removes it afterwards, so mmdev.ini starts out missing
// and no test sees another's sections.
class DevRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test's name keeps the tests of one run
    // apart.
    Dir = std::filesystem::temp_directory_path() /
          ("mmdev_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  // Returns the file's bytes as they are, so the CR LF line ends can be checked. A missing file
  // gives an empty string.
  std::string Text() const {
    std::ifstream in(Dir / "mmdev.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path Dir;
};

// Fills every stored field with a value that differs from its initial one, except where aConn is
// -1: then there is no connection and its name is empty. The Korean name checks that text outside
// ASCII survives the file.
TControlDeviceObj Device(uint32_t aType, const std::string& aMixer, int aConn) {
  TControlDeviceObj d;
  d._mixerId = 3;
  d._mixerIndex = 1;
  d._mixerName = aMixer;
  d._destIdx = 0;
  d._destComponentType = aType;
  d._destName = "Dest " + aMixer;
  d._connIdx = aConn;
  d._connName = aConn >= 0 ? "마이크" : "";
  d._ctrlIdx = 2;
  return d;
}

// Compares all nine stored fields, unlike IsEqualControlDevName, which finds two devices equal
// although their connections differ.
bool SameFields(const TControlDeviceObj& a, const TControlDeviceObj& b) {
  return a._mixerId == b._mixerId && a._mixerIndex == b._mixerIndex &&
         a._mixerName == b._mixerName && a._destIdx == b._destIdx &&
         a._destComponentType == b._destComponentType && a._destName == b._destName &&
         a._connIdx == b._connIdx && a._connName == b._connName && a._ctrlIdx == b._ctrlIdx;
}

// storeToFile is not told a section: the destination type selects it, recording for [MIC] and
// speakers for [SPK]. loadFromFile is told which one to read, so a mix-up would bring back the
// other device's fields.
TEST_F(DevRecordTest, RoundTripKeepsBothSectionsApart) {
  const TControlDeviceObj mic = Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "USB Headset", 1);
  const TControlDeviceObj spk = Device(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Built-in Audio", -1);
  mic.storeToFile(Dir.string());
  spk.storeToFile(Dir.string() + "/");  // the folder with or without its slash
  TControlDeviceObj m, s;
  m.loadFromFile(Dir.string(), mixdevMic);
  s.loadFromFile(Dir.string(), mixdevSpk);
  EXPECT_TRUE(SameFields(m, mic));
  EXPECT_TRUE(SameFields(s, spk));
  // Storing the microphone again leaves the speaker's section alone.
  TControlDeviceObj mic2 = Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Webcam", -1);
  // This device has no connection, so the earlier connection name must be overwritten with an
  // empty value and not left behind in the section.
  mic2.storeToFile(Dir.string());
  s.loadFromFile(Dir.string(), mixdevSpk);
  m.loadFromFile(Dir.string(), mixdevMic);
  EXPECT_TRUE(SameFields(s, spk));
  EXPECT_TRUE(SameFields(m, mic2));
  // The Windows form: sections and the nine keys, decimal integers, CR LF.
  const std::string text = Text();
  // One unbroken search string, so the order of the keys and the line ends are checked too. The
  // type is written as the decimal 7 for a recording destination.
  EXPECT_NE(text.find("[MIC]\r\nmixerId=3\r\nmixerIndex=1\r\nmixerName=Webcam\r\ndestIdx=0\r\n"
                      "destComponentType=7\r\ndestName=Dest Webcam\r\nconnIdx=-1\r\nconnName=\r\n"
                      "ctrlIdx=2\r\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat((Dir / "mmdev.ini").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DevRecordTest, MissingFileSectionOrKeysGiveTheInitialValues) {
  // Starts from filled fields on purpose: a load that left missing values alone would keep "X" and
  // fail the comparison.
  TControlDeviceObj d = Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "X", 1);
  d.loadFromFile(Dir.string(), mixdevMic);  // no file
  EXPECT_TRUE(SameFields(d, TControlDeviceObj{}));
  {
    std::ofstream out(Dir / "mmdev.ini");
    // Holds one good key, one that is not a number, and a section that TControlDeviceObj does not
    // use.
    out << "[SPK]\r\nmixerName=Only name\r\nmixerId=oops\r\n[CAM]\r\nName=cam0\r\n";
  }
  d.loadFromFile(Dir.string(), mixdevSpk);
  EXPECT_EQ(d._mixerName, "Only name");
  EXPECT_EQ(d._mixerId, -1);  // not a number: the default
  EXPECT_EQ(d._ctrlIdx, -1);
  // The type starts at 0, whereas the ids and indexes start at -1.
  EXPECT_EQ(d._destComponentType, 0u);
  // d still holds "Only name" from the load above, so this also proves that a missing section
  // clears earlier values.
  d.loadFromFile(Dir.string(), mixdevMic);  // the section is missing
  EXPECT_TRUE(SameFields(d, TControlDeviceObj{}));
  // Storing keeps the camera section the meeting controller reads.
  Device(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Spk", -1).storeToFile(Dir.string());
  EXPECT_NE(Text().find("[CAM]\r\nName=cam0\r\n"), std::string::npos);
}

// Having a name and being stored are separate: a digital destination is named after its mixer but
// not written, while a source line or type 0 has neither.
TEST_F(DevRecordTest, OnlySpeakerAndRecordingDestinationsAreStoredNamesByType) {
  const struct {
    uint32_t type;
    const char* name;
    bool stored;
  } rows[] = {{MIXERLINE_COMPONENTTYPE_DST_DIGITAL, "Mixer", false},
              {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Mixer", true},
              {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Mixer", true},
              {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "", false},
              {0, "", false}};
  for (const auto& r : rows) {
    // The rows share one path, so the file must be gone before each for its existence to tell
    // about this row alone.
    std::filesystem::remove(Dir / "mmdev.ini");
    const TControlDeviceObj d = Device(r.type, "Mixer", 0);
    EXPECT_EQ(d.GetControlDevName(), r.name) << r.type;
    d.storeToFile(Dir.string());
    EXPECT_EQ(std::filesystem::exists(Dir / "mmdev.ini"), r.stored) << r.type;
  }
  // A recording source is listed by its mixer's name, like the destination.
  EXPECT_TRUE(Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "A", 1)
                  .IsEqualControlDevName(Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "A", -1)));
  EXPECT_FALSE(Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "A", 1)
                   .IsEqualControlDevName(Device(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "B", 1)));
}

// The record is written by one TCaptureParam and read by another, in namespace tesmond, so the
// test fixes the byte layout the two must share. A change to either one has to keep the 60 bytes
// and the order.
TEST(CaptureParamRecord, PacksSixtyLittleEndianBytes) {
  TCaptureParam p;
  p._captype = captScreen;
  p._ScrMonNo = 1;
  p._hwndcnt = 2;
  p._hwndlist[0] = 0x04000011;
  p._hwndlist[1] = 0x0200002a;
  const auto b = p.Pack();
  ASSERT_EQ(b.size(), 60u);
  // Four bytes a field, lowest byte first: the capture type, the interval of 250 that the record
  // has by default, the display, the count, then the handles. 0x04000011 becomes 0x11, 0, 0, 4.
  const uint8_t head[24] = {0, 0, 0, 0, 250,  0, 0, 0, 1,    0, 0, 0,
                            2, 0, 0, 0, 0x11, 0, 0, 4, 0x2a, 0, 0, 2};
  EXPECT_TRUE(std::equal(head, head + 24, b.begin()));
  // The other 36 bytes, with the unused handle slots among them, must be zero and not leftover
  // memory.
  EXPECT_TRUE(std::all_of(b.begin() + 24, b.end(), [](uint8_t c) { return c == 0; }));
  // As the capture program reads it.
  tesmond::TCaptureParam back;
  ASSERT_TRUE(tesmond::TCaptureParam::Decode(std::string(b.begin(), b.end()), back));
  EXPECT_EQ(back.Kind(), tesmond::ECaptureType::captScreen);
  EXPECT_EQ(back._capinterval, 250);
  EXPECT_EQ(back._ScrMonNo, 1);
  EXPECT_EQ(back._hwndcnt, 2);
  EXPECT_EQ(back._hwndlist[1], 0x0200002au);
  // Encoding the decoded record again must give the same bytes, so no field is lost on the way.
  EXPECT_EQ(back.Encode(), std::string(b.begin(), b.end()));
}

}  // namespace
}  // namespace talk::meet
