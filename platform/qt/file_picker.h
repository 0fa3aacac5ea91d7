// The file picker's start folder: the folder of the last file picked in this
// run, else the user's home folder. Qt's picker, asked without a folder,
// opens the working folder, which means nothing to a person who started the
// program from a menu.
#pragma once

#include <QString>

class QWidget;

namespace vorel {

QString FilePickerFolder();
// Remembers the folder of a picked file (an empty path changes nothing).
void RememberFilePickerFolder(const QString& aPickedFile);
// Qt's file picker for one existing file, opened at FilePickerFolder; the
// chosen path (empty when cancelled), whose folder is remembered.
QString PickOpenFile(QWidget* aParent, const QString& aCaption = {}, const QString& aFilter = {});

}  // namespace vorel
