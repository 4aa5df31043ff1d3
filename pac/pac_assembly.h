// Builds the text of a Proxy Auto-Config file from a common script text and a
// list of proxies, one per line. Pure: no input, no output, no failure of its
// own beyond running out of memory where it says so.
//
// The document: the function header (left out when the common text names
// FindProxyForURL in any letter case), the common text, "\n return \"", a
// PROXY entry for each non-empty line of the list in order, and "\";\n}".
#ifndef QUENVAR_PAC_PAC_ASSEMBLY_H_
#define QUENVAR_PAC_PAC_ASSEMBLY_H_

#include <string>
#include <string_view>

namespace pac {

// True when the document for this common text begins with the generated
// function header: the common text does not hold FindProxyForURL with its
// letters in any case. Only a to z and A to Z are taken as letters, so the
// answer is the same on every code page. Takes no memory.
bool NeedsFunctionHeader(std::string_view common);

// Cuts the token before the first of `delimiters` off the front of `rest`
// and returns it; the delimiter itself is dropped. With no delimiter in
// `rest`, the whole of it is the token and `rest` becomes empty.
std::string_view CutToken(std::string_view& rest, std::string_view delimiters);

// Hands the entry for one list line, "PROXY " line "; ", to `sink` in pieces.
template <typename Sink>
void MakeProxyEntry(std::string_view line, Sink& sink) {
  sink(std::string_view("PROXY "));
  sink(line);
  sink(std::string_view("; "));
}

// Hands the pieces of the document to `sink`, each as a std::string_view, in
// order. Takes no memory of its own, so nothing here can run out of it.
template <typename Sink>
void GeneratePacText(std::string_view common, std::string_view list, Sink& sink) {
  if (NeedsFunctionHeader(common)) sink(std::string_view("function FindProxyForURL(url, host)\n{"));
  sink(common);
  sink(std::string_view("\n return \""));
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::string_view line = CutToken(rest, "\n");
    if (!line.empty()) MakeProxyEntry(line, sink);
  }
  sink(std::string_view("\";\n}"));
}

// The whole PAC document as one text, from the same pieces.
std::string AssemblePacText(std::string_view common, std::string_view list);

}  // namespace pac

#endif  // QUENVAR_PAC_PAC_ASSEMBLY_H_
