/*
 * Turns the chart manager's menu items into sorted button rows and opens a chosen menu's page
 * after a short wait. PluginUpdate rebuilds the rows; UpdateAllItems and GWMsgCountEvent then
 * change them in place, finding them by caption. A click passes through RequestOpen, which stores
 * the row in FSelected, to ShowTimerFired, which reads that row and calls the hooks. FSelected is
 * an index, so it is valid just for the set of rows it was taken from.
 */
#include "ui/home/gw_tab.h"

#include <QPainter>

#include <algorithm>

#include "core/chart/gw_plugin.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "platform/qt/img_lib.h"
#include "ui/home/chat_room_list.h"
#include "ui/home/list_rows.h"

namespace talk {

namespace {

// The icon of a menu whose own is missing or no picture: a grid of four in
// the tabs' grey, 40 x 40 as the row's icon column.
QImage DefaultPluginIcon() {
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x9A, 0x9D, 0xA3));
  for (int i = 0; i < 4; ++i) {
    const int col = i % 2, row = i / 2;
    // The cells start at 9 and 21 and are 10 wide, so the grid spans 9 to 31 and leaves 9 pixels
    // free on each side of the 40.
    p.drawRoundedRect(QRectF(9 + col * 12, 9 + row * 12, 10, 10), 2, 2);
  }
  return img;
}

}  // namespace

QImage GWPluginIcon(const std::string& aBase64) {
  if (aBase64.empty()) return DefaultPluginIcon();
  try {
    const std::string bytes = vorel::TFmxImgLib::Base64ToImageStream(aBase64);
    QImage img;
    if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                          static_cast<int>(bytes.size())))
      throw vorel::EVorelError("not a picture");
    return img;
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("Plugin Icon SetPicBase64Img Exception : ") + e.what());
    return DefaultPluginIcon();
  }
}

bool IsMailMenu(const std::string& aName) {
  return aName.find("메일") != std::string::npos || aName.find("mail") != std::string::npos;
}

// ------------------------------------------------------------ TGWPluginModel

int TGWPluginModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(FButtons.size());
}

QVariant TGWPluginModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!aIndex.isValid() || aIndex.row() >= rowCount()) return {};
  const TGWButton& b = FButtons[aIndex.row()];
  switch (aRole) {
    case rrText:
      return QString::fromStdString(b.Caption);
    case rrImage:
      return b.Icon.isNull() ? QVariant() : QVariant(b.Icon);
    case rrTextRightBottom:
      // The badge setters leave the old text in place when a count drops to 0, so the flag
      // decides, not the text.
      return b.BadgeVisible ? b.BadgeText : QString();
    case Qt::ToolTipRole:
      return QString::fromStdString(b.Hint);
    default:
      return {};
  }
}

void TGWPluginModel::Reset(std::vector<TGWButton> aButtons) {
  beginResetModel();
  FButtons = std::move(aButtons);
  endResetModel();
}

