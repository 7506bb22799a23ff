// A stand-in for another program: writes its process id to the file named
// first once it is ready, then waits. With "ignore" second it ignores
// SIGTERM. It ends itself after a minute whatever happens, so none outlives
// a test.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::strcmp(argv[2], "ignore") == 0) std::signal(SIGTERM, SIG_IGN);
    alarm(60);
    const std::string ready = argv[1];
    const std::string temp = ready + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
        std::fclose(f);
        std::rename(temp.c_str(), ready.c_str());
    }
    for (;;) pause();
}
