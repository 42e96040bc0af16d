// Writes the menu entry from its template, with the MIME types of every kind
// of picture the program reads, as the kinds table lists them.
#include "split/read/picture_kinds.h"

#include <QFile>

int main(int argc, char* argv[]) {
  if (argc != 3)
    return 2;
  QFile in(QString::fromLocal8Bit(argv[1]));
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return 1;
  const QByteArray entry = in.readAll().replace("@MIME_TYPES@", kantorel::PictureMimeTypes().toLatin1());
  return out.write(entry) == entry.size() && out.flush() ? 0 : 1;
}
