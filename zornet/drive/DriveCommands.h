#pragma once

#include <QByteArray>
#include <QString>

// The command lines the front end writes to the drive service's standard input:
// compact JSON, one line each, ended by "\n".
namespace drive_commands {

// {"download":"<id>","count":<count>}
QByteArray download(const QString& playlistId, int count);
// {"remove":"<id>"}
QByteArray remove(const QString& playlistId);
// {"names":"stable"} or {"names":"numbered"}
QByteArray names(bool stable);
// {"pause":true} or {"pause":false}: the user pauses or resumes the sync.
QByteArray pause(bool paused);
// {"metered":true} or {"metered":false}: the sync holds for a metered connection.
QByteArray metered(bool hold);
// {"limit":<bytes a second>}, 0: no limit.
QByteArray limit(qint64 bytesPerSecond);
// {"remove_all": "exit"} (with its one space, as the service has always been sent it).
QByteArray removeAll();

// The content of a JSON string for text: quotation mark, backslash and control
// characters escaped, everything else as UTF-8.
QByteArray jsonStringContent(const QString& text);

}  // namespace drive_commands
