#pragma once

#include "split/base/tile_output.h"
#include "split/tiles/tile_encoder.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>

// How the encoders of JPEG, PNG and WebP tiles (not BMP, whose failures are
// the file's own) open and complete their output and say why they failed:
// every failure is one of the tile encoder (see Failure::OfTileEncoder),
// with a status in GDI+'s numbering for the window and the real cause for
// every other report.
namespace kantorel {

namespace gdiplus_status {
inline constexpr int kInvalidParameter = 2;  // a tile the format cannot hold
inline constexpr int kOutOfMemory = 3;
inline constexpr int kWin32Error = 7;  // the file cannot be made or written
}  // namespace gdiplus_status

// `names` is the file the cause's words name, if they name one.
[[noreturn]] void ThrowEncoderFailure(int status, const QString& cause, const QByteArray& names = {});

// The tile's output; failing to make it is the encoder's failure.
std::unique_ptr<TileOutput> OpenEncoderOutput(const TileTarget& target);

// Gives a finished tile its place; failing to is the encoder's failure.
void CommitTile(TileOutput& output, const QByteArray& tile);

// Inside a catch block: throws the exception being handled as the
// encoder's failure for `tile`: a failure of the file (status 7) or of
// memory (status 3), or the encoder's own failure as it is.
[[noreturn]] void RethrowAsEncoderFailure(const QByteArray& tile);

// The encoder `Tile` for `target`, made with `arguments`; failing to make it
// is the encoder's failure.
template <class Tile, class... Arguments>
std::unique_ptr<TileEncoder> MakeTile(const TileTarget& target, Arguments&&... arguments) {
  try {
    return std::make_unique<Tile>(target, std::forward<Arguments>(arguments)...);
  } catch (...) {
    RethrowAsEncoderFailure(target.name);
  }
}

}  // namespace kantorel
