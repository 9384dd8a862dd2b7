#pragma once

#include <QByteArray>
#include <QString>

// Writes a small file of the setup whole: a new file (mode 0600) beside the
// target, then renamed over it, all relative to the opened folder. Whatever
// lay at the path (a link too) is replaced and never written through.
namespace PrivateFileWriter {

// False when the folder cannot be opened (its last step a link) or the file
// cannot be written; the target then stays as it was.
bool Replace(const QString& path, const QByteArray& bytes);

}  // namespace PrivateFileWriter
