/*
 * Carries out the settings dialog's work without widgets: it loads option values, writes changes,
 * checks a chosen folder, and prepares and publishes the profile. Load() is meant to run first,
 * then SetInited(true); until then WriteOption() drops every option change, so filling the
 * controls does not alter the store. For the profile, TProfileEditState turns a chosen file into a
 * PNG copy and a thumbnail, and doProfileSave() passes both to the session. The session and the
 * option store are borrowed pointers that may be null.
 */
#include "ui/settings/setting_presenter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "platform/qt/img_lib.h"
#include "ui/settings/setting_session.h"

namespace talk {

namespace {

constexpr const char* kSettingClass = "TfrmSetting";
// The square side of the profile picture sent to the file server.
constexpr int kProfileDetailSide = 256;
constexpr double kProfileThumbSide = 58;
// Pictures larger than this many pixels (about 16k x 16k) are refused
// before they are decoded.
constexpr qint64 kProfileMaxPixels = qint64(1) << 28;

}  // namespace

// Looks the type up in kSettingBoolRows; a type without a row there yields false.
bool SettingBoolDefault(vorel::EAppOptionType aType) {
  for (const TSettingBoolRow& row : kSettingBoolRows)
    if (row.Type == aType) return row.Default;
  return false;
}

// The store is resolved once, here, and not owned, so it must outlive the presenter.
TSettingPresenter::TSettingPresenter(ISettingSession* aSession, vorel::TAppOption* aOptions)
    : FSession(aSession), FOptions(aOptions ? aOptions : vorel::gAppOption.get()) {}

// Works without a store or session: options then show their defaults, the path is empty, and the
// start box and plug-in row are off. Only types listed in kSettingBoolRows are filled in; other
// entries of Bool stay false.
TSettingValues TSettingPresenter::Load() {
  TSettingValues v;
  for (const TSettingBoolRow& row : kSettingBoolRows)
    v.Bool[row.Type] = FOptions ? FOptions->getBoolOption(row.Type, row.Default) : row.Default;
  // With five items the valid indexes are 0 to 4, so a stored 7 or -1 comes out as 2.
  const int idle = FOptions ? FOptions->getIntOption(vorel::aotAutoIdleTime, kSettingIdleDefault)
                            : kSettingIdleDefault;
  // An index the combo box does not hold shows the default (the file is
  // left as it is).
  v.AutoIdleTime =
      idle >= 0 && idle < int(std::size(kSettingIdleItems)) ? idle : kSettingIdleDefault;
  v.DX9Enabled = v.Bool[vorel::aotD2DUse];
  if (FSession) {
    v.FileStorePath = FSession->GetFileStorePath();
    v.GWRowVisible = FSession->IsNanumGW();
    v.AutoStart = FSession->ReadAutoRun();
  }
  return v;
}

// A failing store is logged, not passed on, because the call comes from a Qt signal handler, which
// exceptions must not leave. The control keeps its new state even though the value was not stored.
void TSettingPresenter::WriteOption(vorel::EAppOptionType aType, bool aValue) {
  if (!FInited || !FOptions) return;
  try {
    FOptions->setOption(aType, aValue);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string(kSettingClass) + ".WriteOption / " +
                                       vorel::CstAppOptionType[aType] +
                                       " / Exception : " + e.what());
  }
}

// A separate overload, so that an index reaches the store as an int and is not turned into a bool.
void TSettingPresenter::WriteOption(vorel::EAppOptionType aType, int aValue) {
  if (!FInited || !FOptions) return;
  try {
    FOptions->setOption(aType, aValue);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string(kSettingClass) + ".WriteOption / " +
                                       vorel::CstAppOptionType[aType] +
                                       " / Exception : " + e.what());
  }
}

void TSettingPresenter::BoolOptionChanged(vorel::EAppOptionType aType, bool aValue) {
  WriteOption(aType, aValue);
}

bool TSettingPresenter::D2DUseChanged(bool aValue) {
  // Filling the box at opening must not count as a change. Afterwards the mark goes 0, 1, 0 with
  // each toggle, so switching there and back asks for no restart.
  if (FInited) {
    WriteOption(vorel::aotD2DUse, aValue);
    // A second change in the same opening takes the mark away again.
    RestartItems ^= TRestartItemSet(1u << ritD2DUse);
  }
  return aValue;
}

void TSettingPresenter::IdleTimeChanged(int aIndex) {
  // Qt reports -1 when a combo box has no current item.
  if (aIndex < 0) return;
  WriteOption(vorel::aotAutoIdleTime, aIndex);
}

void TSettingPresenter::AutoStartChanged(bool aValue) {
  // Does not look at FInited, unlike the option writes; only a missing session stops it.
  if (FSession) FSession->WriteAutoRun(aValue);
}

bool TSettingPresenter::RestartRequired() const {
  // The two marks are bits 0 and 1, so the mask is 3 and either of them is enough.
  return (RestartItems & ((1u << ritD2DUse) | (1u << ritDisableRoomReuse))) != 0;
}

