// Headless front end of the search engine.
#include <cstdio>
#include <cstring>

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: sifter-cli [options] PATTERN DIR[;DIR...]\n"
               "  --version   print the version and exit\n"
               "  --help      print this text and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("sifter-cli %s\n", SIFTER_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
  }
  Usage(stderr);
  return 2;
}
