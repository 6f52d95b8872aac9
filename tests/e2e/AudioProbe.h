#pragma once

#include <QMap>
#include <QString>

// What ffprobe and ffmpeg make of an audio file: its container, its first stream's
// codec and layout, its length, and whether the whole file decodes without an error.
struct AudioProbe {
  QString error;  // empty when the tools ran and understood the file
  QString container;
  QString codec;
  int sampleRate = 0;
  int channels = 0;
  int bitRate = 0;  // bits per second of the stream, 0 when the codec has none fixed
  double seconds = 0;
  QMap<QString, QString> tags;  // the container's tags, keys in lower case

  static AudioProbe of(const QString& path);
  // ffmpeg's complaints when it decodes every frame of path; empty when there are none.
  static QString decodeErrors(const QString& path);
};
