/*
 * Plays a local wave file through a single QSoundEffect, giving it a new source only when the path
 * differs from the last one.
 */
#include "ui/notice/noti_sound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace talk {

void PlayNotiSound(const std::string& aPath) {
  const QString path = QString::fromStdString(aPath);
  if (!QCoreApplication::instance() || !QFileInfo(path).isFile()) return;
  // One player for the process, freed with the application.
  static QPointer<QSoundEffect> effect;
  // The QPointer turns null once the application has deleted the player.
  if (!effect) effect = new QSoundEffect(QCoreApplication::instance());
  const QUrl url = QUrl::fromLocalFile(path);
  if (effect->source() != url) effect->setSource(url);
  effect->play();
}

}  // namespace talk
