// The groupware tab's menu buttons: a model of the organisation's groupware
// menus in order of their numbers, with icons, captions and unread badges,
// and its presenter (no widgets): rebuilding from the chart manager's list,
// refreshing addresses and badges, the mail badge, and opening a menu's page
// once however fast the clicks come. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talk {

class IHomeTimer;
class TGWPlugInItemList;

struct TGWButton {
  int PluginIndex = 0;
  std::string Caption;  // the button's name
  std::string Hint;
  std::string Url;
  std::string UrlParam;
  int ReqDir = 0;
  std::string EncFileName;  // the temporary page file
  QImage Icon;
  bool Visible = true;
  bool BadgeVisible = false;
  QString BadgeText;
};

enum EGWRole { grButton = Qt::UserRole + 60 };

class TGWPluginModel : public QAbstractListModel {
 public:
  explicit TGWPluginModel(QObject* aParent = nullptr) : QAbstractListModel(aParent) {}
  int rowCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  const TGWButton& Button(int aRow) const { return FButtons[aRow]; }
  TGWButton& MutableButton(int aRow) { return FButtons[aRow]; }
  void Reset(std::vector<TGWButton> aButtons);
  void Changed();

 private:
  std::vector<TGWButton> FButtons;
};

// True for a mail menu: its name holds "메일" or "mail" (case-sensitive).
bool IsMailMenu(const std::string& aName);

// A menu's icon from its Base64 picture; a missing or broken one (logged)
// gives the default icon.
QImage GWPluginIcon(const std::string& aBase64);

struct TGWTabEnv {
  // The chart manager's page opening (address, parameters, method, ask the
  // talk server for the address, temporary file name) and mail-count reset.
  std::function<void(const std::string& aUrl, const std::string& aParam, const std::string& aMethod,
                     bool aReqDir, const std::string& aTmpFileName)>
      OpenGWWebPage;
  std::function<void()> RemoveMsgCount;
  // The 50 ms timer between a click and the opening.
  std::unique_ptr<IHomeTimer> ShowTimer;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("OpenGWWebPage", OpenGWWebPage);
    aVisit("RemoveMsgCount", RemoveMsgCount);
  }
};

class TGWTabPresenter {
 public:
  explicit TGWTabPresenter(TGWTabEnv aEnv);
  ~TGWTabPresenter();
  const TGWTabEnv& Env() const { return FEnv; }
  TGWPluginModel& Model() { return FModel; }

  void setUserId(const std::string& aValue);
  void setUserPw(const std::string& aValue);
  const std::string& UserPwMD5() const { return FUserPwMD5; }

  void PluginUpdate(const TGWPlugInItemList& aList);
  void UpdateAllItems(const TGWPlugInItemList& aList);
  void GWMsgCountEvent(int aCount);
  // A click (or Enter) on row aRow: opens its page when the timer fires.
  void RequestOpen(int aRow);
  void ShowTimerFired();

 private:
  TGWTabEnv FEnv;
  TGWPluginModel FModel;
  std::string FUserId, FUserIdMD5, FUserPw, FUserPwMD5;
  int FSelected = -1;
};

}  // namespace talk
