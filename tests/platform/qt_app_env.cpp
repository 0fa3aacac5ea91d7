// One QApplication for the widget tests, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }
  // Still there only when a test ends the process through exit() (a death
  // test's child): gtest's static registry deletes its environments then,
  // after Qt's own statics are gone. The program's application object lives
  // on main's stack, which exit() leaves alone; so is this one left.
  ~QtAppEnvironment() override { static_cast<void>(app_.release()); }

 private:
  int argc_ = 1;
  char name_[16] = "platform_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
