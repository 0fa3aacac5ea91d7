#include "platform/qt/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <optional>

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

// The families fontconfig listed when LoadFontConfiguration ran.
std::mutex gListedLock;
std::optional<QStringList> gListed;
}  // namespace

void LoadFontConfiguration() {
  if (!FcInit()) return;
  FcPattern* any = FcPatternCreate();
  FcObjectSet* names = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = any && names ? FcFontList(nullptr, any, names) : nullptr;
  if (names) FcObjectSetDestroy(names);
  if (any) FcPatternDestroy(any);
  if (!fonts) return;
  QStringList families;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    // Every name a font goes by (an English and a Korean one, say).
    for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k)
      families.append(QString::fromUtf8(reinterpret_cast<const char*>(name)));
  }
  FcFontSetDestroy(fonts);
  families.removeDuplicates();
  std::lock_guard guard(gListedLock);
  gListed = std::move(families);
}

QStringList InstalledFontFamilies() {
  {
    std::lock_guard guard(gListedLock);
    if (gListed) return *gListed;
  }
  return QFontDatabase::families();
}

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
  if (!IsInstalled(InstalledFontFamilies(), face)) return;
  QFont font = QGuiApplication::font();
  font.setFamilies({face});
  QGuiApplication::setFont(font);
}

QString ProgramFontFamily(const QString& aFamily) {
  static std::mutex lock;
  static std::map<QString, QString> resolved;
  std::lock_guard guard(lock);
  if (const auto it = resolved.find(aFamily); it != resolved.end()) return it->second;
  const QStringList installed = InstalledFontFamilies();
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