void TGWPluginModel::Changed() {
  // An empty model has no valid index to report, hence the check.
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

// ------------------------------------------------------------ TGWTabPresenter

TGWTabPresenter::TGWTabPresenter(TGWTabEnv aEnv) : FEnv(std::move(aEnv)) {
  if (FEnv.ShowTimer) FEnv.ShowTimer->SetInterval(50);
}

// Defined here because the header merely declares IHomeTimer, and deleting ShowTimer needs its
// full type.
TGWTabPresenter::~TGWTabPresenter() = default;

void TGWTabPresenter::setUserId(const std::string& aValue) {
  if (aValue == FUserId && !FUserIdMD5.empty()) return;
  FUserId = aValue;
  FUserIdMD5 = vorel::TVorelCryptoFmx::MD5_toString(aValue);
}

void TGWTabPresenter::setUserPw(const std::string& aValue) {
  if (aValue == FUserPw && !FUserPwMD5.empty()) return;
  FUserPw = aValue;
  FUserPwMD5 = vorel::TVorelCryptoFmx::MD5_toString(aValue);
}

void TGWTabPresenter::PluginUpdate(const TGWPlugInItemList& aList) {
  std::vector<TGWButton> buttons;
  try {
    for (std::size_t i = 0; i < aList.Count(); ++i) {
      const TGWPlugInItem* item = aList.GetItemObjects(i);
      if (!item) continue;
      TGWButton b;
      b.Icon = GWPluginIcon(item->PluginIcon);
      b.Hint = item->PluginCaption;
      b.Caption = item->PluginCaption;
      b.Url = item->PluginUrl;
      // Drawn anew at each rebuild; repeated openings of one row share the name until then.
      b.EncFileName = vorel::RandomHexaString(16) + ".html";
      b.UrlParam = item->PluginParamStr;
      b.PluginIndex = item->PluginIndex;
      b.ReqDir = item->PluginReqDir;
      // Ascending order of the numbers; an equal number after the others.
      const auto at = std::find_if(buttons.begin(), buttons.end(), [&](const TGWButton& o) {
        return o.PluginIndex > b.PluginIndex;
      });
      buttons.insert(at, std::move(b));
    }
  } catch (const std::exception& e) {
    // The rows inserted before the failure are still shown.
    vorel::AddLog(vorel::lolInfo, std::string("Plugin List Update Exception : ") + e.what());
  }
  // A click still waiting for the timer then finds -1 and opens nothing, instead of another menu
  // that took its row.
  FSelected = -1;
  FModel.Reset(std::move(buttons));
}

void TGWTabPresenter::UpdateAllItems(const TGWPlugInItemList& aList) {
  for (int i = 0; i < FModel.rowCount(); ++i) {
    TGWButton& b = FModel.MutableButton(i);
    const TGWPlugInItem* item = aList.FindObjByMenuName(b.Caption);
    // A row without an item is hidden, not removed, so row numbers stay put and a later list can
    // show it again. A count of -1 hides the row, 0 shows it without a badge, 120 gives "99+".
    if (!item) {
      b.Visible = false;
      continue;
    }
    b.Url = item->PluginUrl;
    b.BadgeVisible = item->BadgeCount > 0;
    if (b.BadgeVisible) b.BadgeText = UnreadText(item->BadgeCount);
    b.Visible = item->BadgeCount >= 0;
  }
  FModel.Changed();
}

void TGWTabPresenter::GWMsgCountEvent(int aCount) {
  for (int i = 0; i < FModel.rowCount(); ++i) {
    TGWButton& b = FModel.MutableButton(i);
    if (!IsMailMenu(b.Caption)) continue;
    b.BadgeVisible = aCount > 0;
    if (b.BadgeVisible) b.BadgeText = UnreadText(aCount);
    FModel.Changed();
    // Just the first mail menu carries the count.
    return;
  }
}

void TGWTabPresenter::RequestOpen(int aRow) {
  // A second click during the wait replaces the row, so one page opens, for the last click.
  FSelected = aRow;
  if (FEnv.ShowTimer)
    FEnv.ShowTimer->Start();
  else
    ShowTimerFired();
}

void TGWTabPresenter::ShowTimerFired() {
  if (FEnv.ShowTimer) FEnv.ShowTimer->Stop();
  if (FSelected < 0 || FSelected >= FModel.rowCount()) return;
  // A copy, since a hook could lead to PluginUpdate and replace the rows while b is in use.
  const TGWButton b = FModel.Button(FSelected);
  // ReqDir is turned round here: 0 becomes true.
  if (FEnv.OpenGWWebPage)
    FEnv.OpenGWWebPage(b.Url, b.UrlParam, "get", b.ReqDir == 0, b.EncFileName);
  if (IsMailMenu(b.Caption) && FEnv.RemoveMsgCount) FEnv.RemoveMsgCount();
}

}  // namespace talk
