// The control's property page: a small dialog with one "General" page. The
// control has no settings a user changes there, so the page only says so.
// Built only where Qt 6 Widgets is found (target halvex_proppage).
#pragma once

#include <QDialog>

#define HALVEX_PROPPAGE_API __attribute__((visibility("default")))

class QLabel;
class QTabWidget;

namespace halvex {

class HALVEX_PROPPAGE_API CHalvexPropPage : public QDialog {
 public:
  explicit CHalvexPropPage(QWidget* parent = nullptr);
  QTabWidget* Pages() const { return m_pPages; }
  QLabel* Placeholder() const { return m_pPlaceholder; }

 private:
  QTabWidget* m_pPages;
  QLabel* m_pPlaceholder;
};

}  // namespace halvex

// The "Properties" verb for hosts without C++: shows the page modally.
extern "C" HALVEX_PROPPAGE_API int halvex_show_property_page(void);
