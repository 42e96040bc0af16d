/*
 * Maps any exception from opening, making or committing a tile onto a tile-encoder Failure: other
 * Failures become status 7 keeping their description, and bad_alloc becomes status 3.
 */
#include "split/tiles/commit_tile.h"

#include "common/failure.h"

#include <new>

namespace kantorel {

void ThrowEncoderFailure(int status, const QString& cause, const QByteArray& names) {
  throw Failure::OfTileEncoder(status, cause, names);
}

void RethrowAsEncoderFailure(const QByteArray& tile) {
  try {
    // Rethrows the exception being handled, so callers must be inside a catch block; exceptions of
    // any other type pass through unchanged.
    throw;
  } catch (const Failure& failure) {
    if (failure.kind() == Failure::Kind::kTileEncoder)
      throw;
    ThrowEncoderFailure(gdiplus_status::kWin32Error, failure.description(), tile);
  } catch (const std::bad_alloc&) {
    ThrowEncoderFailure(gdiplus_status::kOutOfMemory,
                        QStringLiteral("there is not enough memory for the tile"));
  }
}

std::unique_ptr<TileOutput> OpenEncoderOutput(const TileTarget& target) {
  try {
    return target.open();
  } catch (...) {
    RethrowAsEncoderFailure(target.name);
  }
}

void CommitTile(TileOutput& output, const QByteArray& tile) {
  try {
    output.commit();
  } catch (...) {
    RethrowAsEncoderFailure(tile);
  }
}

}  // namespace kantorel