bool FolderIsWritable(const std::string& aFolder) {
  std::string folder = aFolder;
  if (folder.empty()) return false;
  // Without the slash, "/data/files" would put the probe beside the folder, with a name starting
  // "files", and test the wrong directory.
  if (folder.back() != '/') folder += '/';
  // A fresh file of our own (O_EXCL): an existing file or link of the name
  // is never written through or removed.
  QTemporaryFile probe(QString::fromStdString(folder) + "voreltalktestwr__XXXXXX.txt");
  probe.setAutoRemove(true);
  if (!probe.open()) return false;
  // write() may only fill Qt's buffer; flush() hands the bytes to the system, so that a full disk
  // shows up as a failure.
  const bool written = probe.write("test", 4) == 4 && probe.flush();
  probe.close();
  return written;
}

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// no choice and gives no warning. The session gets the folder only after the write probe has
// succeeded.
VOREL_STRING_CONCAT_WARNINGS_OFF
TSettingPresenter::EFolderResult TSettingPresenter::FolderChosen(const std::string& aFolder) {
  if (aFolder.empty()) return EFolderResult::frNone;
  std::error_code ec;
  if (!std::filesystem::is_directory(aFolder, ec)) return EFolderResult::frNone;
  if (!FolderIsWritable(aFolder)) {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kSettingClass) + ".btSearchFolderClick / not writable : " + aFolder);
    return EFolderResult::frUnusable;
  }
  if (FSession) FSession->SetFileStorePath(aFolder);
  return EFolderResult::frChanged;
}
VOREL_STRING_CONCAT_WARNINGS_ON

// ---- The profile editor

TProfileEditState::~TProfileEditState() {
  // This object owns the PNG copy, so a path taken from UserImgFilePath() is good only until the
  // next successful pick or the end of this object.
  if (!FUserImgFilePath.empty()) {
    std::error_code ec;
    std::filesystem::remove(FUserImgFilePath, ec);
  }
}

bool TProfileEditState::setImgBase64(const std::string& aValue) {
  if (aValue == FImgBase64) return false;
  // Blank text is ignored, so this cannot be used to clear the picture.
  if (aValue.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  FImgBase64 = aValue;
  FUserImgChanged = true;
  return true;
}

// Every step that can fail comes before the first change to the members, so a false result leaves
// the previous picture and its copy in place.
bool TProfileEditState::PickImageFile(const std::string& aPath) {
  // The chosen file is only ever decoded as a picture: the centred square,
  // at most 256 pixels, is written as a new PNG of our own, and only that
  // copy goes on to the upload.
  QImageReader reader(QString::fromStdString(aPath));
  // Applies the orientation stored in the file, so the crop and the PNG copy come out upright.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // The product is formed in 64 bits, since two large sides can overflow an int. 16384 x 16384 is
  // exactly the limit and still passes.
  if (size.isValid() && qint64(size.width()) * size.height() > kProfileMaxPixels) {
    vorel::AddLog(vorel::lolWarn, "TFrameProfile.PickImageFile / picture too large");
    return false;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    vorel::AddLog(vorel::lolWarn, "TFrameProfile.PickImageFile / not a picture : " +
                                      reader.errorString().toStdString());
    return false;
  }
  // An 800 x 600 picture gives side 600, cut from x = 100, y = 0, and is then scaled to 256. A 200
  // x 100 one gives side 100 and is not enlarged.
  const int side = std::min(image.width(), image.height());
  QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
  if (side > kProfileDetailSide)
    square = square.scaled(kProfileDetailSide, kProfileDetailSide, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
  QTemporaryFile copy(QDir::tempPath() + "/vorelprof_XXXXXX.png");
  // Stays on until the thumbnail exists, so the early returns below leave no stray file behind.
  copy.setAutoRemove(true);
  if (!copy.open() || !square.save(&copy, "PNG")) return false;
  // Writes out what is still buffered before the thumbnail is made from the file by path. The file
  // itself stays until the object goes.
  copy.close();
  const std::string copyPath = copy.fileName().toStdString();
  const std::string thumb =
      vorel::TFmxImgLib::ImgThumbnailFromImageFile(copyPath, kProfileThumbSide);
  if (thumb.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  // From here the file outlives the local object; FUserImgFilePath takes it over below and the
  // earlier copy is deleted.
  copy.setAutoRemove(false);
  setImgBase64(thumb);
  std::error_code ec;
  if (!FUserImgFilePath.empty()) std::filesystem::remove(FUserImgFilePath, ec);
  FUserImgFilePath = copyPath;
  return true;
}

EProfileSaveResult doProfileSave(ISettingSession& aSession, const TProfileInput& aInput,
                                 const TProfileEditState& aPicture) {
  // An unchanged picture sends an empty path, while its Base64 text is passed in either case.
  const std::string imagePath = aPicture.UserImgChanged() ? aPicture.UserImgFilePath() : "";
  if (aInput.UserName.find_first_of(";,") != std::string::npos)
    return EProfileSaveResult::psrNameRefused;
  // Designated initialisers must keep the order in which the session's struct declares its fields.
  const bool ok = aSession.updateMyProfile({.UserName = aInput.UserName,
                                            .UserNic = aInput.UserNic,
                                            .UserTel = aInput.UserTel,
                                            .ImageBase64 = aPicture.ImgBase64(),
                                            .ImagePath = imagePath,
                                            .OfficeTel = aInput.OfficeTel,
                                            .OfficeExt = aInput.OfficeExt});
  return ok ? EProfileSaveResult::psrSaved : EProfileSaveResult::psrFailed;
}

const char* ProfileSaveText(EProfileSaveResult aResult) {
  switch (aResult) {
    case EProfileSaveResult::psrNameRefused:
      return kProfileNameRefused;
    case EProfileSaveResult::psrSaved:
      return kProfileSaved;
    case EProfileSaveResult::psrFailed:
      return kProfileSaveFailed;
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn when
  // a new result lacks a text.
  return "";
}

}  // namespace talk
