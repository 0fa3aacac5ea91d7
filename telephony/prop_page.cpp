/*
 * Builds a one-tab dialog with a label and an OK button, and a C entry point that runs it modally.
 */
#include "telephony/prop_page.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "telephony/halvex_ids.h"

namespace halvex {

CHalvexPropPage::CHalvexPropPage(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral(HALVEX_CONTROL_TYPENAME " "
                                                        "Properties"));
  // Qt's parent chain owns every widget made here, so nothing is deleted by hand and the member
  // pointers last as long as the dialog.
  auto* layout = new QVBoxLayout(this);
  m_pPages = new QTabWidget(this);
  auto* page = new QWidget(m_pPages);
  page->setAccessibleName(QStringLiteral(HALVEX_PROPPAGE_TYPENAME));
  auto* pageLayout = new QVBoxLayout(page);
  m_pPlaceholder = new QLabel(QStringLiteral("Halvex Control has no properties to set."), page);
  m_pPlaceholder->setWordWrap(true);
  pageLayout->addWidget(m_pPlaceholder);
  pageLayout->addStretch();
  m_pPages->addTab(page, QStringLiteral(HALVEX_PROPPAGE_CAPTION));
  layout->addWidget(m_pPages);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // 250 by 62 dialog units of an 8-point face: about 375 by 100 pixels for
  // the page itself.
  page->setMinimumSize(375, 100);
}

}  // namespace halvex

int halvex_show_property_page(void) {
  // Widgets need an application object, so without one the result is -1; otherwise it is 1 after
  // OK and 0 after Escape.
  if (!QApplication::instance()) return -1;
  halvex::CHalvexPropPage page;
  return page.exec();
}
