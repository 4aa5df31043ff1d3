// Tables of lead bytes that the name rules' tests hand in, in place of the
// system's code page.
#ifndef QUENVAR_TESTSUPPORT_LEAD_BYTES_H_
#define QUENVAR_TESTSUPPORT_LEAD_BYTES_H_

namespace testsupport {

// Code page 932: lead bytes 0x81 to 0x9F and 0xE0 to 0xFC.
inline bool IsLeadIn932(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// A single-byte code page.
inline bool NoLeadBytes(unsigned char) { return false; }

}  // namespace testsupport

#endif  // QUENVAR_TESTSUPPORT_LEAD_BYTES_H_
