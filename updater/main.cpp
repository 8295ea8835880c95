// QuarvelUpdater: applies a staged update once QuarvelStudio has ended.
#include "updater/updater_entry.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    return qvapply::runUpdater(words);
}
