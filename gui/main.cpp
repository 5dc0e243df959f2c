// pvx: the Pontivar front end.
#include <cstdio>

int main() {
  std::fprintf(stderr, "pvx 6.0: the front end is being built; nothing runs yet.\n");
  return 1;
}
