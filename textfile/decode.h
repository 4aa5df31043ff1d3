// The file-to-text rules, applied block by block as a file is read: the text
// ends before the first Ctrl-Z (0x1A); every CR (0x0D) is dropped; the
// remaining bytes are taken in chunks that end after their first LF, after
// their 99th byte or at the end, and of each chunk only the bytes before its
// first NUL are kept.
#ifndef QUENVAR_TEXTFILE_DECODE_H_
#define QUENVAR_TEXTFILE_DECODE_H_

#include <cstddef>
#include <string>

namespace textfile {

// Where the file-to-text rules stand between two blocks of one file.
struct DecodeState {
  std::size_t chunk_fill = 0;  // bytes already in the current chunk, below 99
  bool dropping = false;       // the current chunk has met a NUL
};

// Applies the file-to-text rules to the next `size` bytes of a file and
// appends the result to `text`; the bytes at `data` are used as scratch
// space and left changed. Returns false when the block held a Ctrl-Z: the
// text has ended, and no further bytes may be fed.
bool DecodeFileBytes(DecodeState& state, char* data, std::size_t size, std::string& text);

}  // namespace textfile

#endif  // QUENVAR_TEXTFILE_DECODE_H_
