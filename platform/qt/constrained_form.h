// Form base that keeps a minimum size without fighting the user's drag: a
// resize below the minimum is allowed while it happens and undone one second
// after the last resize, as the desktop client always behaved.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>

namespace vorel {

// Eight limits a form may set; only MinWidth and MinHeight take effect.
struct TFormConstraints {
  int MaxHeight = 0;
  int MaxLeft = 0;
  int MaxWidth = 0;
  int MaxTop = 0;
  int MinHeight = 0;
  int MinLeft = 0;
  int MinWidth = 0;
  int MinTop = 0;
};

struct TConstrainedFormTimings {
  // Quiet time after the last resize before the minimum size is restored.
  std::chrono::milliseconds ResizeSettle{1000};
};

class TConstrainedForm : public QWidget {
 public:
  explicit TConstrainedForm(QWidget* aParent = nullptr, TConstrainedFormTimings aTimings = {});
  ~TConstrainedForm() override;

  TFormConstraints& Constraints() { return FConstraints; }
  const TFormConstraints& Constraints() const { return FConstraints; }

  // Minimises the form (the title bars' minimise button).
  void ExecMinimize();

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  void OnResizeTimer();

  TFormConstraints FConstraints;
  QTimer FResizeTimer;
};

}  // namespace vorel
