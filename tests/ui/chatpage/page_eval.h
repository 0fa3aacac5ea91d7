// Reading a chat page back as its own scripts see it: a script run in the
// page of the engine view found in the widget tree, through the engine's own
// script call, its result given as text ("true" or "false", a whole number
// without a point, JSON for objects and arrays, empty for nothing).
#pragma once

#include <QJsonDocument>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <string>

namespace talk::test {

inline std::string PageResultText(const QVariant& aValue) {
  switch (aValue.typeId()) {
    case QMetaType::Bool:
      return aValue.toBool() ? "true" : "false";
    case QMetaType::QString:
      return aValue.toString().toStdString();
    case QMetaType::Double: {
      const double d = aValue.toDouble();
      if (d == static_cast<double>(static_cast<long long>(d)))
        return std::to_string(static_cast<long long>(d));
      return aValue.toString().toStdString();
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
      return QJsonDocument::fromVariant(aValue).toJson(QJsonDocument::Compact).toStdString();
    default:
      return aValue.isValid() ? aValue.toString().toStdString() : std::string();
  }
}

// Runs aScript in the page that aRoot shows; aDone gets its result on the
// main thread. False when no engine view is below aRoot.
inline bool RunInPage(const QWidget& aRoot, const std::string& aScript,
                      std::function<void(const std::string&)> aDone) {
  auto* view = aRoot.findChild<QWebEngineView*>();
  if (view == nullptr) return false;
  view->page()->runJavaScript(QString::fromStdString(aScript),
                              [done = std::move(aDone)](const QVariant& aValue) {
                                if (done) done(PageResultText(aValue));
                              });
  return true;
}

}  // namespace talk::test
