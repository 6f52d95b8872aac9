// Where the token stands in a command line ("-token VALUE", "--token VALUE", "-token=VALUE",
// "--token=VALUE"): each platform blanks it in the memory its process list reads.
#pragma once

#include <cstring>
#include <string_view>

namespace zorn {

// Calls `blank` with the start of every token value among the program's arguments.
template <class Blank>
void ForEachTokenValue(int argc, char** argv, Blank blank) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name == "token" && i + 1 < argc) {
      blank(argv[++i]);
    } else if (name.substr(0, 6) == "token=") {
      blank(argv[i] + (arg.size() - name.size()) + 6);
    }
  }
}

}  // namespace zorn
