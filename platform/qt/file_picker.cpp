/*
 * Keeps one folder in a function static: a completed pick overwrites it, and the next dialog
 * starts from it.
 */
#include "platform/qt/file_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace vorel {

namespace {

QString& LastFolder() {
  static QString folder;  // main thread only
  return folder;
}

}  // namespace

QString FilePickerFolder() {
  const QString& last = LastFolder();
  // Checked on each call, since the folder may have been deleted or unmounted after the pick.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

void RememberFilePickerFolder(const QString& aPickedFile) {
  if (aPickedFile.isEmpty()) return;
  LastFolder() = QFileInfo(aPickedFile).absolutePath();
}

QString PickOpenFile(QWidget* aParent, const QString& aCaption, const QString& aFilter) {
  QString file = QFileDialog::getOpenFileName(aParent, aCaption, FilePickerFolder(), aFilter);
  RememberFilePickerFolder(file);
  return file;
}

}  // namespace vorel
