// Widgets found as a screen reader walks the window: down the object tree
// from a root, by their class (the program's widget classes carry no
// meta-object of their own, so Qt's findChild cannot tell them apart).
#pragma once

#include <QObject>
#include <QString>
#include <vector>

namespace talk::testing {

// Every object of type T below aRoot, in the tree's order; with aName only
// those of that object name.
template <class T>
std::vector<T*> FindAll(const QObject& aRoot, const QString& aName = {}) {
  std::vector<T*> found;
  for (QObject* o : aRoot.findChildren<QObject*>())
    if (auto* t = dynamic_cast<T*>(o); t && (aName.isEmpty() || o->objectName() == aName))
      found.push_back(t);
  return found;
}

// The first of them, or null.
template <class T>
T* FindOne(const QObject& aRoot, const QString& aName = {}) {
  const std::vector<T*> all = FindAll<T>(aRoot, aName);
  return all.empty() ? nullptr : all.front();
}

}  // namespace talk::testing
