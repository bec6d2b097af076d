// mirovane-fingerprint FILE...: prints, like md5sum, "<fingerprint>  <path>" for every file,
// with "-" for a file that cannot be read. Exit status 1 when any file could not be read.
#include <cstdio>
#include <string>

#include "fileid/fingerprint.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string fingerprint = mirovane::fileid::computeFingerprint(argv[i]);
    if (fingerprint.empty()) {
      status = 1;
    }
    std::printf("%s  %s\n", fingerprint.empty() ? "-" : fingerprint.c_str(), argv[i]);
  }
  return std::fflush(stdout) == 0 ? status : 1;
}
