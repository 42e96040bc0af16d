/*
 * Feeds libjpeg a JPEG from an fs::InputFile through a 64 KiB buffer, keeps the first EXIF APP1
 * segment, and turns libjpeg warnings that mean lost data into failures. ReadHeader installs the
 * error manager, creates the decompressor, installs the source with ReadFrom, reads the header,
 * and then lets HeaderRead decide whether the end of the file may pass silently. At the end of the
 * file FillInputBuffer sets atEnd and hands libjpeg an end marker. OnMessage reads atEnd to report
 * a marker hit there as the file ending early.
 */
#include "split/read/jpeg_input.h"

#include <jerror.h>
#include <cstring>
#include <system_error>

namespace kantorel::jpeg {
namespace {

// Valid because pub is FileSource's first member and ReadFrom points cinfo->src at it.
FileSource* SourceOf(j_decompress_ptr cinfo) {
  return reinterpret_cast<FileSource*>(cinfo->src);
}

// Nothing to set up or release: the buffer and the file belong to the Decompressor.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// A read error counts as the end of the file. It always returns TRUE, so libjpeg never suspends,
// and once at the end every call hands out the same two marker bytes again.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  FileSource* src = SourceOf(cinfo);
  size_t got = 0;
  try {
    got = src->file->read(src->buffer, kInputBuffer);
  } catch (const std::system_error&) {
    // A file that cannot be read further ends here.
  }
  if (got == 0) {
    if (!src->quietEnd)
      WARNMS(cinfo, JWRN_JPEG_EOF);
    src->atEnd = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  return TRUE;
}

// Refills until the rest fits in the buffer. For example, 70000 with 1000 buffered becomes 69000
// after one refill and 3464 after a full 65536-byte one, then only the pointer moves. At the end
// each refill gives 2 bytes, so the loop still finishes.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  FileSource* src = SourceOf(cinfo);
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  if (count > 0) {
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

int NextByte(j_decompress_ptr cinfo) {
  if (cinfo->src->bytes_in_buffer == 0)
    (*cinfo->src->fill_input_buffer)(cinfo);
  --cinfo->src->bytes_in_buffer;
  return *cinfo->src->next_input_byte++;
}

// The length field counts its own two bytes, so 2 or less leaves no payload. An APP1 segment after
// the kept one is skipped rather than read.
boolean ReadApp1(j_decompress_ptr cinfo) {
  Exif& exif = *SourceOf(cinfo)->exif;
  const int high = NextByte(cinfo);
  const long length = (high << 8 | NextByte(cinfo)) - 2;
  if (length <= 0)
    return TRUE;
  if (exif.found) {
    (*cinfo->src->skip_input_data)(cinfo, length);
    return TRUE;
  }
  exif.data.resize(static_cast<size_t>(length));  // within the room reserved
  for (uint8_t& byte : exif.data)
    byte = static_cast<uint8_t>(NextByte(cinfo));
  // A non-EXIF segment is cleared and found stays false, so a later APP1 segment is still tried.
  exif.found = exif.data.size() >= 14 && std::memcmp(exif.data.data(), "Exif\0\0", 6) == 0;
  if (!exif.found)
    exif.data.clear();
  return TRUE;
}

// Must follow jpeg_create_decompress, which resets cinfo; atEnd and quietEnd start false for each
// new file.
void ReadFrom(j_decompress_ptr cinfo, FileSource* source, fs::InputFile* file, Exif* exif) {
  source->file = file;
  source->exif = exif;
  source->atEnd = false;
  source->quietEnd = false;
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  cinfo->src = &source->pub;
  jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, ReadApp1);
}

// Runs right after jpeg_read_header, when comps_in_scan describes the first scan.
void HeaderRead(const jpeg_decompress_struct& cinfo, FileSource* source) {
  // Arithmetic decoding does not notice missing data, and a plain file of
  // several scans may lack whole components: for those the end stays loud.
  source->quietEnd =
      !cinfo.arith_code && (cinfo.progressive_mode || cinfo.comps_in_scan == cinfo.num_components);
}

}  // namespace

// libjpeg passes negative levels for warnings; trace messages are ignored.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0)
    return;
  switch (cinfo->err->msg_code) {
  case JWRN_HIT_MARKER:
    // A marker met after the end of the file is the marker the source supplied, not one in the
    // data.
    if (SourceOf(reinterpret_cast<j_decompress_ptr>(cinfo))->atEnd)
      cinfo->err->msg_code = JWRN_JPEG_EOF;
    OnError(cinfo);
    break;
  case JWRN_JPEG_EOF:
  case JWRN_MUST_RESYNC:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_NOT_SEQUENTIAL:
  case JWRN_BOGUS_PROGRESSION:
    OnError(cinfo);
    break;
  default:
    break;
  }
}

// The jump target is set before jpeg_create_decompress, and created is set only after it, so the
// destructor destroys only what was created.
bool ReadHeader(Decompressor* d) {
  Install(&d->err, reinterpret_cast<j_common_ptr>(&d->cinfo));
  d->err.pub.emit_message = OnMessage;
  if (setjmp(d->err.jump))
    return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  ReadFrom(&d->cinfo, &d->source, &d->file, &d->exif);
  jpeg_read_header(&d->cinfo, TRUE);
  HeaderRead(d->cinfo, &d->source);
  return true;
}

// Only for progressive files after jpeg_start_decompress, where libjpeg keeps coef_bits. Each
// entry falls to 0 once every bit of that coefficient has arrived.
bool AllScansArrived(const jpeg_decompress_struct& cinfo) {
  for (int c = 0; c < cinfo.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo.coef_bits[c][k] != 0)
        return false;
  return true;
}

}  // namespace kantorel::jpeg
