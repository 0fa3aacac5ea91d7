// A list view of the main window that shows people, one row each with a
// picture and a name (the macro list's recipients). The window implements
// it; tests use a recording fake.
#pragma once

#include <QImage>

#include <string>

namespace talk {

class IJoinedUserItems {
 public:
  virtual ~IJoinedUserItems() = default;
  virtual void Clear() = 0;
  virtual void AddItem(const QImage& aPicture, const std::string& aName) = 0;
};

}  // namespace talk
