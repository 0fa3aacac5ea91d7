/*
 * Ties the application's logger to a form's lifetime: LoggerForApp() is set while a form exists
 * and null once it is destroyed. One test replaces CreateLogger to choose folder and level, the
 * other keeps the base form's defaults. Both log inside an inner scope and read the folder only
 * after it closes, when the lines must be on disk.
 */
#include "platform/qt/log_form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>

#include "tests/foundation/test_support.h"

namespace vorel {
namespace {

namespace fs = std::filesystem;

// Every day file of the folder, concatenated.
std::string ReadAll(const fs::path& aDir) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(aDir)) {
    all += test::ReadBytes(entry.path());
  }
  return all;
}

// The main window's way: its own folder and level, set before anything logs.
class TMainLikeForm : public TLogForm {
 public:
  explicit TMainLikeForm(fs::path aDir) : TLogForm(nullptr, false), dir_(std::move(aDir)) {
    // Started here because a virtual call made in the base constructor would not reach this
    // class's CreateLogger, and dir_ would not exist yet.
    StartLogger();
    AddLog(lolDebug, "main form built");
  }
  // Starts at a value other than lolInfo, so a CreateLogger that never ran fails the test.
  TLoggingLevel levelSeen = lolMaxCount;

 protected:
  void CreateLogger(TLoggingLevel& aLogLevel) override {
    levelSeen = aLogLevel;
    aLogLevel = lolDebug;
    InitLogger(dir_.string(), 1000, 0, 1034, aLogLevel);
  }

 private:
  fs::path dir_;
};

TEST(LogForm, ReplacedCreateLoggerRunsAndDestructionDrainsTheLogger) {
  const test::TestDir folder("logform");
  const fs::path dir = folder.path() / "log";
  {
    TMainLikeForm form(dir);
    EXPECT_EQ(form.levelSeen, lolInfo);
    ASSERT_NE(LoggerForApp(), nullptr);
    EXPECT_EQ(LoggerForApp()->LogDir(), dir.string());
    EXPECT_EQ(gLoggerLevel.load(), lolDebug);
    AddLog(lolWarn, "still running");
  }
  EXPECT_EQ(LoggerForApp(), nullptr);
  const std::string text = ReadAll(dir);
  EXPECT_NE(text.find(",DEBUG,main form built"), std::string::npos) << text;
  EXPECT_NE(text.find(",WARN,still running"), std::string::npos) << text;
}

TEST(LogForm, BaseFormLogsIntoTheProgramFolder) {
  const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "log";
  {
    TLogForm form;
    ASSERT_NE(LoggerForApp(), nullptr);
    EXPECT_EQ(fs::path(LoggerForApp()->LogDir()), dir);
    EXPECT_EQ(gLoggerLevel.load(), lolInfo);
    AddLog(lolDebug, "below the level");
    AddLog("at info");
  }
  EXPECT_EQ(LoggerForApp(), nullptr);
  const std::string text = ReadAll(dir);
  EXPECT_EQ(text.find("below the level"), std::string::npos);
  EXPECT_NE(text.find(",INFO,at info"), std::string::npos);
  // This folder outlives the test; lines left in it could satisfy the next run's search.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorel
