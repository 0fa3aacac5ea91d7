// The property page on Qt's offscreen platform: one "General" page that says
// there is nothing to set, and the "Properties" verb for C hosts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include "telephony/prop_page.h"

namespace {

int gArgc = 1;
char gName[] = "prop_page_test";
char* gArgv[] = {gName, nullptr};

QApplication& App() {
  static QApplication app(gArgc, gArgv);
  return app;
}

TEST(CHalvexPropPage, ShowsOneGeneralPage) {
  App();
  halvex::CHalvexPropPage page;
  page.show();
  ASSERT_EQ(page.Pages()->count(), 1);
  EXPECT_EQ(page.Pages()->tabText(0), QStringLiteral("General"));
  EXPECT_TRUE(page.Placeholder()->isVisible());
  EXPECT_FALSE(page.Placeholder()->text().isEmpty());
  EXPECT_GE(page.Pages()->widget(0)->width(), 375);
}

TEST(CHalvexPropPage, PropertiesVerbRunsModallyUntilClosed) {
  App();
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->accept();
  });
  EXPECT_EQ(halvex_show_property_page(), QDialog::Accepted);
}

}  // namespace
