// pvx_serv: the Pontivar service and its console tool.
#include <cstdio>

int main() {
  std::fprintf(stderr, "pvx_serv 6.0: the service engine is being built; nothing runs yet.\n");
  return 1;
}
