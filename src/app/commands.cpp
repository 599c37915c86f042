#include "app/commands.h"

#include <istream>
#include <ostream>

#include "app/console_preview.h"

namespace corvane::app {

int Dispatch(const std::vector<std::string>& args, Streams io) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "-v" || command == "version" || command == "--version") {
    io.out << "Corvane v" << kVersion << "\n";
    return 0;
  }
  if (command == "run") return RunConsolePreview(io.in, io.out);
  io.err << "HATA: bilinmeyen komut: " << command << "\n"
         << "Kullanim: corvane version | run\n";
  return 2;
}

}  // namespace corvane::app
