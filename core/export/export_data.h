// The HTML export's page writers: the index page of an export of all rooms
// ("index.html", rooms in a left column, the chosen room's page in a frame)
// and one page per room with its written messages.
//
// Pages go to disk as they are built: each writer streams into a temporary
// file beside its page ("<page>.part") through a 64 KiB buffer, so memory
// stays flat however long the room is, and Save() appends the tail and
// renames the finished file into place. A page that could not be written
// leaves no partial file under its name.
//
// Every text and attribute value is HTML-escaped; page file names come from
// the file-transfer sanitiser; the pages load no script or style from the
// network: the style sheet "export.css" and the find box "find5.js" are our
// own files, written into the export folder, and a Content-Security-Policy
// keeps the pages to them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace talk {

// Appends aText to aOut with & < > " ' as entities (safe in text and in
// quoted attribute values).
void AppendHtmlEscaped(std::string& aOut, std::string_view aText);
std::string HtmlEscaped(std::string_view aText);

// The value with every "$" replaced by "-".
std::string Replacedollar(std::string_view aValue);

// The file name (without folder) of a room page: "$" -> "-", then the
// sanitiser's base name (comm/agents/file_transfer_rules.h). A name the
// sanitiser refuses ("..", control characters, too long) becomes "room-"
// and the MD5 of the name in hexadecimal, so that every room still gets a
// page of its own inside the folder. ".html" is appended unless
// aFileExtIncluded.
std::string ExportPageFileName(std::string_view aRoomID, bool aFileExtIncluded);

// Our style sheet and find script, as written into the export folder.
extern const char* const kExportCssText;
extern const char* const kExportFindJsText;
// Writes "export.css" and "find5.js" into aSaveDir unless both are there
// with our content; false when they could not be written.
bool WriteExportAssets(const std::string& aSaveDir);

class TExportData {
 public:
  explicit TExportData(std::string aSaveDir);
  virtual ~TExportData();
  TExportData(const TExportData&) = delete;
  TExportData& operator=(const TExportData&) = delete;

  // Appends the tail and writes the page; false (logged) on an error.
  virtual bool Save() { return false; }

  const std::string& SaveDir() const { return FSaveDir; }
  // Bytes written into the page so far.
  std::size_t BytesWritten() const { return FBytes; }

 protected:
  // Starts the temporary file of aFinalPath; a failure is remembered and
  // reported by Finish.
  void Begin(const std::string& aFinalPath);
  void Write(std::string_view aText);
  void WriteEscaped(std::string_view aText);
  // Appends aTail, flushes, closes and renames into place. False and a log
  // line "<aClassName>.Save / Exception : <error>" at lolWarn on any error
  // since Begin.
  bool Finish(std::string_view aTail, const char* aClassName);

  std::string FSaveDir;

 private:
  void Fail(const std::string& aWhat);

  std::FILE* FFile = nullptr;
  std::string FFinalPath;
  std::string FTempPath;
  std::string FError;
  std::string FScratch;  // reused by WriteEscaped
  std::size_t FBytes = 0;
  bool FFinished = false;
};

// "index.html" of an export of all rooms.
class TExportRoomList final : public TExportData {
 public:
  // The list heading and each room's link label.
  static constexpr const char* kListCaption = "대화방 목록";
  static constexpr const char* kLinkCaption = "대화보기";

  TExportRoomList(const std::string& aSaveDir, const std::string& aMyUserID);
  ~TExportRoomList() override;

  // One row: the room's name ("title(members)" with a private title, else
  // the members), the date text and the last message, and a link to the
  // room's page (ExportPageFileName of aRoomID).
  void AddRoomInfo(const std::string& aRoomTitle, const std::string& aUserList,
                   const std::string& aLastDate, const std::string& aLastMsg,
                   const std::string& aRoomID);
  std::string GetIndexFilePath() const;
  bool Save() override;

 private:
  std::string FMyUserID;
};

// One room's page.
class TExportMsgData final : public TExportData {
 public:
  TExportMsgData(const std::string& aSaveDir, const std::string& aMyTalkUserID,
                 const std::string& aRoomID, const std::string& aTitle, bool aFileExtIncluded);
  ~TExportMsgData() override;

  // An image message: the picture (only an http or https address is used as
  // its source), the file name and the date.
  void AddIMGMsgRecord(bool aIsLeft, bool aIsLineEven, const std::string& aUserName,
                       const std::string& aContent, const std::string& aFileName,
                       const std::string& aMsgDate);
  // Any other message: the body in a pre element and the date.
  void AddOtherMsgRecord(bool aIsLeft, bool aIsLineEven, const std::string& aUserName,
                         const std::string& aContent, const std::string& aMsgDate);
  bool Save() override;

  const std::string& MyTalkUserID() const { return FMyTalkUserID; }
  // The page's full path.
  std::string PagePath() const;

 private:
  void OpenMsg(bool aIsLeft, bool aIsLineEven, const std::string& aUserName);

  std::string FMyTalkUserID;
  std::string FRoomID;
  bool FFileExtIncluded = false;
};

}  // namespace talk
