// The few things that differ between operating systems. Exactly one
// implementation file is compiled in: platform_posix.cc or platform_windows.cc.
#ifndef QUENVAR_PLATFORM_PLATFORM_H_
#define QUENVAR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// True when the file system holds an entry of exactly this name that is not a
// directory (nor a link to one). Any failure of the query counts as absence.
bool FileIsPresent(const std::string& name);

// True when the byte starts a double-byte character in the ANSI code page in
// use. Always false where the system has no double-byte support.
bool IsLeadByte(unsigned char byte);

// Upper-cases the bytes of `text` in place: a to z always become A to Z;
// bytes from 0x80 up follow the code page in use where the system has one.
void UpperCaseInPlace(std::string& text);

// Opens an existing file for reading in binary mode. Returns nullptr when it
// cannot be opened, and also when the name names a directory.
std::FILE* OpenForReading(const std::string& name);

// Opens a file for writing in binary mode, creating it or cutting it to
// length 0. Returns nullptr when it cannot be opened.
std::FILE* OpenForWriting(const std::string& name);

// The size in bytes of an open regular file, or nothing when the stream is
// not a regular file or its size cannot be had. Only a hint for reserving.
std::optional<std::uint64_t> RegularFileSize(std::FILE* file);

// Tells the system that the `size` bytes at `data`, allocated but not yet
// used, are about to be filled in one go, so it may back them with large
// pages. Only a hint: nothing else changes, and it may do nothing at all.
void AdviseBulkFill(char* data, std::size_t size);

}  // namespace platform

#endif  // QUENVAR_PLATFORM_PLATFORM_H_
