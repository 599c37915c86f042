// Entry of the one executable that plays every role of the product.
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return corvane::app::Dispatch(args, {std::cin, std::cout, std::cerr});
}
