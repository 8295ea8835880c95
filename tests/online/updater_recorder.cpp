// Records the command line it was started with: one argument per line in
// the file named by QV_RECORD_ARGS, written beside it and renamed into
// place so that a reader never sees half of it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* target = std::getenv("QV_RECORD_ARGS");
    if (!target) return 2;
    const std::string temporary = std::string(target) + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return 3;
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    if (std::fclose(out) != 0) return 4;
    return std::rename(temporary.c_str(), target) == 0 ? 0 : 5;
}
