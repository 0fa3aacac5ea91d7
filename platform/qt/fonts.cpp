#include "platform/qt/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <map>
#include <mutex>

namespace vorel {

const std::vector<std::pair<QString, QString>>& WindowsFontSubstitutes() {
  static const std::vector<std::pair<QString, QString>> table = {
      {QStringLiteral("맑은 고딕"), QStringLiteral("NanumGothic")},
      {QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic")},
      {QStringLiteral("돋움"), QStringLiteral("NanumGothic")},
      {QStringLiteral("Dotum"), QStringLiteral("NanumGothic")},
      {QStringLiteral("굴림"), QStringLiteral("NanumGothic")},
      {QStringLiteral("Gulim"), QStringLiteral("NanumGothic")},
      {QStringLiteral("돋움체"), QStringLiteral("NanumGothicCoding")},
      {QStringLiteral("DotumChe"), QStringLiteral("NanumGothicCoding")},
      {QStringLiteral("굴림체"), QStringLiteral("NanumGothicCoding")},
      {QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding")},
      {QStringLiteral("Segoe UI"), QStringLiteral("NanumGothic")},
      {QStringLiteral("Tahoma"), QStringLiteral("NanumGothic")},
      {QStringLiteral("MS Sans Serif"), QStringLiteral("NanumGothic")},
  };
  return table;
}

namespace {
// Looked up in the installed families' list, not with
// QFontDatabase::hasFamily: that one asks fontconfig to resolve the name as
// an alias, the search ProgramFontFamily avoids.
bool IsInstalled(const QStringList& aInstalled, const QString& aFamily) {
  return aInstalled.contains(aFamily, Qt::CaseInsensitive);
}
}  // namespace

void InstallProgramFonts() {
  for (const auto& [windows, nanum] : WindowsFontSubstitutes()) {
    // The coding face may be missing on a trimmed install; fall back to the
    // proportional one rather than to Qt's default.
    QFont::insertSubstitutions(windows, QStringList{nanum, QStringLiteral("NanumGothic")});
  }
  QFont font = QGuiApplication::font();
  font.setHintingPreference(QFont::PreferFullHinting);
  QGuiApplication::setFont(font);
}

void UseProgramFace() {
  // One family, not a list: a list has fontconfig sort every font for its
  // fallbacks at the first text.
  const QString face = ProgramFontFamily(QString::fromUtf8("맑은 고딕"));
  if (!IsInstalled(QFontDatabase::families(), face)) return;
  QFont font = QGuiApplication::font();
  font.setFamilies({face});
  QGuiApplication::setFont(font);
}

QString ProgramFontFamily(const QString& aFamily) {
  static std::mutex lock;
  static std::map<QString, QString> resolved;
  std::lock_guard guard(lock);
  if (const auto it = resolved.find(aFamily); it != resolved.end()) return it->second;
  const QStringList installed = QFontDatabase::families();
  const auto has = [&](const QString& aName) { return IsInstalled(installed, aName); };
  QString family = aFamily;
  if (!has(aFamily)) {
    for (const auto& [windows, nanum] : WindowsFontSubstitutes()) {
      if (windows.compare(aFamily, Qt::CaseInsensitive) != 0) continue;
      if (has(nanum))
        family = nanum;
      else if (has(QStringLiteral("NanumGothic")))
        family = QStringLiteral("NanumGothic");
      break;
    }
  }
  resolved.emplace(aFamily, family);
  return family;
}

bool HasProgramFonts() {
  return IsInstalled(QFontDatabase::families(), QStringLiteral("NanumGothic"));
}

}  // namespace vorel
