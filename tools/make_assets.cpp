// kantorel-make-assets: draws every file that lies beside the program (the
// sample pictures, the splash picture, the hand cursor and the application
// icon) into the folder given on the command line. Run by the build; the
// drawing is seeded, so every run writes the same bytes.
//
//   kantorel-make-assets <program folder>

#include "brand.h"
#include "cursor_file.h"
#include "gif_file.h"
#include "scenes.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace kantorel::assets;

struct Asset {
  QString name;  // relative to the program folder
  std::function<QByteArray()> make;
};

QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0)
    writer.setQuality(quality);
  if (!writer.write(image))
    throw std::runtime_error(std::string("cannot encode a ") + format +
                             " picture: " + writer.errorString().toStdString());
  return bytes;
}

// Everything the program finds beside itself. The sample folder offers one
// picture of each kind the program reads; the skyline's odd size (641 x 427
// divides by neither 2 nor 3) leaves uneven edge tiles in a default split.
std::vector<Asset> ShippedFiles() {
  std::vector<Asset> files = {
      {"Samples/Lakeside.jpg", [] { return Encode(DrawLakeside(1280, 853, 1), "jpg", 90); }},
      {"Samples/Sunflower.png", [] { return Encode(DrawSunflower(720, 3), "png"); }},
      {"Samples/Balloons.gif", [] { return EncodeGif(Quantize(DrawBalloons(600, 4))); }},
      {"Samples/Skyline.bmp",
       [] { return Encode(DrawCityAtDusk(641, 427, 2).convertToFormat(QImage::Format_RGB888), "bmp"); }},
      {"Splash/splash.png", [] { return Encode(DrawSplash(480, 300), "png"); }},
      // Beside it, the same picture drawn for screens at a scale of 2.
      {"Splash/splash@2x.png", [] { return Encode(DrawSplash(480, 300, 2), "png"); }},
      {"HAND-M.CUR",
       [] {
         const Cursor hand = DrawHandPointer();
         return EncodeCursor(hand.image, hand.hotspot);
       }},
  };
  for (int size : {32, 48, 128, 256}) {
    files.push_back({QStringLiteral("icons/kantorel-%1.png").arg(size),
                     [size] { return Encode(DrawAppIcon(size), "png"); }});
  }
  return files;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw std::runtime_error("cannot create the folder of " + path.toStdString());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

// The program queues every file of Samples/ and shows the first file of
// Splash/, so a file left there by an older build would be picked up: remove
// whatever this run did not write.
void RemoveStrays(const QDir& root, const QString& folder, const QSet<QString>& written) {
  QDir dir(root.filePath(folder));
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QString relative = folder + QLatin1Char('/') + name;
    if (!written.contains(relative) && !dir.remove(name))
      throw std::runtime_error("cannot remove the stray file " + dir.filePath(name).toStdString());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text and the image writers need the GUI side of Qt, but no display: the
  // build runs this with QT_QPA_PLATFORM=offscreen.
  QGuiApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: kantorel-make-assets <program folder>\n");
    return 2;
  }
  try {
    const QDir root(arguments.at(1));
    QSet<QString> written;
    for (const Asset& asset : ShippedFiles()) {
      WriteFile(root.filePath(asset.name), asset.make());
      written.insert(asset.name);
    }
    RemoveStrays(root, QStringLiteral("Samples"), written);
    RemoveStrays(root, QStringLiteral("Splash"), written);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kantorel-make-assets: %s\n", failure.what());
    return 1;
  }
  return 0;
}
