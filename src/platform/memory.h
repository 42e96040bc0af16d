#pragma once

// How the program's memory is handed out, set once as a program starts.
namespace kantorel::platform {

// Large blocks (a tile gathered whole, an encoder's tables, a picture decoded
// whole) are taken straight from the system and given back the moment they
// are freed. Otherwise the C library keeps them in the arena of the thread
// that freed them, where another thread cannot reuse them, and a split on
// several threads holds far more than it uses.
void GiveLargeBlocksBack();

}  // namespace kantorel::platform
