// The check that a menu follows the program's own-menu option
// ("EnableVorelMenu"): opened with the option off, the platform menu shows;
// with it on, the program's own popup shows instead. The check makes the
// option store and the popup manager and frees them afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>

#include "foundation/app/app_option.h"
#include "platform/qt/vorel_menu.h"

namespace talk::testing {

inline void ExpectMenuFollowsOwnMenuOption(QMenu* aMenu, const std::string& aOptionFile,
                                           const std::function<void()>& aOpen) {
  vorel::gAppOption = std::make_unique<vorel::TAppOption>(aOptionFile);
  vorel::gVorelMenuMgr = std::make_unique<vorel::TVorelMenuMgr>();
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "own menus" : "platform menus");
    vorel::gAppOption->setOption(vorel::aotEnableVorelMenu, on);
    aOpen();
    // A platform popup may show on the next events.
    for (int i = 0; i < 100 && !on && !aMenu->isVisible(); ++i) QApplication::processEvents();
    EXPECT_EQ(vorel::gVorelMenuMgr->Count(), on ? 1u : 0u);
    EXPECT_EQ(aMenu->isVisible(), !on);
    aMenu->hide();
  }
  vorel::gVorelMenuMgr.reset();
  vorel::gAppOption.reset();
}

}  // namespace talk::testing
