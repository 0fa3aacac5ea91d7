#include "platform/qt/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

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

bool HasProgramFonts() {
  return QFontDatabase::hasFamily(QStringLiteral("NanumGothic"));
}

}  // namespace vorel
