#include "app/usage_screen.h"

#include <string_view>

#include "app/console.h"

namespace app {

void PrintUsageScreen() {
  PrintLine("program : Quenvar converter");
  PrintLine("Quenvar converts text files to Proxy Auto-Config files.");
  PrintLine("Usage: ");
  PrintLine("Quenvar TXT-file [PAC-file] [common file]");
  PrintLine("If common file is not set, default name \"common.txt\" is used.");
  PrintText("If string \"FindProxyForURL\" exist in common file, then function header ");
  PrintLine("isn't add to target file.");
  PrintLine("For example:");
  PrintLine("Quenvar config1.txt");
  PrintLine("Quenvar conf1.txt conf2.pac");
  PrintLine("Quenvar config.txt conf.pac common.txt");
}

}  // namespace app
