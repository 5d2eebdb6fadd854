// morvek-inspect: looks inside MORVEK's stored data for tests and support.
//   morvek-inspect payload FILE   print a stored snapshot payload's stored form
//   morvek-inspect diff A B       print the comparison report of two payloads, A the older
//   morvek-inspect parse FILE     parse a workbook file and print its snapshot's stored form

#include <iostream>
#include <string>

#include "tools/morvek-inspect/diff_command.h"
#include "tools/morvek-inspect/parse_command.h"
#include "tools/morvek-inspect/payload_command.h"

namespace {

void usage() { std::cerr << "usage: morvek-inspect payload FILE | diff A B | parse FILE\n"; }

}  // namespace

// SIGPIPE is left at its default on purpose: a reader that stops reading
// (morvek-inspect ... | head) ends the program there, without a word.
int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string command = argv[1];
  if (command == "payload" && argc == 3) {
    return morvek::tools::run_payload_command(argv[2], std::cout, std::cerr);
  }
  if (command == "diff" && argc == 4) {
    return morvek::tools::run_diff_command(argv[2], argv[3], std::cout, std::cerr);
  }
  if (command == "parse" && argc == 3) {
    return morvek::tools::run_parse_command(argv[2], std::cout, std::cerr);
  }
  usage();
  return 2;
}
