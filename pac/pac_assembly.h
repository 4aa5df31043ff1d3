// Builds the text of a Proxy Auto-Config file from a common script text and a
// list of proxies, one per line. Pure: no input, no output, no failure of its
// own beyond running out of memory.
#ifndef QUENVAR_PAC_PAC_ASSEMBLY_H_
#define QUENVAR_PAC_PAC_ASSEMBLY_H_

#include <string>
#include <string_view>

namespace pac {

// The PAC document: the function header (left out when the common text names
// FindProxyForURL in any letter case), the common text, "\n return \"", a
// PROXY entry for each non-empty line of the list in order, and "\";\n}".
std::string AssemblePacText(std::string_view common, std::string_view list);

// Cuts the token before the first of `delimiters` off the front of `rest`
// and returns it; the delimiter itself is dropped. With no delimiter in
// `rest`, the whole of it is the token and `rest` becomes empty.
std::string_view CutToken(std::string_view& rest, std::string_view delimiters);

// Writes the entry for one list line, "PROXY " line "; ", at `out`, which
// must have room for it, and returns the end of what it wrote.
char* MakeProxyEntry(std::string_view line, char* out);

}  // namespace pac

#endif  // QUENVAR_PAC_PAC_ASSEMBLY_H_
