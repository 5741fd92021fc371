#include "platform/qt/core/qsettings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/failure.h"

namespace zr806 {

// QSettings shares one parsed copy of each file across the process: it reports a
// malformed file only to the first QSettings that parses it, and a change whose
// write failed stays in that copy, to be written by whichever QSettings syncs next.
// So the real file is never opened through QSettings: each access parses a private
// snapshot of it, and a save edits a snapshot beside it and renames it over.

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString FilePath(const std::string& app) {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, Q(app), Q(app)).fileName();
}

struct Snapshot {
  std::unique_ptr<QTemporaryFile> file;  // a copy of the settings file, or nothing
  std::optional<std::string> problem;    // why the settings file cannot be used
};

// Copies the settings file (absent counts as empty) into a temporary file in
// `directory` and checks that QSettings can read it.
Snapshot TakeSnapshot(const QString& path, const QString& directory) {
  Snapshot snap;
  QByteArray contents;
  if (QFileInfo::exists(path)) {
    QFile real(path);
    if (!real.open(QFile::ReadOnly)) {
      snap.problem = path.toStdString() + " cannot be read";
      return snap;
    }
    contents = real.readAll();
  }
  snap.file =
      std::make_unique<QTemporaryFile>(directory + "/" + QFileInfo(path).fileName() + ".XXXXXX");
  if (!snap.file->open() || snap.file->write(contents) != contents.size() || !snap.file->flush()) {
    snap.file.reset();
    return snap;
  }
  snap.file->close();
  QSettings parsed(snap.file->fileName(), QSettings::IniFormat);
  parsed.allKeys();  // sections are parsed lazily; their faults count too
  if (parsed.status() != QSettings::NoError)
    snap.problem = path.toStdString() + " is not a valid INI file";
  return snap;
}

std::string ReadValue(QSettings& settings, const std::string& section, const std::string& key,
                      const std::string& fallback) {
  settings.beginGroup(Q(section));
  const QVariant value = settings.value(Q(key));
  if (!value.isValid()) return fallback;
  // An unquoted comma, written by hand, makes QSettings read a list.
  if (value.typeId() == QMetaType::QStringList)
    return value.toStringList().join(QLatin1Char(',')).toStdString();
  return value.toString().toStdString();
}

}  // namespace

std::string QSettingsStore::GetSetting(const std::string& app, const std::string& section,
                                       const std::string& key, const std::string& fallback) {
  const QString path = FilePath(app);
  Snapshot snap = TakeSnapshot(path, QDir::tempPath());
  // A full or unusable temporary folder: beside the file, where saves go anyway.
  if (!snap.file && !snap.problem) snap = TakeSnapshot(path, QFileInfo(path).absolutePath());
  // Read as the defaults, these would be stored over the user's values at start-up.
  if (!snap.file && !snap.problem && QFileInfo::exists(path))
    snap.problem = path.toStdString() + " cannot be read: no room for a working copy of it";
  if (snap.problem) {
    unreadable_.Tell(notices_, "zr806: the settings file " + *snap.problem +
                                   "; using the defaults until it is mended or removed.");
    return fallback;
  }
  unreadable_.Clear();
  if (!snap.file) return fallback;  // no file: nothing stored yet
  QSettings settings(snap.file->fileName(), QSettings::IniFormat);
  return ReadValue(settings, section, key, fallback);
}

void QSettingsStore::SaveSetting(const std::string& app, const std::string& section,
                                 const std::string& key, const std::string& value) {
  const QString path = FilePath(app);
  const std::string cannotWrite = "cannot write " + path.toStdString();
  const QString directory = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(directory)) throw Failure(cannotWrite);

  QLockFile lock(path + ".lock");  // the lock QSettings itself takes to write this file
  if (!lock.tryLock(2000)) throw Failure(cannotWrite);
  const Snapshot snap = TakeSnapshot(path, directory);
  if (snap.problem) throw Failure(*snap.problem + "; leaving it as it is");
  if (!snap.file) throw Failure(cannotWrite);
  const QString next = snap.file->fileName();
  {
    QSettings settings(next, QSettings::IniFormat);
    settings.beginGroup(Q(section));
    // A QString, never a number, so the text comes back exactly as written.
    settings.setValue(Q(key), Q(value));
    settings.sync();
    if (settings.status() != QSettings::NoError) throw Failure(cannotWrite);
  }
  if (QFileInfo::exists(path)) QFile::setPermissions(next, QFile::permissions(path));
  if (std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) != 0)
    throw Failure(cannotWrite);
}

}  // namespace zr806
