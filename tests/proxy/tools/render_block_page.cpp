// Writes the block page for a host and labels to standard output, so that scripts can look at
// it in a real browser: render_block_page <host> <label>...
#include <cstdio>
#include <string>
#include <vector>

#include "proxy/block_response.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("kullanım: render_block_page <sunucu> <etiket>...\n", stderr);
    return 2;
  }
  std::vector<std::string> labels(argv + 2, argv + argc);
  std::string page = corvane::proxy::buildBlockedHTML(argv[1], labels);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
